#!/usr/bin/env bash
# What a set of Debian packages brings onto a machine: the dependency closure
# of the packages (Depends and Pre-Depends, recursively, every alternative
# counted), less the packages a base image already has, counted and summed by
# Installed-Size (MB here are 1,024 KiB, as apt's Installed-Size is in KiB).
#
#   tools/package-closure.sh [--base FILE] [--list] run|test|all|PACKAGE...
#
# run, test and all stand for the sets tools/setup.sh installs (all: both).
# --base FILE: the base image's packages, one a line, the name in the second
# tab-separated column when there is one ("apt<TAB>name<TAB>version"), lines
# starting with # ignored; without it nothing is taken off. --list also prints
# each package with its size in KiB. Needs only apt's lists (apt-get update).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
base=
list=0
while [ $# -gt 0 ]; do
    case $1 in
        --base) base=$2; shift 2 ;;
        --list) list=1; shift ;;
        -h | --help) sed -n '2,14s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) break ;;
    esac
done
if [ $# -eq 0 ]; then
    echo "usage: $0 [--base FILE] [--list] run|test|all|PACKAGE..." >&2
    exit 2
fi

packages=()
for arg in "$@"; do
    case $arg in
        run | test | all) mapfile -t -O ${#packages[@]} packages < <(bash "$here/setup.sh" --print "$arg") ;;
        *) packages+=("$arg") ;;
    esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Real packages only: apt-cache prints virtual ones as <name>, and dependency
# lines indented.
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "${packages[@]}" |
    grep -v -e '^ ' -e '^<' | sed 's/:amd64$//' | sort -u > "$work/closure"

if [ -n "$base" ]; then
    grep -v '^#' "$base" | awk -F'\t' '{ print (NF > 1 ? $2 : $1) }' | sed 's/:amd64$//' |
        sort -u > "$work/base"
else
    : > "$work/base"
fi
comm -23 "$work/closure" "$work/base" > "$work/added"

# Installed-Size (KiB) of each package's first record, the candidate's.
: > "$work/sizes"
if [ -s "$work/added" ]; then
    xargs apt-cache show --no-all-versions < "$work/added" |
        awk '/^Package:/ { name = $2 } /^Installed-Size:/ { print name "\t" $2 }' |
        sort -u -k1,1 > "$work/sizes"
fi

if [ "$list" -eq 1 ]; then
    sort -t$'\t' -k2,2nr "$work/sizes"
fi
awk -F'\t' -v sets="$*" '{ n++; kib += $2 }
    END { printf "%s: %d packages, %.0f MB (%d KiB)\n", sets, n, kib / 1024, kib }' \
    "$work/sizes"
