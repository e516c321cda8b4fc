#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the window need.
# Idempotent: asks apt only for what is missing, and updates its lists at most once.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    clang-14 libclang-rt-14-dev          # fuzzer and sanitizer builds
    libgtest-dev libgmock-dev libbenchmark-dev
    libssl-dev                           # SHA-256 in the AAF reader tests
    libsoxr-dev                          # resampling clips to the track's rate
    libavformat-dev libavcodec-dev libavutil-dev  # linked media other than WAV and AIFF
    tcl8.6-dev tk8.6-dev tkdnd           # the window and drag and drop
    cimg-dev libpng-dev libjpeg-dev      # logo loading and Lanczos scaling
    xvfb xauth x11-apps                  # window tests on a private display
    dpkg-dev                             # make deb: dependencies of the package (dpkg-shlibdeps)
    nlohmann-json3-dev                   # the headless tool's --json summary
    sox man-db                           # tests read written WAV files with sox and render the manual page
    ffmpeg                               # window test screenshots, WAV headers read back, test media (MXF, MP3, AAC)
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
