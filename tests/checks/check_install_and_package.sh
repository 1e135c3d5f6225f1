#!/bin/sh
# Installs the build into a fresh prefix and checks what lands where, that
# the installed turnpix-many finds the installed turnpix, and that cpack makes
# a Debian package with the same files and dependencies read off the binary,
# which lintian passes without an error or a warning.
#
#   check_install_and_package.sh BUILD_DIR SAMPLE_IMAGE
set -eu
build=$(cd "$1" && pwd)
sample=$(realpath "$2")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/turnpix-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_install_and_package: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed=$(cd "$scratch/prefix" && find . -type f | LC_ALL=C sort)
expected='./bin/turnpix
./bin/turnpix-many
./share/doc/turnpix/changelog.gz
./share/doc/turnpix/copyright
./share/man/man1/turnpix-many.1.gz
./share/man/man1/turnpix.1.gz'
[ "$installed" = "$expected" ] || fail "installed files:
$installed"
gzip -dc "$scratch/prefix/share/man/man1/turnpix.1.gz" | grep -q '^\.TH TURNPIX 1 .* "turnpix [0-9]' ||
  fail "turnpix.1.gz is not the manual page with its version"

mkdir "$scratch/work"
(cd "$scratch/work" && "$scratch/prefix/bin/turnpix-many" 90 1 -o out "$sample") ||
  fail "the installed turnpix-many did not run the installed turnpix"
[ -s "$scratch/work/out/$(basename "${sample%.*}").tif" ] || fail "turnpix-many wrote no result"

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null) ||
  fail "cpack failed"
deb=$(find "$scratch/package" -maxdepth 1 -name 'turnpix_*.deb')
[ -n "$deb" ] || fail "cpack made no .deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = turnpix ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Version)" ] && [ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] ||
  fail "a control field is empty"
depends=$(field Depends)
for library in libfreeimage3 libtiff6 libc6; do
  echo "$depends" | grep -q "\\b$library\\b" || fail "Depends lacks $library: $depends"
done
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$' | LC_ALL=C sort)
expected='./usr/bin/turnpix
./usr/bin/turnpix-many
./usr/share/doc/turnpix/changelog.gz
./usr/share/doc/turnpix/copyright
./usr/share/man/man1/turnpix-many.1.gz
./usr/share/man/man1/turnpix.1.gz'
[ "$contents" = "$expected" ] || fail "package contents:
$contents"
if command -v lintian >/dev/null; then
  # Errors and warnings only; information and pedantic tags are not asked.
  report=$(lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$deb" 2>&1) ||
    fail "lintian:
$report"
  echo "check_install_and_package: lintian reports no error or warning${report:+:
$report}"
else
  echo "check_install_and_package: lintian is not installed; not run"
fi
echo "check_install_and_package: $(basename "$deb"), Depends: $depends"
