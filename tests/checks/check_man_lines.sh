#!/bin/sh
# The manual pages name every line the tools print: each pattern of
# tools/failure-lines and tools/other-lines, its fixed parts (between the
# stars) found on one line each of the rendered page of the tool that prints
# it: turnpix-many's lines, which begin with its name, in its page, the rest
# in turnpix's.
#
#   check_man_lines.sh PAGE MANY_PAGE SOURCE_DIR
set -eu
page=$1
many_page=$2
source_dir=$3
text=$(mktemp)
many_text=$(mktemp)
trap 'rm -f "$text" "$many_text"' EXIT
# One paragraph a line, no hyphenation, runs of spaces as one.
render() {
  groff -man -Tascii -rLL=5000n -rHY=0 "$1" 2>/dev/null | col -b | tr -s ' \t' ' ' >"$2"
}
render "$page" "$text"
render "$many_page" "$many_text"
missing=0
for list in "$source_dir/tools/failure-lines" "$source_dir/tools/other-lines"; do
  while IFS='	' read -r pattern _; do
    case "$pattern" in
      '#'* | '') continue ;;
      'turnpix-many: '*) in=$many_text named=$many_page ;;
      *) in=$text named=$page ;;
    esac
    rest=$pattern
    while :; do
      part=${rest%%\**}
      part=$(printf '%s' "$part" | tr -s ' \t' ' ' | sed 's/^ //; s/ $//')
      if [ ${#part} -ge 3 ] && ! grep -qF -- "$part" "$in"; then
        echo "check_man_lines: $(basename "$named") does not name \"$pattern\" (no \"$part\")"
        missing=1
      fi
      [ "$rest" = "${rest#*\*}" ] && break
      rest=${rest#*\*}
    done
  done <"$list"
done
[ "$missing" -eq 0 ] || exit 1
echo "check_man_lines: $(basename "$page") and $(basename "$many_page") name every line the tools print"
