#!/usr/bin/env bash
# Runs one fuzzer (the reader's aaf_fuzz or the stages' stages_fuzz):
#   run.sh <fuzzer binary> <seconds>
# Seeds: the real exports (when present) and small generated files. Each
# fuzzer's growing corpus lives beside the binary and is kept between runs.
# Fails when the fuzzer finds a crash, a leak, a timeout, an allocation beyond
# its memory limits or a sanitizer report.
set -euo pipefail

binary=${1:?usage: run.sh <aaf_fuzz binary> <seconds>}
seconds=${2:?usage: run.sh <aaf_fuzz binary> <seconds>}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$(dirname "$binary")" && pwd)
name=$(basename "$binary")
binary=$build/$name
real=${ZEMBRIX_CORPUS:-$here/../../../shared/corpus/real}

seeds=$build/seeds
work=$build/corpus-$name
findings=$build/findings-$name
rm -rf "$findings"
mkdir -p "$seeds" "$work" "$findings"

"$build/aaf_fuzz_seeds" "$seeds"
if [ -d "$real" ]; then
    cp -u "$real"/*.aaf "$seeds"/ 2>/dev/null || true
else
    echo "real corpus not found at $real; fuzzing from generated seeds only"
fi

jobs=${FUZZ_JOBS:-1}
echo "$name: fuzzing for ${seconds}s with $jobs job(s); corpus $work"
set +e
if [ "$jobs" -gt 1 ]; then
    (cd "$findings" && "$binary" -max_total_time="$seconds" -max_len=1048576 -timeout=10 \
        -rss_limit_mb=2048 -malloc_limit_mb=1024 -print_final_stats=1 \
        -jobs="$jobs" -workers="$jobs" -artifact_prefix="$findings/" "$work" "$seeds")
else
    "$binary" -max_total_time="$seconds" -max_len=1048576 -timeout=10 \
        -rss_limit_mb=2048 -malloc_limit_mb=1024 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" "$seeds"
fi
status=$?
set -e
if [ $status -ne 0 ] || ls "$findings"/crash-* "$findings"/leak-* "$findings"/timeout-* "$findings"/oom-* >/dev/null 2>&1; then
    echo "$name found a problem (exit $status); inputs in $findings" >&2
    exit 1
fi
echo "$name: fuzzing finished clean"
