#!/bin/sh
# The built tool links a shared FreeImage, so that a fixed library reaches it
# without a rebuild.
set -eu
binary=$1
fail() { echo "check_linkage: $*" >&2; exit 1; }

readelf -d "$binary" | grep -q 'NEEDED.*\[libfreeimage\.so' ||
  fail "$binary does not link the shared FreeImage library"

echo "check_linkage: $binary needs the shared FreeImage library"
