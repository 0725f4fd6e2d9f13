#!/usr/bin/env bash
# Times Skalivo's command-line jobs beside the tools people use instead and
# beside each job's floor, and prints one table per job (see bench/compare.py).
#
#   bash bench/compare.sh                 # every job, 5 runs each
#   bash bench/compare.sh --runs 3 --jobs a,c
#   bash bench/compare.sh --help          # all options
#
# As root it first installs the missing peers from Debian's packages; it
# builds build/skalivo when that is missing (pass --skalivo PATH to time
# another build). Inputs and outputs go to build/bench-work unless --work says
# otherwise; the tables are also written to WORK/results.md.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(imagemagick graphicsmagick libvips-tools python3-pil ffmpeg netpbm libjpeg-turbo-progs)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing the peers: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Not root: the missing peers (${missing[*]}) are skipped." >&2
  fi
fi

skalivo_given=no
for a in "$@"; do
  case "$a" in --skalivo|--skalivo=*) skalivo_given=yes ;; esac
done
if [ "$skalivo_given" = no ] && [ ! -x build/skalivo ]; then
  bash scripts/setup.sh build
fi

# Debian's own interpreter, where python3-pil lives; any Python 3.9 or later
# runs the script itself.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
exec "$python" bench/compare.py "$@"
