#!/usr/bin/env bash
# Speed and memory of panel-sim --replay and corvantis-pcap on recorded logs: a log of each
# size and kind is recorded with the program's own writer, replayed against a client that says
# what it holds, and exported; each line gives MB of log per second, the time and the peak
# resident memory of the tool's process.
#   SIZES="64 1024" KINDS="small large" bench/log-bench.sh
# The logs are written to $LOG_BENCH_DIR (default: a temporary folder on /tmp), one at a time.
set -euo pipefail
cd "$(dirname "$0")/.."

SIZES=${SIZES:-"64 1024"}
KINDS=${KINDS:-"small large"}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCORVANTIS_BENCH=ON >/dev/null
cmake --build build-bench --parallel 2 --target log_bench panel-sim corvantis-pcap >/dev/null
work=$(mktemp -d "${LOG_BENCH_DIR:-/tmp}/log-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

for kind in $KINDS; do
    for size in $SIZES; do
        echo "== $size MiB, $kind blocks"
        rm -rf "${work:?}"/*
        build-bench/bench/log_bench build-bench/tools/panel-sim/panel-sim \
            build-bench/dist/corvantis-pcap "$work" "$size" "$kind"
    done
done
