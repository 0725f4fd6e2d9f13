#!/bin/sh
# Installs the build into a fresh prefix twice (a second install over the
# first must work) and checks what landed there: every expected file and no
# other, the icons at their sizes, the desktop entry pointing at the installed
# program and icon, and the desktop entry and metainfo passing their
# validators. Exits 77 (skipped) when only a validator is missing.
#
# Usage: test_install.sh BUILD_DIR SOURCE_DIR
set -u

build=$1
source=$2
here=$source/packaging
id=io.github.skalivo.Skalivo

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

. "$here/install_manifest_guard.sh"
# A space in the prefix catches install rules that do not quote their paths.
prefix="$work/pre fix"

for round in first second; do
  if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: the $round install into an empty prefix failed"
    exit 1
  fi
done

# Exactly the expected files; the list's lib/ is the build's library folder.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || libdir=lib
# A build without Qt has no display module.
with_qt=yes
grep -q '^SKALIVO_BUILD_QT:BOOL=OFF' "$build/CMakeCache.txt" && with_qt=no
grep -v '^#' "$here/installed_files.txt" | sed "s|^lib/|$libdir/|" |
  if [ "$with_qt" = yes ]; then cat; else grep -v libskalivo_qt; fi >"$work/expected.unsorted"
if [ -f "$source/README.md" ]; then
  echo share/doc/skalivo/README.md >>"$work/expected.unsorted"
fi
LC_ALL=C sort "$work/expected.unsorted" >"$work/expected"
(cd "$prefix" && find . -type f -o -type l) | sed 's|^\./||' | LC_ALL=C sort >"$work/actual"
if ! diff -u "$work/expected" "$work/actual"; then
  fail "the installed files differ from installed_files.txt (- expected, + installed)"
fi

[ -x "$prefix/bin/skalivo" ] || fail "bin/skalivo is not executable"

# The installed program finds its display module under the prefix: a job that
# shows its picture (on Qt's offscreen platform) does not say it has none.
# The input is a 2 x 2 black 24-bit BMP.
{
  printf 'BMF\000\000\000\000\000\000\0006\000\000\000(\000\000\000\002\000\000\000\002\000\000\000\001\000\030\000'
  head -c 40 /dev/zero
} >"$work/in.bmp"
if [ "$with_qt" = yes ] && [ -x "$prefix/bin/skalivo" ]; then
  QT_QPA_PLATFORM=offscreen "$prefix/bin/skalivo" "I$work/in.bmp" "O$work/out.bmp" VI W8 H8 \
    >"$work/job.out" 2>"$work/job.err"
  status=$?
  if [ "$status" -ne 0 ] || grep -q "display module" "$work/job.err"; then
    cat "$work/job.err"
    fail "the installed program did not show its picture with its display module (status $status)"
  fi
fi

# Installed copies equal their sources.
same() {
  cmp -s "$1" "$2" || fail "$2 is not a copy of $1"
}
same "$here/$id.desktop" "$prefix/share/applications/$id.desktop"
same "$here/$id.metainfo.xml" "$prefix/share/metainfo/$id.metainfo.xml"
same "$here/skalivo-resize.desktop" "$prefix/share/kio/servicemenus/skalivo-resize.desktop"
same "$here/skalivo.nemo_action" "$prefix/share/nemo/actions/skalivo.nemo_action"
same "$here/skalivo.1" "$prefix/share/man/man1/skalivo.1"
same "$here/icons/skalivo.svg" "$prefix/share/icons/hicolor/scalable/apps/$id.svg"
same "$source/LICENSE" "$prefix/share/doc/skalivo/LICENSE"

# Each PNG is a PNG of the size its folder names: the width and height are the
# two big-endian 32-bit numbers after the signature and the IHDR tag.
for size in 16 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || continue
  signature=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
  [ "$signature" = 89504e470d0a1a0a ] || fail "$png is not a PNG file"
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ printf "%d %d", $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }')
  [ "$dims" = "$size $size" ] || fail "$png is $dims, not $size $size"
done

# The entry starts the installed program and names the installed icon.
entry="$prefix/share/applications/$id.desktop"
# It opens the window with the files it is given ("Open With"), lists the
# picture types the readers take, and matches the window's class.
exec_line=$(grep '^Exec=' "$entry")
[ "$exec_line" = "Exec=skalivo --window %F" ] ||
  fail "the entry's $exec_line is not Exec=skalivo --window %F"
icon_line=$(grep '^Icon=' "$entry")
[ "$icon_line" = "Icon=$id" ] || fail "the entry's $icon_line does not name the installed icon $id"
mime_line=$(grep '^MimeType=' "$entry")
for type in image/jpeg image/bmp image/x-tga image/png image/webp image/heif image/avif; do
  case "$mime_line;" in
    *"=$type;"* | *";$type;"*) ;;
    *) fail "the entry's MimeType does not list $type" ;;
  esac
done
grep -qx 'StartupWMClass=skalivo' "$entry" || fail "the entry does not name the window class skalivo"

# The file managers' actions call the same form with the same picture types.
for action in "$prefix/share/kio/servicemenus/skalivo-resize.desktop" \
              "$prefix/share/nemo/actions/skalivo.nemo_action"; do
  grep -qx 'Exec=skalivo --window %F' "$action" || fail "$action does not run skalivo --window %F"
  grep -qx 'Name=Resize with Skalivo' "$action" || fail "$action is not named Resize with Skalivo"
  [ "$(grep -E '^Mime[Tt]ypes?=' "$action" | cut -d= -f2)" = "${mime_line#MimeType=}" ] ||
    fail "$action does not list the entry's picture types"
done

# Both actions as their file managers read them.
sh "$here/check_file_manager_actions.sh" "$prefix/share/kio/servicemenus/skalivo-resize.desktop" \
  "$prefix/share/nemo/actions/skalivo.nemo_action" >"$work/actions.log" 2>&1 ||
  { cat "$work/actions.log"; fail "the file manager actions are not well formed"; }

# The validators, on the installed files. Any line of output is a warning.
missing=""
if command -v desktop-file-validate >/dev/null 2>&1; then
  output=$(desktop-file-validate "$entry" 2>&1)
  status=$?
  if [ "$status" -ne 0 ] || [ -n "$output" ]; then
    echo "$output"
    fail "desktop-file-validate refused or warned about the desktop entry"
  fi
else
  missing="$missing desktop-file-validate"
fi
if command -v appstreamcli >/dev/null 2>&1; then
  # validate-tree checks the metainfo as validate does, and also that the
  # desktop entry it launches is installed beside it.
  if ! appstreamcli validate-tree --no-net "$prefix" >"$work/appstream.log" 2>&1; then
    cat "$work/appstream.log"
    fail "appstreamcli validate-tree refused the installed metainfo"
  fi
else
  missing="$missing appstreamcli"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
if [ -n "$missing" ]; then
  echo "SKIP: the files are right, but these validators are missing:$missing"
  echo "(Debian: apt-get install desktop-file-utils appstream)"
  exit 77
fi
echo "install checks passed"
