#!/usr/bin/env bash
# Draws the Zembrix mark (a "Z" whose diagonal is a gold waveform, on a dark
# rounded tile) into WyndrelLogo-Alternativo.png. Needs ImageMagick's convert.
set -euo pipefail
cd "$(dirname "$0")"

size=256
bars=""
# The diagonal of the Z: vertical waveform bars from the top right to the
# bottom left, their heights following a decaying swell.
for i in $(seq 0 10); do
    x=$((184 - i * 12))
    y=$((76 + i * 11))
    h=$(awk -v i="$i" 'BEGIN { printf "%d", 8 + 26 * (0.35 + 0.65 * sin(i * 1.3) * sin(i * 1.3)) * sin(3.14159 * (i + 0.5) / 11) }')
    bars+="roundrectangle $((x - 4)),$((y - h)) $((x + 4)),$((y + h)) 4,4 "
done

convert -size ${size}x${size} xc:none \
    -fill '#14100b' -stroke '#4a3520' -strokewidth 4 \
    -draw "roundrectangle 6,6 249,249 44,44" \
    -stroke none -fill '#ffd700' \
    -draw "roundrectangle 58,52 198,70 9,9" \
    -draw "roundrectangle 58,186 198,204 9,9" \
    -draw "$bars" \
    -depth 8 -define png:color-type=6 WyndrelLogo-Alternativo.png
