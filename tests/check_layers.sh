#!/usr/bin/env bash
# The layers hold by include and by link: the core (image/, processing/,
# conversion/) includes nothing of the windowing layer, the windows or the
# application; Qt's headers appear only in the Qt backend; and the core's and
# the application's libraries need no Qt symbol (Qt is loaded only as the
# display module). Usage: check_layers.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
status=0
fail() { echo "layers: $*" >&2; status=1; }

cd "$src" || exit 2
found=$(grep -rnE '#include "(platform|windows|app)/' image processing conversion)
[ -z "$found" ] || fail "the core includes a layer above it:"$'\n'"$found"

found=$(grep -rnE '#include <Q[A-Za-z]' --include='*.cpp' --include='*.h' . |
  grep -vE '^\./(platform/qt|build[^/]*)/')
[ -z "$found" ] || fail "Qt outside platform/qt/:"$'\n'"$found"

for lib in libskalivo_core.a libskalivo_app.a; do
  [ -f "$build/$lib" ] || { fail "$build/$lib is missing"; continue; }
  qt=$(nm -C --undefined-only "$build/$lib" 2>/dev/null | grep -E ' (Q[A-Z][A-Za-z]+::|qt_)' | head -5)
  [ -z "$qt" ] || fail "$lib needs Qt symbols:"$'\n'"$qt"
done
exit $status
