#!/bin/bash
# Checks the bash completion file: it loads, completes the long options by
# their beginning, offers the fixed values after --fit, --format and
# --progress, and offers files for an operand.
#
# Usage: check_completion.sh COMPLETION_FILE
set -u
# shellcheck source=/dev/null
source "$1" || { echo "FAIL: the file does not load"; exit 1; }
failures=0
complete_line() {  # words...: COMPREPLY for the last word
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _skalivo
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
expect() {  # expected words...
  local got=$1
  shift
  local want
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  if [ "$got" != "$want" ]; then
    echo "FAIL: got '$got', expected '$want'"
    failures=$((failures + 1))
  fi
}
expect "$(complete_line skalivo --sh)" --shard --sharpen --shrink-only
expect "$(complete_line skalivo --fit a)" atleast
expect "$(complete_line skalivo -s 640x --format w)" webp
expect "$(complete_line skalivo --progress "")" auto always never
cd "$(mktemp -d)" && touch photo.jpg && mkdir pics
expect "$(complete_line skalivo --json p)" photo.jpg pics
expect "$(complete_line skalivo -d p)" pics
rm -rf "$PWD"
[ "$failures" -eq 0 ] || exit 1
echo "completion checks passed"
