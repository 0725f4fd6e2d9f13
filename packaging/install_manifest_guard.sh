# Sourced by the packaging tests. Makes a work folder ($work), removed on exit,
# and keeps the build's install_manifest.txt as the user's own last install
# left it: every install and every cpack run writes its file list there.
# Needs $build (the build folder) set before it is sourced.
work=$(mktemp -d)
manifest="$build/install_manifest.txt"
[ -f "$manifest" ] && cp -p "$manifest" "$work/manifest.saved"
restore() {
  if [ -f "$work/manifest.saved" ]; then
    cp -p "$work/manifest.saved" "$manifest"
  else
    rm -f "$manifest"
  fi
  rm -rf "$work"
}
trap restore EXIT
