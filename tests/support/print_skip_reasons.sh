#!/bin/sh
# Prints why each test that ctest skipped was skipped. ctest lists them by
# name alone; the reason (GTEST_SKIP() << reason, or a skipping script's last
# line) reaches only the run's log, which --output-on-failure leaves out.
# ctest runs this after its summary (CTEST_CUSTOM_POST_TEST, set in the
# build's CTestCustom.cmake), in the build directory, while the run's log is
# still LastTest.log.tmp. It always ends with status 0: a reason that cannot
# be read is no failure of the run.
#
#   print_skip_reasons.sh [BUILD_DIR]
cd "${1:-.}" 2>/dev/null || exit 0
logs=Testing/Temporary
log=$logs/LastTest.log.tmp
[ -f "$log" ] || log=$logs/LastTest.log
[ -f "$log" ] && [ -s "$logs/LastTestsDisabled.log" ] || exit 0
awk '
  # LastTestsDisabled.log: "NUMBER:NAME" for each test that did not run.
  FNR == NR { at = index($0, ":"); number[substr($0, at + 1)] = substr($0, 1, at - 1); next }
  /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); next }
  /^Output:$/ && (name in number) { getline; reading = 1; said = ""; gtest = 0; last = ""; next }
  !reading { next }
  /^<end of output>$/ {
    if (said == "") said = (last == "" || last ~ /^\[/) ? "no reason given" : last
    reason[name] = said
    reading = 0
    next
  }
  # GoogleTest: "FILE:LINE: Skipped", the reason, then "[  SKIPPED ] NAME".
  /: Skipped$/ && !gtest { gtest = 1; next }
  gtest == 1 && /^\[  SKIPPED \] / { gtest = 2; next }
  gtest == 1 && NF { said = said (said == "" ? "" : " ") $0 }
  NF { last = $0 }
  END { for (name in reason) printf "%d\t%s\t%s\n", number[name], name, reason[name] }
' "$logs/LastTestsDisabled.log" "$log" | sort -n | {
  first=1
  while IFS="	" read -r n name why; do
    [ -z "$first" ] || echo "Why they were skipped:"
    first=""
    printf '\t%3d - %s: %s\n' "$n" "$name" "$why"
  done
}
exit 0
