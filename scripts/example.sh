#!/usr/bin/env bash
# Builds Skalivo and resizes the sample picture with a command-line job:
# examples/sample.jpg (1600 x 1000) to Best Fit 640 x 480, sharpened with the
# default 5 x 5 kernel, written as examples/out/sample-640.jpg.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build
mkdir -p examples/out
out=examples/out/sample-640.jpg
build/skalivo Iexamples/sample.jpg "O$out" W640 H480 B \
  F0,0,0,0,0,0,0,-1,0,0,0,-1,10,-1,0,0,0,-1,0,0,0,0,0,0,0,6
echo "Resized examples/sample.jpg (1600 x 1000) to $out (640 x 400, $(stat -c %s "$out") bytes)."
