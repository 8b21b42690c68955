#!/usr/bin/env bash
# Renders the menu icon's PNG sizes from its SVG (data/icons/hicolor/scalable/apps), into the
# hicolor layout beside it. Run it after changing the SVG and commit the PNGs; a test checks
# that they are what the SVG renders to. Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
name=com.kovaudio.gate
svg="data/icons/hicolor/scalable/apps/$name.svg"
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "data/icons/hicolor/${size}x${size}/apps"
    rsvg-convert --width "$size" --height "$size" "$svg" --output "data/icons/hicolor/${size}x${size}/apps/$name.png"
done
