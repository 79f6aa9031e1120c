#!/usr/bin/env bash
# Renders the app's icon (resources/icons/io.github.sorrel.Sorrel.svg) to the PNG sizes
# that the desktop's icon theme, the window and the package use. Not part of the normal
# build, so that building needs no SVG renderer: run it by hand after changing the SVG,
# then commit the PNGs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
icons="$root/resources/icons"
id=io.github.sorrel.Sorrel

"$root/scripts/deps.sh" --only librsvg2-bin
for size in 16 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" "$icons/$id.svg" --output "$icons/$id-$size.png"
done
