#!/usr/bin/env bash
# Relay benchmarks: the bridge against socat and ncat on loopback, in one run, interleaved.
#   ROUNDS=5 BYTES=1073741824 bench/run-bench.sh [--cores LIST]
# Prints the median of each figure with its range over the rounds and, for each pair of relays,
# the median and range of the ratios taken within each round.
#
# Each round runs its legs twice: pinned, with every process of a leg (the load, the relay, the
# X server and its window manager) on the cores LIST names (taskset -c; 0,1 by default on a
# machine with more than two, where the load, the display and the bridge then share two cores
# as on many users' machines), and unpinned. --cores "" runs them unpinned only. The idle and
# display-stop legs run unpinned only. A relay's CPU is its processes' user and system time
# from the moment it listens to the end of the transfer, per MiB relayed.
#
# The bridge's relay runs without a window (relay_host: the bridge session alone) and, where
# Xvfb and openbox are installed, as the real main window on a display of its own with a
# window manager, shown with the traffic pane hidden and shown, sent away for the idle count,
# and with the display server stopped for a while in the middle of a transfer. Idle wake-ups are the
# program's context switches per second (all its threads, from /proc) over IDLE_SECONDS.
set -euo pipefail
cd "$(dirname "$0")/.."

CORES=
[ "$(nproc)" -gt 2 ] && CORES=0,1
while [ $# -gt 0 ]; do
    case $1 in
        --cores) CORES=$2; shift 2 ;;
        *) echo "usage: $0 [--cores LIST]" >&2; exit 2 ;;
    esac
done

ROUNDS=${ROUNDS:-3}
BYTES=${BYTES:-1073741824}
FANOUT_BYTES=${FANOUT_BYTES:-$((BYTES / 4))}
# The bridge records at tens of MB/s, socat's hex dump at a few hundred kB/s: each pair moves
# what it can in seconds rather than minutes, and the figures are rates.
LOG_BYTES=${LOG_BYTES:-$((BYTES / 8))}
HEXDUMP_BYTES=${HEXDUMP_BYTES:-$((2 * 1024 * 1024))}
MESSAGES=${MESSAGES:-10000}
# Round trips of 1 and 100 bytes.
SIZES=${SIZES:-"1 100"}
# Commands sent behind one client's flood to a panel that reads 1 MB/s.
COMMANDS=${COMMANDS:-50}
IDLE_SECONDS=${IDLE_SECONDS:-10}
# The display server is stopped for STALL_SECONDS after the relay has run for a second.
STALL_SECONDS=${STALL_SECONDS:-4}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCORVANTIS_BENCH=ON >/dev/null
cmake --build build-bench --parallel 2 --target tcpload relay_host bridge_host corvantis >/dev/null
tcpload=build-bench/bench/tcpload
relay_host=build-bench/bench/relay_host
host=build-bench/tests/bridge_host
program_dist=build-bench/dist
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
results="$work/results"
: >"$results"

# A display of our own (the X server picks a free number) with a window manager on it.
display=
openbox_pid=
if command -v Xvfb >/dev/null && command -v openbox >/dev/null; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    if [ -s "$work/display" ]; then
        display=:$(cat "$work/display")
        DISPLAY=$display openbox >/dev/null 2>&1 &
        openbox_pid=$!
        sleep 1
    fi
fi
[ -n "$display" ] || echo "no Xvfb and openbox: the runs of the window on a display are left out" >&2

# The mode of the legs that run now: "pinned" (every process on $CORES) or "unpinned". Each
# figure is recorded under its mode.
mode=unpinned
pin=()
all_cores=0-$(($(nproc) - 1))
set_mode() {
    mode=$1
    local cores=$all_cores
    pin=()
    if [ "$mode" = pinned ]; then
        cores=$CORES
        pin=(taskset -c "$CORES")
    fi
    if [ -n "$display" ]; then
        taskset -a -p -c "$cores" "$xvfb" >/dev/null
        [ -z "$openbox_pid" ] || taskset -a -p -c "$cores" "$openbox_pid" >/dev/null
    fi
}

port=$((20000 + RANDOM % 20000))
# Others may use the machine's ports: skip a pair of which either is taken.
next_ports() {
    while :; do
        port=$((port + 2)); panel=$port; relay=$((port + 1))
        ss -Htan "( sport = :$panel or sport = :$relay )" 2>/dev/null | grep -q . || break
    done
}

# field NAME LINE: the value of NAME=... in a tcpload output line
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
record() { echo "$mode:$1 $2" | tee -a "$results" >&2; }

# CPU milliseconds (user and system) process PID and the children it runs (the traffic log's
# writer, say) have used so far.
cpu_ms() {
    local children
    children=$(cat /proc/"$1"/task/*/children 2>/dev/null || true)
    for process in $1 $children; do cat "/proc/$process/stat" 2>/dev/null || true; done |
        awk -v t="$(getconf CLK_TCK)" '{n += $14 + $15} END {printf "%d", n * 1000 / t}'
}
# Waits until something listens on PORT, for at most ten seconds.
wait_listening() {
    for _ in $(seq 1000); do
        ss -Hltn "( sport = :$1 )" 2>/dev/null | grep -q . && return 0
        sleep 0.01
    done
}
per_mib() { awk -v ms="$1" -v b="$2" 'BEGIN {printf "%.3f", ms / (b / 1048576)}'; }

# bridge SCENARIO [--log] [--window MODE] [--size S]: runs tcpload against the relay without a
# window, or against the real window shown on the display (MODE shown: traffic pane hidden;
# pane: pane shown); --size is the size of a round trip's message.
bridge() {
    local scenario=$1 log= window= size=32
    shift
    while [ $# -gt 0 ]; do
        case $1 in
            --log) log=--log; shift ;;
            --window) window=$2; shift 2 ;;
            --size) size=$2; shift 2 ;;
        esac
    done
    next_ports
    local out="$work/out" folder="$work/host"
    rm -rf "$folder"; mkdir -p "$folder"
    local bytes=$BYTES
    [ -n "$log" ] && bytes=$LOG_BYTES
    local name=bridge${window:+-window-$window}${log:+-log}
    case $scenario in
        upstream) "${pin[@]}" $tcpload upstream --panel-listen $panel --relay $relay --bytes $bytes >"$out" & ;;
        downstream) "${pin[@]}" $tcpload downstream --panel-listen $panel --relay $relay --clients 10 --bytes $FANOUT_BYTES >"$out" & ;;
        latency) "${pin[@]}" $tcpload latency --panel-listen $panel --relay $relay --count $MESSAGES --size $size >"$out" & ;;
        flood) "${pin[@]}" $tcpload flood --panel-listen $panel --relay $relay --count $COMMANDS >"$out" & ;;
    esac
    local load=$!
    sleep 0.2
    if [ -n "$window" ]; then
        DISPLAY=$display "${pin[@]}" $host --folder "$folder" --listen-port $relay --panel-port $panel \
            --window "$window" $log >/dev/null 2>&1 &
    else
        "${pin[@]}" $relay_host --folder "$folder" --listen-port $relay --panel-port $panel $log >/dev/null 2>&1 &
    fi
    local bridge_pid=$!
    wait_listening $relay
    local cpu_before
    cpu_before=$(cpu_ms $bridge_pid)
    wait $load
    local peak cpu
    peak=$(awk '/VmHWM/ {print $2}' /proc/$bridge_pid/status)
    cpu=$(($(cpu_ms $bridge_pid) - cpu_before))
    kill $bridge_pid 2>/dev/null || true
    wait $bridge_pid 2>/dev/null || true
    local line; line=$(cat "$out")
    case $scenario in
        upstream) record "$name-upstream-MBps" "$(field MBps "$line")"
                  record "$name-upstream-cpu-ms-per-MiB" "$(per_mib "$cpu" "$bytes")"
                  record "$name-peak-MiB" "$((peak / 1024))" ;;
        downstream) record "$name-downstream-MBps" "$(field MBps "$line")" ;;
        latency) record "$name-latency-$size-median-us" "$(field median_us "$line")"
                 record "$name-latency-$size-p99-us" "$(field p99_us "$line")" ;;
        flood) record "$name-command-behind-flood-median-ms" "$(field median_ms "$line")"
               record "$name-command-behind-flood-p99-ms" "$(field p99_ms "$line")" ;;
    esac
}

# Bytes the panel's side of the relay received so far: the kernel's count for tcpload's
# accepted connection on port PANEL.
panel_received() {
    ss -Htin "( sport = :$1 )" 2>/dev/null | sed -n 's/.*bytes_received:\([0-9]*\).*/\1/p' | head -n 1
}

# display_stall WINDOW: the window shown (pane hidden or shown) relays upstream; after a second
# the X server is stopped for STALL_SECONDS. Records the relay's rate during the stop as a share
# of its rate in the second before.
display_stall() {
    local window=$1
    next_ports
    local folder="$work/host"
    rm -rf "$folder"; mkdir -p "$folder"
    $tcpload upstream --panel-listen $panel --relay $relay --bytes $((BYTES * 64)) >/dev/null &
    local load=$!
    sleep 0.2
    DISPLAY=$display $host --folder "$folder" --listen-port $relay --panel-port $panel \
        --window "$window" >/dev/null 2>&1 &
    local bridge_pid=$!
    for _ in $(seq 200); do [ "$(panel_received $panel)" -gt 0 ] 2>/dev/null && break; sleep 0.05; done
    local start before during
    start=$(panel_received $panel); sleep 1; before=$(panel_received $panel)
    kill -STOP "$xvfb"
    sleep "$STALL_SECONDS"
    during=$(panel_received $panel)
    kill -CONT "$xvfb"
    record "display-stopped-$window-MBps" \
        "$(awk -v b="$before" -v d="$during" -v s="$STALL_SECONDS" 'BEGIN {printf "%.0f", (d - b) / s / 1e6}')"
    record "display-running-$window-MBps" \
        "$(awk -v a="$start" -v b="$before" 'BEGIN {printf "%.0f", (b - a) / 1e6}')"
    kill $load $bridge_pid 2>/dev/null || true
    wait $load $bridge_pid 2>/dev/null || true
}

# socat SCENARIO [hexdump | SIZE]: the same through socat -b 65536 (with -x -v to a file), or
# round trips of SIZE bytes.
socat_relay() {
    local scenario=$1 dump= size=32
    case ${2:-} in
        hexdump) dump=hexdump ;;
        "") ;;
        *) size=$2 ;;
    esac
    next_ports
    local out="$work/out" bytes=$BYTES
    [ -n "$dump" ] && bytes=$HEXDUMP_BYTES
    case $scenario in
        upstream) "${pin[@]}" $tcpload upstream --panel-listen $panel --relay $relay --bytes $bytes >"$out" & ;;
        latency) "${pin[@]}" $tcpload latency --panel-listen $panel --relay $relay --count $MESSAGES --size $size >"$out" & ;;
    esac
    local load=$!
    # Relaying upstream, socat ends with its one connection, and time says what it used.
    local timed=()
    [ "$scenario" = upstream ] && timed=(/usr/bin/time -f '%U %S' -o "$work/time")
    if [ -n "$dump" ]; then
        "${pin[@]}" "${timed[@]}" socat -x -v TCP-LISTEN:$relay,reuseaddr TCP:127.0.0.1:$panel 2>"$work/dump.txt" &
    else
        "${pin[@]}" "${timed[@]}" socat -b 65536 TCP-LISTEN:$relay,reuseaddr TCP:127.0.0.1:$panel &
    fi
    local relay_pid=$!
    wait $load
    [ "$scenario" = upstream ] || kill $relay_pid 2>/dev/null || true
    wait $relay_pid 2>/dev/null || true
    local line; line=$(cat "$out")
    case $scenario in
        upstream) record "socat${dump:+-hexdump}-upstream-MBps" "$(field MBps "$line")"
                  record "socat${dump:+-hexdump}-upstream-cpu-ms-per-MiB" \
                      "$(per_mib "$(awk 'END {printf "%d", ($1 + $2) * 1000}' "$work/time")" "$bytes")" ;;
        latency) record "socat-latency-$size-median-us" "$(field median_us "$line")"
                 record "socat-latency-$size-p99-us" "$(field p99_us "$line")" ;;
    esac
}

ncat_broker() {
    next_ports
    "${pin[@]}" ncat --broker -l 127.0.0.1 $relay &
    local broker=$!
    sleep 0.2
    local line
    line=$("${pin[@]}" $tcpload downstream --panel-connect $relay --relay $relay --clients 10 --bytes $FANOUT_BYTES)
    kill $broker 2>/dev/null || true
    wait $broker 2>/dev/null || true
    record "ncat-broker-downstream-MBps" "$(field MBps "$line")"
}

# Context switches of each thread of process PID so far, one "TID COUNT" line per thread.
switches() {
    for status in /proc/"$1"/task/*/status; do
        awk '/^Pid:/ {tid = $2} /^(non)?voluntary_ctxt_switches/ {n += $2} END {print tid, n + 0}' \
            "$status" 2>/dev/null || true
    done
}

# wakeups NAME PID: records PID's context switches per second over IDLE_SECONDS. A thread
# that ends meanwhile takes its count with it, so each thread counts from its first sample.
wakeups() {
    local before="$work/switches-before"
    switches "$2" >"$before"
    sleep "$IDLE_SECONDS"
    record "$1" "$(switches "$2" | awk -v s="$IDLE_SECONDS" 'NR == FNR {seen[$1] = $2; next}
        {n += $2 - ($1 in seen ? seen[$1] : 0)} END {printf "%.1f", n / s}' "$before" -)"
}

# The program itself as a person starts it, bridge closed: its window shown and left alone
# (the focused edit's caret blinks for the first ten seconds, as on GTK desktops), then
# minimized as a person would with the window manager.
idle_closed() {
    local folder="$work/program"
    rm -rf "$folder"; cp -r "$program_dist" "$folder"
    DISPLAY=$display "$folder/corvantis" >/dev/null 2>&1 &
    local pid=$!
    sleep 12
    wakeups idle-closed-shown-wakeups-per-s $pid
    if command -v xdotool >/dev/null; then
        for window in $(DISPLAY=$display xdotool search --pid $pid --name Corvantis); do
            DISPLAY=$display xdotool windowminimize "$window" >/dev/null 2>&1 || true
        done
        sleep 1
        wakeups idle-closed-minimized-wakeups-per-s $pid
    fi
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
}

# The bridge open with one client connected and no traffic, its window sent away.
idle_open() {
    next_ports
    local folder="$work/host"
    rm -rf "$folder"; mkdir -p "$folder"
    $tcpload hold --panel-listen $panel --relay $relay --seconds $((IDLE_SECONDS + 5)) >/dev/null &
    local load=$!
    sleep 0.2
    DISPLAY=$display $host --folder "$folder" --listen-port $relay --panel-port $panel \
        --window hidden >/dev/null 2>&1 &
    local pid=$!
    sleep 3
    wakeups idle-open-hidden-wakeups-per-s $pid
    wait $load
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
}

direct() {
    next_ports
    record "direct-upstream-MBps" "$(field MBps "$("${pin[@]}" $tcpload upstream --panel-listen $panel --relay $panel --bytes $BYTES)")"
    next_ports
    record "direct-latency-median-us" "$(field median_us "$("${pin[@]}" $tcpload latency --panel-listen $panel --relay $panel --count $MESSAGES)")"
}

# last KEY: the value of KEY recorded last in this run, in the current mode.
last() { awk -v k="$mode:$1" '$1 == k {v = $2} END {print v}' "$results"; }
# pair NAME A B: records the ratio of the last A to the last B, taken in the same round. The
# machine's pace can change by several times between rounds (an idle processor is slow to
# wake), so a figure is judged against its neighbour and the summary takes the rounds' median.
pair() {
    echo "$mode:ratio-$1 $(awk -v a="$(last "$2")" -v b="$(last "$3")" 'BEGIN {printf "%.3f", a / b}')" >>"$results"
}

# The legs whose figures are given pinned and unpinned.
relay_legs() {
    bridge upstream; socat_relay upstream
    pair upstream bridge-upstream-MBps socat-upstream-MBps
    pair upstream-cpu bridge-upstream-cpu-ms-per-MiB socat-upstream-cpu-ms-per-MiB
    bridge downstream; ncat_broker
    pair downstream bridge-downstream-MBps ncat-broker-downstream-MBps
    for size in $SIZES; do
        bridge latency --size "$size"; socat_relay latency "$size"
        pair latency-$size-median bridge-latency-$size-median-us socat-latency-$size-median-us
        pair latency-$size-p99 bridge-latency-$size-p99-us socat-latency-$size-p99-us
    done
    bridge flood
    bridge upstream --log; socat_relay upstream hexdump
    pair recording bridge-log-upstream-MBps socat-hexdump-upstream-MBps
    pair recording-cost bridge-log-upstream-MBps bridge-upstream-MBps
    direct
    pair upstream-direct bridge-upstream-MBps direct-upstream-MBps
    [ -n "$display" ] || return 0
    for size in $SIZES; do
        socat_relay latency "$size"
        for window in shown pane; do
            bridge latency --window $window --size "$size"
            pair window-$window-latency-$size-median bridge-window-$window-latency-$size-median-us socat-latency-$size-median-us
            pair window-$window-latency-$size-p99 bridge-window-$window-latency-$size-p99-us socat-latency-$size-p99-us
        done
    done
    socat_relay upstream
    for window in shown pane; do
        bridge upstream --window $window
        pair window-$window-upstream bridge-window-$window-upstream-MBps socat-upstream-MBps
    done
    bridge upstream --window pane --log
    pair window-pane-recording-cost bridge-window-pane-log-upstream-MBps bridge-window-pane-upstream-MBps
}

# The legs given unpinned only.
other_legs() {
    [ -n "$display" ] || return 0
    display_stall shown
    pair display-stopped-shown display-stopped-shown-MBps display-running-shown-MBps
    display_stall pane
    pair display-stopped-pane display-stopped-pane-MBps display-running-pane-MBps
    idle_closed; idle_open
}

for round in $(seq "$ROUNDS"); do
    echo "round $round of $ROUNDS" >&2
    if [ -n "$CORES" ]; then
        set_mode pinned
        relay_legs
    fi
    set_mode unpinned
    relay_legs
    other_legs
done

# stat KEY: "median (min-max)" of KEY's values over the rounds, or "-" when none was recorded.
stat() {
    awk -v k="$1" '$1 == k {print $2}' "$results" | sort -g | awk '{a[NR] = $1}
        END {
            if (NR == 0) { print "-"; exit }
            m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
            printf "%g (%g-%g)", m, a[1], a[NR]
        }'
}
# row LABEL KEY: the figure pinned and unpinned.
row() {
    if [ -n "$CORES" ]; then
        printf '  %-46s %-24s %s\n' "$1" "$(stat "pinned:$2")" "$(stat "unpinned:$2")"
    else
        printf '  %-46s %s\n' "$1" "$(stat "unpinned:$2")"
    fi
}

echo
echo "medians (min-max) over $ROUNDS interleaved rounds ($BYTES bytes upstream, $FANOUT_BYTES bytes"
echo "to 10 clients, $MESSAGES round trips, $LOG_BYTES bytes while recording, $HEXDUMP_BYTES through"
echo "socat -x -v)"
if [ -n "$CORES" ]; then
    printf '  %-46s %-24s %s\n' "" "pinned to cores $CORES" "unpinned"
fi
for key in $(awk '{sub(/^[a-z]+:/, "", $1)} $1 !~ /^ratio-/ {print $1}' "$results" | sort -u); do
    row "$key" "$key"
done
echo "ratios (median and range of the rounds' ratios, each taken within its round)"
row "upstream, bridge / socat -b 65536 (>= 1.3)" ratio-upstream
row "upstream CPU per MiB, bridge / socat" ratio-upstream-cpu
row "upstream, bridge / direct" ratio-upstream-direct
row "to 10 clients, bridge / ncat --broker" ratio-downstream
for size in $SIZES; do
    row "round trip $size B median, bridge / socat" ratio-latency-$size-median
    row "round trip $size B p99, bridge / socat" ratio-latency-$size-p99
done
row "recording, bridge / socat -x -v" ratio-recording
row "recording / not recording (>= 0.8)" ratio-recording-cost
echo "figures"
row "upstream CPU ms per MiB, bridge (<= 0.35)" bridge-upstream-cpu-ms-per-MiB
row "upstream CPU ms per MiB, socat" socat-upstream-cpu-ms-per-MiB
row "recording CPU ms per MiB (<= 0.8)" bridge-log-upstream-cpu-ms-per-MiB
row "peak memory, relay (MiB)" bridge-peak-MiB
row "command behind a flood, median (ms, <= 250)" bridge-command-behind-flood-median-ms
row "command behind a flood, p99 (ms, <= 500)" bridge-command-behind-flood-p99-ms
[ -n "$display" ] || exit 0
echo "the window shown on a display (Xvfb + openbox)"
row "upstream, pane hidden / socat (>= 1.3)" ratio-window-shown-upstream
row "upstream, pane shown / socat (>= 1.3)" ratio-window-pane-upstream
row "upstream CPU ms per MiB, pane hidden" bridge-window-shown-upstream-cpu-ms-per-MiB
row "upstream CPU ms per MiB, pane shown" bridge-window-pane-upstream-cpu-ms-per-MiB
for size in $SIZES; do
    for window in shown pane; do
        label="pane hidden"; [ $window = pane ] && label="pane shown"
        row "round trip $size B median, $label / socat" ratio-window-$window-latency-$size-median
        row "round trip $size B p99, $label / socat" ratio-window-$window-latency-$size-p99
    done
done
row "recording / not, pane shown (>= 0.8)" ratio-window-pane-recording-cost
row "recording CPU ms per MiB, pane shown" bridge-window-pane-log-upstream-cpu-ms-per-MiB
row "peak memory, pane shown (MiB)" bridge-window-pane-peak-MiB
row "peak memory, pane shown, recording (<= 40)" bridge-window-pane-log-peak-MiB
row "rate display stopped / running, hidden (>= 0.9)" ratio-display-stopped-shown
row "rate display stopped / running, shown (>= 0.9)" ratio-display-stopped-pane
row "idle wake-ups/s, closed, window shown (<= 1)" idle-closed-shown-wakeups-per-s
row "idle wake-ups/s, closed, minimized (<= 1)" idle-closed-minimized-wakeups-per-s
row "idle wake-ups/s, open, client, away (<= 1)" idle-open-hidden-wakeups-per-s
