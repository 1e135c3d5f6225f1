#!/bin/sh
# The manual page names every line the tool prints: each pattern of
# tools/failure-lines and tools/other-lines, its fixed parts (between the
# stars) found in the rendered page, on one line each.
#
#   check_man_lines.sh PAGE SOURCE_DIR
set -eu
page=$1
source_dir=$2
text=$(mktemp)
trap 'rm -f "$text"' EXIT
# One paragraph a line, no hyphenation, runs of spaces as one.
groff -man -Tascii -rLL=5000n -rHY=0 "$page" 2>/dev/null | col -b | tr -s ' \t' ' ' >"$text"
missing=0
for list in "$source_dir/tools/failure-lines" "$source_dir/tools/other-lines"; do
  while IFS='	' read -r pattern _; do
    case "$pattern" in '#'* | '') continue ;; esac
    rest=$pattern
    while :; do
      part=${rest%%\**}
      part=$(printf '%s' "$part" | tr -s ' \t' ' ' | sed 's/^ //; s/ $//')
      if [ ${#part} -ge 3 ] && ! grep -qF -- "$part" "$text"; then
        echo "check_man_lines: $(basename "$page") does not name \"$pattern\" (no \"$part\")"
        missing=1
      fi
      [ "$rest" = "${rest#*\*}" ] && break
      rest=${rest#*\*}
    done
  done <"$list"
done
[ "$missing" -eq 0 ] || exit 1
echo "check_man_lines: $(basename "$page") names every line the tool prints"
