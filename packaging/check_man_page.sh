#!/bin/sh
# Checks the manual page: groff formats it without a single warning, it has
# every section a reader looks for, and its option and exit-status lists
# carry an entry for every argument letter, every terminal option and every
# exit code. Exits 77 (skipped) without groff.
#
# Usage: check_man_page.sh PAGE
set -u

page=$1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! command -v groff >/dev/null 2>&1; then
  echo "SKIP: groff is missing (Debian: apt-get install groff-base)"
  exit 77
fi

# groff reports problems on standard error but still exits 0 for most.
if ! warnings=$(groff -ww -z -man "$page" 2>&1) || [ -n "$warnings" ]; then
  echo "$warnings"
  fail "groff -ww warns about the page"
fi
if command -v man >/dev/null 2>&1; then
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$warnings"
    fail "man --warnings warns about the page"
  fi
fi

for section in NAME SYNOPSIS DESCRIPTION OPTIONS '"EXIT STATUS"' FILES EXAMPLES '"SEE ALSO"'; do
  grep -qx "\.SH $section" "$page" || fail "no section $section"
done

# The tag lines of the page's lists: the line after each .TP.
tags=$(awk 'previous == ".TP" { print } { previous = $0 }' "$page")
has_tag() {
  printf '%s\n' "$tags" | grep -qx -- "$1" || fail "no list entry \"$1\""
}
# The job's argument letters, those with a value followed by its name.
for letter in '?' E B L X Y D C T VI VO; do
  has_tag "\.B $letter"
done
for letter in I O H W F; do
  has_tag "\.BI $letter .*"
done
has_tag '\.BR \\-h ", " \\-\\-help'
has_tag '\.B \\-\\-version'
# Every exit code a job can end with.
code=0
while [ "$code" -le 13 ]; do
  has_tag "\.B $code"
  code=$((code + 1))
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "manual page checks passed"
