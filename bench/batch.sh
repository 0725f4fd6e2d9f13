#!/usr/bin/env bash
# Times a batch: 60 copies of ../shared/pictures/big-phone.jpg (4000 x 3000)
# to Best Fit 1024 x 768 JPEG, through Skalivo's long-option batch, beside
# the floor (djpeg of each input and cjpeg -quality 75 of a picture already
# at the output size, on all cores through xargs -P), xargs -P vipsthumbnail
# and gm mogrify. The tools take turns in each run; medians are printed with
# each tool's ratio to the floor and Skalivo's ratio to the fastest peer.
#
#   bash bench/batch.sh              # 5 runs
#   bash bench/batch.sh --runs 3 --copies 30 --jobs 8
#
# As root it installs the missing peers (libvips-tools, graphicsmagick,
# libjpeg-turbo-progs); a peer still missing is skipped with a note. Work
# files go to build/bench-batch.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
copies=60
jobs=$(nproc)
skalivo=build/skalivo
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --copies) copies=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --skalivo) skalivo=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

packages=(libvips-tools graphicsmagick libjpeg-turbo-progs)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" -eq 0 ]; then
  echo "Installing the peers: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
[ -x "$skalivo" ] || bash scripts/setup.sh build

picture=../shared/pictures/big-phone.jpg
[ -f "$picture" ] || { echo "missing $picture" >&2; exit 1; }
work=build/bench-batch
rm -rf "$work"
mkdir -p "$work/in" "$work/out"
for i in $(seq -w 1 "$copies"); do cp "$picture" "$work/in/photo-$i.jpg"; done
# The floor's encoder input: a picture already at the output size.
"$skalivo" Ibuild/bench-batch/in/photo-01.jpg O"$work/small.bmp" W1024 H768 B
djpeg -bmp "$work/in/photo-01.jpg" >/dev/null  # warm the page cache and the library
"$skalivo" Ibuild/bench-batch/in/photo-01.jpg O"$work/small.jpg" W1024 H768 B
djpeg "$work/small.jpg" >"$work/small.ppm"

# name and command of each tool; $out is its output folder.
tools=(skalivo floor)
command -v vipsthumbnail >/dev/null && tools+=(vipsthumbnail) || echo "skipped: vipsthumbnail (libvips-tools)" >&2
command -v gm >/dev/null && tools+=(gm) || echo "skipped: gm mogrify (graphicsmagick)" >&2

run_tool() {  # tool out
  local out=$2
  case "$1" in
    skalivo)
      "$skalivo" -s 1024x768 -j "$jobs" --progress never -d "$out" --name '{stem}.jpg' "$work/in" ;;
    floor)
      ls "$work"/in/*.jpg | xargs -P "$jobs" -I{} sh -c \
        'djpeg "$1" >/dev/null && cjpeg -quality 75 "$2" >"$3/$(basename "$1")"' _ {} "$work/small.ppm" "$out" ;;
    vipsthumbnail)
      ls "$work"/in/*.jpg | xargs -P "$jobs" -n 4 vipsthumbnail --size 1024x768 -o "$PWD/$out/%s.jpg[Q=75]" ;;
    gm)
      (cd "$work/in" && gm mogrify -output-directory "$OLDPWD/$out" -scale 1024x768 -quality 75 ./*.jpg) ;;
  esac
}

declare -A times
for r in $(seq 1 "$runs"); do
  for t in "${tools[@]}"; do
    out="$work/out/$t"
    rm -rf "$out"; mkdir -p "$out"
    start=$(date +%s.%N)
    run_tool "$t" "$out" >/dev/null 2>"$work/$t.err" || { echo "$t failed:"; cat "$work/$t.err"; exit 1; }
    end=$(date +%s.%N)
    times[$t]+="$(awk "BEGIN { print $end - $start }") "
    n=$(ls "$out" | wc -l)
    [ "$n" -eq "$copies" ] || { echo "$t wrote $n files, not $copies" >&2; exit 1; }
  done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
floor=$(echo "${times[floor]}" | median)
echo "$copies x $(basename "$picture") -> Best Fit 1024x768 JPEG, $jobs at once, median of $runs interleaved runs"
printf '| %-14s | %8s | %8s |\n' tool seconds "x floor"
printf '|%s|%s|%s|\n' "----------------" "---------:" "---------:"
fastest_peer=""
for t in "${tools[@]}"; do
  m=$(echo "${times[$t]}" | median)
  printf '| %-14s | %8.3f | %8.2f |\n' "$t" "$m" "$(awk "BEGIN { print $m / $floor }")"
  if [ "$t" != skalivo ] && [ "$t" != floor ]; then
    if [ -z "$fastest_peer" ] || awk "BEGIN { exit !($m < $fastest_peer_s) }"; then
      fastest_peer=$t; fastest_peer_s=$m
    fi
  fi
done
if [ -n "$fastest_peer" ]; then
  s=$(echo "${times[skalivo]}" | median)
  printf 'skalivo / fastest peer (%s): %.2f\n' "$fastest_peer" "$(awk "BEGIN { print $s / $fastest_peer_s }")"
fi
