#!/usr/bin/env bash
# Relay benchmarks: the bridge against socat and ncat on loopback, in one run, interleaved.
#   ROUNDS=5 BYTES=1073741824 bench/run-bench.sh
# Prints the median of each figure and its ratio to the reference relays.
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${ROUNDS:-3}
BYTES=${BYTES:-1073741824}
FANOUT_BYTES=${FANOUT_BYTES:-$((BYTES / 4))}
# socat's hex dump runs at a few MB/s, so the recording pair moves less.
LOG_BYTES=${LOG_BYTES:-$((BYTES / 8))}
MESSAGES=${MESSAGES:-10000}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCORVANTIS_BENCH=ON >/dev/null
cmake --build build-bench --parallel 2 --target tcpload bridge_host >/dev/null
tcpload=build-bench/bench/tcpload
host=build-bench/tests/bridge_host
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
results="$work/results"
: >"$results"

port=$((20000 + RANDOM % 20000))
next_ports() { port=$((port + 2)); panel=$port; relay=$((port + 1)); }

# field NAME LINE: the value of NAME=... in a tcpload output line
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
record() { echo "$1 $2" | tee -a "$results" >&2; }

# bridge SCENARIO [--log]: runs tcpload against the real window relaying.
bridge() {
    local scenario=$1 log=${2:-}
    next_ports
    local out="$work/out" folder="$work/host"
    rm -rf "$folder"; mkdir -p "$folder"
    local bytes=$BYTES
    [ -n "$log" ] && bytes=$LOG_BYTES
    case $scenario in
        upstream) $tcpload upstream --panel-listen $panel --relay $relay --bytes $bytes >"$out" & ;;
        downstream) $tcpload downstream --panel-listen $panel --relay $relay --clients 10 --bytes $FANOUT_BYTES >"$out" & ;;
        latency) $tcpload latency --panel-listen $panel --relay $relay --count $MESSAGES >"$out" & ;;
    esac
    local load=$!
    sleep 0.2
    $host --folder "$folder" --listen-port $relay --panel-port $panel $log >/dev/null 2>&1 &
    local bridge_pid=$!
    wait $load
    local peak
    peak=$(awk '/VmHWM/ {print $2}' /proc/$bridge_pid/status)
    kill $bridge_pid 2>/dev/null || true
    wait $bridge_pid 2>/dev/null || true
    local line; line=$(cat "$out")
    case $scenario in
        upstream) record "bridge${log:+-log}-upstream-MBps" "$(field MBps "$line")"
                  record "bridge${log:+-log}-peak-MiB" "$((peak / 1024))" ;;
        downstream) record "bridge-downstream-MBps" "$(field MBps "$line")" ;;
        latency) record "bridge-latency-median-us" "$(field median_us "$line")"
                 record "bridge-latency-p99-us" "$(field p99_us "$line")" ;;
    esac
}

# socat SCENARIO [hexdump]: the same through socat -b 65536 (with -x -v to a file).
socat_relay() {
    local scenario=$1 dump=${2:-}
    next_ports
    local out="$work/out" bytes=$BYTES
    [ -n "$dump" ] && bytes=$LOG_BYTES
    case $scenario in
        upstream) $tcpload upstream --panel-listen $panel --relay $relay --bytes $bytes >"$out" & ;;
        latency) $tcpload latency --panel-listen $panel --relay $relay --count $MESSAGES >"$out" & ;;
    esac
    local load=$!
    if [ -n "$dump" ]; then
        socat -x -v TCP-LISTEN:$relay,reuseaddr TCP:127.0.0.1:$panel 2>"$work/dump.txt" &
    else
        socat -b 65536 TCP-LISTEN:$relay,reuseaddr TCP:127.0.0.1:$panel &
    fi
    local relay_pid=$!
    wait $load
    kill $relay_pid 2>/dev/null || true
    wait $relay_pid 2>/dev/null || true
    local line; line=$(cat "$out")
    case $scenario in
        upstream) record "socat${dump:+-hexdump}-upstream-MBps" "$(field MBps "$line")" ;;
        latency) record "socat-latency-median-us" "$(field median_us "$line")" ;;
    esac
}

ncat_broker() {
    next_ports
    ncat --broker -l 127.0.0.1 $relay &
    local broker=$!
    sleep 0.2
    local line
    line=$($tcpload downstream --panel-connect $relay --relay $relay --clients 10 --bytes $FANOUT_BYTES)
    kill $broker 2>/dev/null || true
    wait $broker 2>/dev/null || true
    record "ncat-broker-downstream-MBps" "$(field MBps "$line")"
}

direct() {
    next_ports
    record "direct-upstream-MBps" "$(field MBps "$($tcpload upstream --panel-listen $panel --relay $panel --bytes $BYTES)")"
    next_ports
    record "direct-latency-median-us" "$(field median_us "$($tcpload latency --panel-listen $panel --relay $panel --count $MESSAGES)")"
}

for round in $(seq "$ROUNDS"); do
    echo "round $round of $ROUNDS" >&2
    bridge upstream; socat_relay upstream
    bridge downstream; ncat_broker
    bridge latency; socat_relay latency
    bridge upstream --log; socat_relay upstream hexdump
    direct
done

median() { awk -v k="$1" '$1 == k {print $2}' "$results" | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$(median "$1")" -v b="$(median "$2")" 'BEGIN {printf "%.2f", a / b}'; }

echo
echo "medians over $ROUNDS interleaved rounds ($BYTES bytes upstream, $FANOUT_BYTES bytes to 10 clients,"
echo "$MESSAGES round trips, $LOG_BYTES bytes while recording)"
for key in $(awk '{print $1}' "$results" | sort -u); do
    printf '  %-32s %s\n' "$key" "$(median "$key")"
done
echo "ratios"
echo "  upstream, bridge / socat -b 65536:          $(ratio bridge-upstream-MBps socat-upstream-MBps)"
echo "  upstream, bridge / direct:                  $(ratio bridge-upstream-MBps direct-upstream-MBps)"
echo "  to 10 clients, bridge / ncat --broker:      $(ratio bridge-downstream-MBps ncat-broker-downstream-MBps)"
echo "  latency median, bridge / socat:             $(ratio bridge-latency-median-us socat-latency-median-us)"
echo "  latency median, bridge / direct:            $(ratio bridge-latency-median-us direct-latency-median-us)"
echo "  recording, bridge / socat -x -v:            $(ratio bridge-log-upstream-MBps socat-hexdump-upstream-MBps)"
echo "  recording / not recording (bridge):         $(ratio bridge-log-upstream-MBps bridge-upstream-MBps)"
