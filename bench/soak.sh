#!/usr/bin/env bash
# Soak run: the real window relaying for a long time while 20 local clients come and go,
# the panel resets its link every 5 minutes (the host reopens the bridge) and the traffic
# log records everything. Prints the bridge's memory growth per hour (least-squares fit of
# RSS samples) and its descriptor count at the start and the end.
#   bench/soak.sh [seconds]        default 1200 (20 minutes)
# Environment: SAMPLE_EVERY (seconds, default 10), RESET_EVERY (seconds, default 300),
# CLIENTS (default 20), KEEP=1 keeps the work folder.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_TO_RUN=${1:-1200}
SAMPLE_EVERY=${SAMPLE_EVERY:-10}
RESET_EVERY=${RESET_EVERY:-300}
CLIENTS=${CLIENTS:-20}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCORVANTIS_BENCH=ON >/dev/null
cmake --build build-bench --parallel 2 --target bridge_host soak_driver >/dev/null
host=build-bench/tests/bridge_host
driver=build-bench/bench/soak_driver

work=$(mktemp -d)
cleanup() {
    kill $(jobs -p) 2>/dev/null || true
    wait 2>/dev/null || true
    if [ "${KEEP:-0}" = 1 ]; then echo "work folder: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A free port for the bridge: one no socket is bound to now.
relay=$((20000 + RANDOM % 20000))
while ss -Htan "sport = :$relay" | grep -q .; do relay=$((relay + 1)); done

mkdir -p "$work/host"
"$driver" --relay "$relay" --seconds "$SECONDS_TO_RUN" --clients "$CLIENTS" \
    --reset-every "$RESET_EVERY" >"$work/driver.out" &
driver_pid=$!
for _ in $(seq 100); do grep -q '^panel ' "$work/driver.out" && break; sleep 0.1; done
panel=$(sed -n 's/^panel //p' "$work/driver.out")
[ -n "$panel" ] || { echo "soak_driver did not start" >&2; exit 1; }

"$host" --folder "$work/host" --listen-port "$relay" --panel-port "$panel" --log --reopen \
    >"$work/host.out" 2>"$work/host.err" &
host_pid=$!

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$host_pid/status"; }
fds() { ls "/proc/$host_pid/fd" | wc -l; }

# Let the bridge open and the clients arrive before the first sample.
sleep 5
start=$(date +%s)
fds_start=$(fds)
: >"$work/samples"
fds_loaded=$fds_start
while kill -0 "$driver_pid" 2>/dev/null && kill -0 "$host_pid" 2>/dev/null; do
    echo "$(($(date +%s) - start)) $(rss_kib)" >>"$work/samples"
    fds_loaded=$(fds)
    sleep "$SAMPLE_EVERY"
done
kill -0 "$host_pid" 2>/dev/null || { echo "bridge_host died:" >&2; tail "$work/host.err" >&2; exit 1; }
wait "$driver_pid" || true
totals=$(sed -n 's/^totals //p' "$work/driver.out")
sleep 2
fds_idle=$(fds)
log_bytes=$(du -cb "$work/host/Log" | tail -1 | cut -f1)

echo "soak: $(($(date +%s) - start)) s, $CLIENTS clients, panel reset every $RESET_EVERY s"
echo "driver: $totals"
echo "bridge reopened: $(grep -c connected "$work/host.out") times; traffic log: $log_bytes bytes"
echo "descriptors under load: start $fds_start, end $fds_loaded; after the load left: $fds_idle"
# fit FIRST_SECOND LABEL: least-squares growth of the samples from FIRST_SECOND on.
fit() {
    awk -v from="$1" -v label="$2" '$1 >= from {
           n++; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2 }
         END {
           if (n < 2) { print label ": too few samples"; exit }
           slope = (n * sxy - sx * sy) / (n * sxx - sx * sx)
           printf "RSS growth %s: %.1f KiB per hour (%d samples)\n", label, slope * 3600, n
         }' "$work/samples"
}
awk '{ if (NR == 1) first = $2; last = $2; if ($2 > peak) peak = $2 }
     END { printf "RSS: first %d KiB, last %d KiB, peak %d KiB\n", first, last, peak }' \
    "$work/samples"
fit 0 "over the whole run"
# The monitor pane fills its fixed budget in the first minutes; what follows is the trend.
fit $((SECONDS_TO_RUN / 2)) "over the second half"
