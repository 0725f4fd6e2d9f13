#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and fuzzes them.
#
#   fuzz/run.sh [SECONDS] [TARGET...]   fuzz each target (all of them when none
#                                       is named) for SECONDS (default 60)
#   fuzz/run.sh --replay [TARGET...]    run every seed file and every stored
#                                       crash input once through each target
#                                       (the regression pass of .ci/run)
#
# Fuzzing uses every core (FUZZ_JOBS=N uses N) through libFuzzer's fork mode,
# with a 25-second timeout and 2,560 MB per input, inputs up to 64 kB. The
# targets start from the files of ../shared/corpus (when present) that their
# format reads (fuzz_exif also the photographs of ../shared/pictures), the
# files of testdata/ and the stored crash inputs
# (testdata/fuzz-regressions/<target>/); the corpus they grow, the crash
# inputs they find (artifacts/<target>/) and their logs stay in build-fuzz/,
# outside the repository. A new crash input belongs in
# testdata/fuzz-regressions/<target>/, named after its fault, once mended.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${FUZZ_BUILD:-$root/build-fuzz}  # FUZZ_BUILD=dir builds elsewhere
targets_all=(fuzz_bmp fuzz_tga fuzz_jpeg fuzz_png fuzz_webp fuzz_heif fuzz_heif_boxes fuzz_exif
             fuzz_args)

replay=0
seconds=60
if [ "${1:-}" = "--replay" ]; then
  replay=1
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${targets_all[@]}")
for t in "${targets[@]}"; do
  [[ " ${targets_all[*]} " == *" $t "* ]] || { echo "unknown target: $t" >&2; exit 2; }
done
jobs=${FUZZ_JOBS:-$(nproc)}

# clang with libFuzzer's runtime and the symbolizer, from Debian's packages.
fuzzer_runtime() {
  compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null
}
if ! command -v clang++ >/dev/null || ! fuzzer_runtime || ! command -v llvm-symbolizer >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "clang, libclang-rt-14-dev and llvm are needed; install them or run this as root" >&2
    exit 1
  fi
  echo "Installing clang, libclang-rt-14-dev, llvm"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev llvm
fi

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Leaks of the system's codec libraries, not of ours, are listed there.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/fuzz/lsan.supp}
limits=(-timeout=25 -rss_limit_mb=2560)

# Where the picture seeds come from.
seed_dirs=(testdata)
corpus=$root/../shared/corpus
pictures=$root/../shared/pictures
if [ -d "$corpus" ]; then
  seed_dirs=("$corpus" testdata)
else
  echo "no $corpus: seeding from testdata/ only"
fi

# The file names a target's format reads, for picking its seeds.
pattern_of() {
  case $1 in
    fuzz_bmp) echo '.*\.\(bmp\|dib\)' ;;
    fuzz_tga) echo '.*\.tga' ;;
    fuzz_jpeg) echo '.*\.\(jpg\|jpeg\)' ;;
    fuzz_png) echo '.*\.png' ;;
    fuzz_webp) echo '.*\.webp' ;;
    fuzz_heif | fuzz_heif_boxes) echo '.*\.\(heic\|heif\|avif\)' ;;
    # JPEG files carry the EXIF blocks of real cameras; the target finds them.
    fuzz_exif) echo '.*\.\(jpg\|jpeg\)' ;;
    fuzz_args) echo '' ;;
  esac
}

# Lists (NUL-separated) the seed files of target $1: the corpus and testdata/
# files of its format, its own seeds in fuzz/seeds/, its crash inputs.
seed_files() {
  local t=$1 pattern
  pattern=$(pattern_of "$t")
  if [ -n "$pattern" ]; then
    for dir in "${seed_dirs[@]}"; do
      [ -d "$dir" ] && find "$dir" -type f -iregex "$pattern" -not -path '*/fuzz-regressions/*' -print0
    done
  fi
  # The photographs' EXIF blocks are those of real cameras and phones.
  if [ "$t" = fuzz_exif ] && [ -d "$pictures" ]; then
    find "$pictures" -type f -iregex "$pattern" -print0
  fi
  [ -d "fuzz/seeds/${t#fuzz_}" ] && find "fuzz/seeds/${t#fuzz_}" -type f -print0
  [ -d "testdata/fuzz-regressions/$t" ] && find "testdata/fuzz-regressions/$t" -type f -print0
  return 0
}

status=0
if [ $replay -eq 1 ]; then
  # Every target takes every file: the seeds of all targets and all stored
  # crash inputs (a file of another format is refused at once).
  mapfile -d '' files < <(for t in "${targets_all[@]}"; do seed_files "$t"; done | sort -zu)
  for t in "${targets[@]}"; do
    echo "=== $t: ${#files[@]} files once each"
    if ! "$build/$t" "${limits[@]}" "${files[@]}" >"$build/$t.replay.log" 2>&1; then
      tail -n 60 "$build/$t.replay.log"
      echo "=== $t: FAILED (whole log: $build/$t.replay.log)"
      status=1
    fi
  done
  exit $status
fi

for t in "${targets[@]}"; do
  seeds=$build/seeds/$t
  rm -rf "$seeds"
  mkdir -p "$seeds" "$build/corpus/$t" "$build/artifacts/$t" "$build/logs"
  # Flattened names keep files of the same name in different folders apart.
  while IFS= read -r -d '' f; do
    cp "$f" "$seeds/$(echo "$f" | tr '/' '_')"
  done < <(seed_files "$t")
  dict=()
  [ -f "fuzz/${t#fuzz_}.dict" ] && dict=(-dict="fuzz/${t#fuzz_}.dict")
  log=$build/logs/$t.log
  echo "=== $t: $seconds s on $jobs jobs, log $log"
  touch "$build/artifacts/$t/.start"
  if ! "$build/$t" -fork="$jobs" -max_total_time="$seconds" "${limits[@]}" -max_len=65536 \
      -artifact_prefix="$build/artifacts/$t/" "${dict[@]}" \
      "$build/corpus/$t" "$seeds" >"$log" 2>&1; then
    status=1
    grep -A 40 -m 1 "ERROR\|deadly signal\|out-of-memory\|timeout" "$log" || tail -n 40 "$log"
    echo "=== $t: FOUND A FAULT (artifacts in $build/artifacts/$t/)"
  fi
  # Fork mode carries on past timeouts and running out of memory; the inputs
  # it kept tell of them.
  found=$(find "$build/artifacts/$t" -type f -newer "$build/artifacts/$t/.start" \
            \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | sort)
  if [ -n "$found" ]; then
    status=1
    echo "=== $t: inputs that failed:"
    echo "$found"
  fi
  # libFuzzer's closing statistics: the last status line of the run.
  echo "=== $t closing: $(grep -E '^#[0-9]+' "$log" | tail -n 1)"
done
exit $status
