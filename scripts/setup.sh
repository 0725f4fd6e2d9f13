#!/usr/bin/env bash
# Installs what the build needs (Debian 12, as root, only what is missing),
# then configures and builds into build/ (or the folder given as $1, with any
# further arguments passed to cmake).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config libjpeg62-turbo-dev libjpeg-turbo-progs
          libspng-dev libwebp-dev libheif-dev zlib1g-dev libdeflate-dev
          qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev
          groff-base desktop-file-utils appstream dpkg-dev file libcli11-dev
          parallel)  # parallel: only the test that runs shards through GNU parallel
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "These packages are missing; run this as root or install them: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=${1:-build}
shift || true
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
