#!/bin/sh
# Builds the Debian package with cpack and checks it: its control fields and
# dependencies, its file list, an install into a throwaway dpkg root over an
# older version and again over itself, a clean removal, and the packaged program
# answering --version. Exits 77 (skipped) without cpack or the dpkg tools.
#
# Usage: test_deb.sh BUILD_DIR SOURCE_DIR VERSION
set -u

build=$1
source=$2
version_built=$3
here=$source/packaging
id=io.github.skalivo.Skalivo

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# cpack finds the package's dependencies with file and dpkg-shlibdeps.
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps file; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is missing (Debian: apt-get install dpkg-dev file)"
    exit 77
  fi
done

. "$here/install_manifest_guard.sh"

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi
set -- "$work"/out/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  cat "$work/cpack.log"
  echo "FAIL: cpack made no single .deb file: $*"
  exit 1
fi
deb=$1
echo "package: $(basename "$deb")"

# Control fields.
field() {
  dpkg-deb --field "$deb" "$1"
}
[ "$(field Package)" = skalivo ] || fail "Package is '$(field Package)', not skalivo"
[ "$(field Version)" = "$version_built" ] || fail "Version is '$(field Version)', not $version_built"
[ "$(field Section)" = graphics ] || fail "Section is '$(field Section)', not graphics"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is '$(field Architecture)', not this machine's"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

# Dependencies: a package for each shared library the program and its display
# module need, as this machine's dpkg knows which package ships it.
depends=$(field Depends)
echo "Depends: $depends"
needs_package() {
  printf '%s\n' "$depends" | tr ',|' '\n' | sed 's/^ *//' | grep -q "^$1\( \|:\|$\)" ||
    fail "Depends lacks $1${2:+ (for $2)}"
}
dpkg-deb -x "$deb" "$work/extracted"
binary="$work/extracted/usr/bin/skalivo"
# A build without Qt has no display module.
with_qt=yes
grep -q '^SKALIVO_BUILD_QT:BOOL=OFF' "$build/CMakeCache.txt" && with_qt=no
module=$(find "$work/extracted/usr/lib" -name libskalivo_qt.so 2>/dev/null | head -n 1)
[ -n "$module" ] || [ "$with_qt" = no ] ||
  fail "the package has no display module libskalivo_qt.so under usr/lib"
if [ ! -x "$binary" ]; then
  fail "the package has no executable usr/bin/skalivo"
elif command -v readelf >/dev/null 2>&1; then
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
  for elf in "$binary" $module; do
    for soname in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      owners=$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | grep -v '^diversion' | cut -d: -f1 | sort -u)
      if [ -z "$owners" ]; then
        fail "$(basename "$elf") needs $soname, which no installed Debian package ships"
        continue
      fi
      for owner in $owners; do
        needs_package "$owner" "$soname"
      done
    done
  done
fi
# The JPEG library, named outright: the program cannot work without it. This
# check fails until the JPEG code is linked into the program.
needs_package libjpeg62-turbo
# Qt's widgets, named outright: the display module links them, the program
# does not, and the windows need them.
[ "$with_qt" = no ] || needs_package libqt6widgets6

# Files: the same list as an install, under /usr; the list's lib/ is the
# build's library folder.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || libdir=lib
grep -v '^#' "$here/installed_files.txt" | sed "s|^lib/|$libdir/|; s|^|usr/|" |
  if [ "$with_qt" = yes ]; then cat; else grep -v libskalivo_qt; fi >"$work/expected.unsorted"
if [ -f "$source/README.md" ]; then
  echo usr/share/doc/skalivo/README.md >>"$work/expected.unsorted"
fi
LC_ALL=C sort "$work/expected.unsorted" >"$work/expected"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort >"$work/actual"
if ! diff -u "$work/expected" "$work/actual"; then
  fail "the package's files differ from installed_files.txt (- expected, + packaged)"
fi
# Every path in the package is owned by root, as dpkg expects.
if dpkg-deb -c "$deb" | awk '$2 != "root/root" { bad = 1 } END { exit !bad }'; then
  dpkg-deb -c "$deb"
  fail "the package holds files not owned by root/root"
fi

# Install into a throwaway root (an empty dpkg database): an older version
# first, then this one over it, then this one again, then remove it. The root
# has none of the dependencies, so their check is waived there.
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/old" \
     -D CPACK_PACKAGE_VERSION=2.0 -D CPACK_DEBIAN_PACKAGE_VERSION=2.0 >"$work/cpack-old.log" 2>&1; then
  cat "$work/cpack-old.log"
  echo "FAIL: cpack could not build the older package"
  exit 1
fi
set -- "$work"/old/*.deb
old_deb=$1
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
dpkg_root() {
  dpkg --root="$root" --log="$work/dpkg.log" --force-depends "$@" >>"$work/dpkg.out" 2>&1
}
if ! dpkg_root --install "$old_deb"; then
  cat "$work/dpkg.out"
  fail "installing the older package failed"
fi
for round in upgrade reinstall; do
  if ! dpkg_root --install "$deb"; then
    cat "$work/dpkg.out"
    fail "the $round with dpkg --install failed"
  fi
done
version=$(dpkg-query --admindir="$root/var/lib/dpkg" --showformat='${Version}' --show skalivo 2>/dev/null)
[ "$version" = "$version_built" ] ||
  fail "after the upgrade, dpkg has version '$version', not $version_built"
installed=$(dpkg-query --admindir="$root/var/lib/dpkg" --showformat='${Status}' --show skalivo 2>/dev/null)
[ "$installed" = "install ok installed" ] || fail "after installing, dpkg says '$installed'"
cmp -s "$binary" "$root/usr/bin/skalivo" || fail "the installed usr/bin/skalivo is not the packaged one"
[ -f "$root/usr/share/applications/$id.desktop" ] || fail "the desktop entry was not installed"
for action in kio/servicemenus/skalivo-resize.desktop nemo/actions/skalivo.nemo_action; do
  [ -f "$root/usr/share/$action" ] || fail "the file manager action $action was not installed"
done
sh "$source/packaging/check_file_manager_actions.sh" \
  "$root/usr/share/kio/servicemenus/skalivo-resize.desktop" \
  "$root/usr/share/nemo/actions/skalivo.nemo_action" >"$work/actions.log" 2>&1 ||
  { cat "$work/actions.log"; fail "the packaged file manager actions are not well formed"; }
if command -v desktop-file-validate >/dev/null 2>&1; then
  output=$(desktop-file-validate "$root/usr/share/applications/$id.desktop" 2>&1) && [ -z "$output" ] ||
    { echo "$output"; fail "desktop-file-validate refused or warned about the packaged entry"; }
fi
if ! dpkg_root --purge skalivo; then
  cat "$work/dpkg.out"
  fail "dpkg --purge failed"
fi
left=$(cd "$root" && find . -path ./var -prune -o ! -type d -print)
[ -z "$left" ] || fail "removing the package left files behind: $left"

# ---------------------------------------------------------------------------
# The packaged program runs and reports its version. This check needs the
# program's --version option; it fails until the command line handles it.
if [ -x "$binary" ]; then
  version=$("$binary" --version 2>&1)
  [ "$version" = "Skalivo $version_built" ] ||
    fail "the packaged skalivo --version printed '$version', not 'Skalivo $version_built'"
  # It finds the packaged display module: a job that shows its picture (on
  # Qt's offscreen platform; the input is a 2 x 2 black 24-bit BMP) does not
  # say it has none.
  {
    printf 'BMF\000\000\000\000\000\000\0006\000\000\000(\000\000\000\002\000\000\000\002\000\000\000\001\000\030\000'
    head -c 40 /dev/zero
  } >"$work/in.bmp"
  QT_QPA_PLATFORM=offscreen "$binary" "I$work/in.bmp" "O$work/out.bmp" VI W8 H8 \
    >"$work/job.out" 2>"$work/job.err"
  status=$?
  if [ "$with_qt" = yes ] && { [ "$status" -ne 0 ] || grep -q "display module" "$work/job.err"; }; then
    cat "$work/job.err"
    fail "the packaged program did not show its picture with its display module (status $status)"
  fi
fi
# ---------------------------------------------------------------------------

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed"
