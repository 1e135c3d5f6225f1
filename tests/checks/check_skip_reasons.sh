#!/bin/sh
# ctest's output, from the README's test command, says why each skipped test
# was skipped: a small test tree with the build's CTestCustom.cmake, holding a
# GoogleTest skip, a script that skips by ctest's skip status, a skip that
# gives no reason and a test that passes, is run by ctest as the README runs
# it, and its output must name each skip's reason and nothing for the rest.
set -eu
custom=$1
fail() { echo "check_skip_reasons: $*" >&2; exit 1; }
[ -f "$custom" ] || fail "no $custom: ctest would not print why tests were skipped"

tree=$(mktemp -d "${TMPDIR:-/tmp}/turnpix-skips-XXXXXX")
trap 'rm -rf "$tree"' EXIT
cp "$custom" "$tree/CTestCustom.cmake"
# GoogleTest's output for GTEST_SKIP() << "...", as gtest_discover_tests runs it.
cat >"$tree/gtest_skip.sh" <<'SCRIPT'
echo '[ RUN      ] Save.AsRoot'
echo './tests/runs/save_test.cpp:95: Skipped'
echo 'root writes into any directory;'
echo 'see the read-only mount'
echo ''
echo '[  SKIPPED ] Save.AsRoot (7 ms)'
echo '[  SKIPPED ] 1 test, listed below:'
echo '[  SKIPPED ] Save.AsRoot'
SCRIPT
cat >"$tree/gtest_bare_skip.sh" <<'SCRIPT'
echo '[ RUN      ] Bare.Skip'
echo './tests/runs/bare_test.cpp:9: Skipped'
echo ''
echo '[  SKIPPED ] Bare.Skip (0 ms)'
SCRIPT
cat >"$tree/CTestTestfile.cmake" <<TESTS
add_test(Save.AsRoot "/bin/sh" "$tree/gtest_skip.sh")
set_tests_properties(Save.AsRoot PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
add_test(Cluster.Slurm "/bin/sh" "-c" "echo 'slurm-try: skipped: slurmctld is not installed'; exit 77")
set_tests_properties(Cluster.Slurm PROPERTIES SKIP_RETURN_CODE 77)
add_test(Bare.Skip "/bin/sh" "$tree/gtest_bare_skip.sh")
set_tests_properties(Bare.Skip PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
add_test(Runs.Pass "/bin/sh" "-c" "echo 'all well'")
TESTS

# Run from elsewhere, as the README's command names the build directory.
out=$(cd / && ctest --test-dir "$tree" --output-on-failure --parallel 2 2>&1) ||
  fail "ctest failed over skips alone: $out"
expect() {
  printf '%s\n' "$out" | grep -qxF "$1" || fail "no line \"$1\" in ctest's output:
$out"
}
tab=$(printf '\t')
expect "Why they were skipped:"
expect "$tab  1 - Save.AsRoot: root writes into any directory; see the read-only mount"
expect "$tab  2 - Cluster.Slurm: slurm-try: skipped: slurmctld is not installed"
expect "$tab  3 - Bare.Skip: no reason given"
if printf '%s\n' "$out" | grep -q 'Runs\.Pass:'; then
  fail "a test that passed is given a skip reason:
$out"
fi
echo "check_skip_reasons: ctest's output says why each of 3 skipped tests was skipped"
