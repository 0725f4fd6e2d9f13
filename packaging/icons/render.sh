#!/bin/sh
# Renders the committed PNG icons from skalivo.svg. Run it by hand after a
# change to the drawing; the build only installs the committed files.
# Needs rsvg-convert (Debian: librsvg2-bin).
set -eu
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --format png skalivo.svg --output "skalivo-$size.png"
done
