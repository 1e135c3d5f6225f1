#!/bin/sh
# The manual pages render with no warning from groff, all warnings on.
set -eu
for page in "$@"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "check_man_pages: $page:"
    echo "$warnings"
    exit 1
  fi
done
echo "check_man_pages: $# pages render cleanly"
