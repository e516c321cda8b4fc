#!/usr/bin/env bash
# Installs the Debian packages Zembrix needs, in two sets:
#   run   building and running the programs, installing them, packaging them
#         (make run, make install, make deb)
#   test  the test tools on top of that (make test installs both sets)
#
#   tools/setup.sh [run] [test]    installs the sets named (both when none is)
#   tools/setup.sh --print SET...  prints the sets' packages, one a line (all: both)
#
# Idempotent: asks apt only for what is missing, and updates its lists at most once.
set -euo pipefail

run_packages=(
    build-essential cmake pkg-config
    libsoxr-dev                          # resampling clips to the track's rate
    libavformat-dev libavcodec-dev libavutil-dev  # linked media other than WAV and AIFF; the logo's decoders
    libswscale-dev                       # the logo shrunk with a Lanczos filter
    tcl8.6-dev tk8.6-dev tkdnd           # the window and drag and drop
    nlohmann-json3-dev                   # the headless tool's --json summary
    dpkg-dev                             # make deb: dependencies of the package (dpkg-shlibdeps)
)

test_packages=(
    clang-14 libclang-rt-14-dev          # fuzzer and sanitizer builds
    libgtest-dev libgmock-dev            # unit and end-to-end tests
    libbenchmark-dev                     # the benchmarks
    libssl-dev                           # SHA-256 in the AAF reader tests
    xvfb                                 # window tests on a private display
    sox man-db                           # tests read written WAV files with sox and render the manual page
    ffmpeg                               # window test screenshots, WAV headers read back, test media (MXF, MP3, AAC)
    lintian desktop-file-utils shared-mime-info  # install test: the package, the desktop entry, the AAF MIME type
)

print=0
if [ "${1:-}" = --print ]; then
    print=1
    shift
fi
sets=("$@")
if [ ${#sets[@]} -eq 0 ]; then
    sets=(run test)
fi

packages=()
for set in "${sets[@]}"; do
    case $set in
        run) packages+=("${run_packages[@]}") ;;
        test) packages+=("${test_packages[@]}") ;;
        all) packages+=("${run_packages[@]}" "${test_packages[@]}") ;;
        *)
            echo "usage: $0 [--print] [run] [test] [all]" >&2
            exit 2
            ;;
    esac
done

if [ "$print" -eq 1 ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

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
