#!/bin/sh
# Checks that the texts written by hand carry the build's version: the manual
# page's title line and every "Skalivo N.N" in it, the newest release of the
# metainfo, and the README's --version line. The number lives in the top-level
# CMakeLists.txt; a change there needs these texts (and a dated release entry)
# to follow.
#
# Usage: check_version.sh VERSION MAN_PAGE METAINFO [README]
set -u

version=$1
page=$2
metainfo=$3
readme=${4:-}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

title=$(grep '^\.TH ' "$page")
case $title in
  *"\"Skalivo $version\""*) ;;
  *) fail "the manual page's title line is '$title', without \"Skalivo $version\"" ;;
esac
others=$(grep -o 'Skalivo [0-9][0-9.]*' "$page" | grep -v -x "Skalivo $version" | sort -u | tr '\n' ' ')
[ -z "$others" ] || fail "the manual page names another version: $others"

# Releases are listed newest first.
newest=$(sed -n 's/.*<release [^>]*version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
[ "$newest" = "$version" ] || fail "the metainfo's newest release is '$newest', not $version"

if [ -n "$readme" ] && [ -f "$readme" ]; then
  grep -q "print \`Skalivo $version\`" "$readme" ||
    fail "the README's --version line does not print 'Skalivo $version'"
fi

[ "$failures" -eq 0 ] || exit 1
echo "the manual page, the metainfo and the README carry version $version"
