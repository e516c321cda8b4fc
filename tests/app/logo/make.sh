#!/usr/bin/env bash
# Made once, kept in the repository: the logo test's pictures and the
# references it compares the window's shrunk logo with, shrunk by ImageMagick
# (its floating-point build, convert-im6.q16hdri from imagemagick-6.q16hdri:
# no clipping between the filter's passes) with its Lanczos filter to fit
# 80 x 80. Needs ImageMagick; the tests do not.
set -euo pipefail
cd "$(dirname "$0")"
im=convert-im6.q16hdri

# Sharp-edged shapes in the three primaries (the red one top left, the blue
# one bottom left), a half-transparent square, stripes near the shrunk
# picture's finest detail, transparency around them.
stripes=()
for x in $(seq 140 6 200); do stripes+=(-draw "rectangle $x,95 $((x + 2)),140"); done
$im -size 250x150 xc:none \
    -fill '#ff0000' -draw 'rectangle 12,12 88,62' \
    -fill '#00c000' -draw 'circle 162,50 162,19' \
    -fill '#0000ff' -draw 'polygon 25,138 112,88 125,144' \
    -fill 'rgba(255,200,0,0.5)' -draw 'rectangle 188,6 244,88' \
    -fill '#ffffff' -draw 'rectangle 136,92 246,144' -fill '#202020' "${stripes[@]}" \
    -depth 8 -define png:color-type=6 pattern.png

# The same as a JPEG (on the window's dark background, 4:2:0) and in the other
# kinds of PNG: palette with transparency, grey, grey and alpha, 16 bits, RGB.
$im pattern.png -background '#1a1a2e' -flatten -quality 92 -sampling-factor 2x2 pattern.jpg
$im pattern.png -colors 64 -define png:color-type=3 pattern-palette.png
$im pattern.png -background '#808080' -flatten -colorspace Gray -define png:color-type=0 pattern-grey.png
$im pattern.png -colorspace Gray -define png:color-type=4 pattern-grey-alpha.png
$im pattern.png -depth 16 -define png:bit-depth=16 -define png:color-type=6 pattern-16bit.png
$im pattern.png -background '#1a1a2e' -flatten -define png:color-type=2 pattern-rgb.png

shrink() { $im "$1" -filter Lanczos -resize 80x80 -depth 8 -define png:color-type=6 "$2"; }
shrink pattern.png pattern.80.png
shrink pattern.jpg pattern-jpg.80.png
shrink ../../../resources/WyndrelLogo-Alternativo.png logo.80.png
