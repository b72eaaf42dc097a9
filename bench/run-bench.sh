#!/usr/bin/env bash
# Relay benchmarks: the bridge against socat and ncat on loopback, in one run, interleaved.
#   ROUNDS=5 BYTES=1073741824 bench/run-bench.sh
# Prints the median of each figure and, for each pair of relays, the median of the ratios
# taken within each round.
#
# The bridge's relay runs without a window (relay_host: the bridge session alone) and, where
# Xvfb and openbox are installed, as the real main window on a display of its own with a
# window manager, shown with the traffic pane hidden and shown, sent away for the idle count,
# and with the display server stopped for a while in the middle of a transfer. Idle wake-ups are the
# program's context switches per second (all its threads, from /proc) over IDLE_SECONDS.
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${ROUNDS:-3}
BYTES=${BYTES:-1073741824}
FANOUT_BYTES=${FANOUT_BYTES:-$((BYTES / 4))}
# The bridge records at tens of MB/s, socat's hex dump at a few hundred kB/s: each pair moves
# what it can in seconds rather than minutes, and the figures are rates.
LOG_BYTES=${LOG_BYTES:-$((BYTES / 8))}
HEXDUMP_BYTES=${HEXDUMP_BYTES:-$((2 * 1024 * 1024))}
MESSAGES=${MESSAGES:-10000}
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
if command -v Xvfb >/dev/null && command -v openbox >/dev/null; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    if [ -s "$work/display" ]; then
        display=:$(cat "$work/display")
        DISPLAY=$display openbox >/dev/null 2>&1 &
        sleep 1
    fi
fi
[ -n "$display" ] || echo "no Xvfb and openbox: the runs of the window on a display are left out" >&2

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
record() { echo "$1 $2" | tee -a "$results" >&2; }

# bridge SCENARIO [--log | --window MODE]: runs tcpload against the relay without a window, or
# against the real window shown on the display (MODE shown: traffic pane hidden; pane: pane
# shown).
bridge() {
    local scenario=$1 log= window=
    case ${2:-} in
        --log) log=--log ;;
        --window) window=$3 ;;
    esac
    next_ports
    local out="$work/out" folder="$work/host"
    rm -rf "$folder"; mkdir -p "$folder"
    local bytes=$BYTES
    [ -n "$log" ] && bytes=$LOG_BYTES
    local name=bridge${log:+-log}${window:+-window-$window}
    case $scenario in
        upstream) $tcpload upstream --panel-listen $panel --relay $relay --bytes $bytes >"$out" & ;;
        downstream) $tcpload downstream --panel-listen $panel --relay $relay --clients 10 --bytes $FANOUT_BYTES >"$out" & ;;
        latency) $tcpload latency --panel-listen $panel --relay $relay --count $MESSAGES >"$out" & ;;
        flood) $tcpload flood --panel-listen $panel --relay $relay --count $COMMANDS >"$out" & ;;
    esac
    local load=$!
    sleep 0.2
    if [ -n "$window" ]; then
        DISPLAY=$display $host --folder "$folder" --listen-port $relay --panel-port $panel \
            --window "$window" >/dev/null 2>&1 &
    else
        $relay_host --folder "$folder" --listen-port $relay --panel-port $panel $log >/dev/null 2>&1 &
    fi
    local bridge_pid=$!
    wait $load
    local peak
    peak=$(awk '/VmHWM/ {print $2}' /proc/$bridge_pid/status)
    kill $bridge_pid 2>/dev/null || true
    wait $bridge_pid 2>/dev/null || true
    local line; line=$(cat "$out")
    case $scenario in
        upstream) record "$name-upstream-MBps" "$(field MBps "$line")"
                  record "$name-peak-MiB" "$((peak / 1024))" ;;
        downstream) record "$name-downstream-MBps" "$(field MBps "$line")" ;;
        latency) record "$name-latency-median-us" "$(field median_us "$line")"
                 record "$name-latency-p99-us" "$(field p99_us "$line")" ;;
        flood) record "$name-command-behind-flood-median-ms" "$(field median_ms "$line")"
               record "$name-command-behind-flood-p99-ms" "$(field p99_ms "$line")" ;;
    esac
}

# Bytes the panel's side of the relay received so far: the kernel's count for tcpload's
# accepted connection on port PANEL.
panel_received() {
    ss -Htin "( sport = :$1 )" 2>/dev/null | sed -n 's/.*bytes_received:\([0-9]*\).*/\1/p' | head -n 1
}

# display_stall MODE: the window shown (pane hidden or shown) relays upstream; after a second
# the X server is stopped for STALL_SECONDS. Records the relay's rate during the stop as a share
# of its rate in the second before.
display_stall() {
    local mode=$1
    next_ports
    local folder="$work/host"
    rm -rf "$folder"; mkdir -p "$folder"
    $tcpload upstream --panel-listen $panel --relay $relay --bytes $((BYTES * 64)) >/dev/null &
    local load=$!
    sleep 0.2
    DISPLAY=$display $host --folder "$folder" --listen-port $relay --panel-port $panel \
        --window "$mode" >/dev/null 2>&1 &
    local bridge_pid=$!
    for _ in $(seq 200); do [ "$(panel_received $panel)" -gt 0 ] 2>/dev/null && break; sleep 0.05; done
    local start before during
    start=$(panel_received $panel); sleep 1; before=$(panel_received $panel)
    kill -STOP "$xvfb"
    sleep "$STALL_SECONDS"
    during=$(panel_received $panel)
    kill -CONT "$xvfb"
    record "display-stopped-$mode-MBps" \
        "$(awk -v b="$before" -v d="$during" -v s="$STALL_SECONDS" 'BEGIN {printf "%.0f", (d - b) / s / 1e6}')"
    record "display-running-$mode-MBps" \
        "$(awk -v a="$start" -v b="$before" 'BEGIN {printf "%.0f", (b - a) / 1e6}')"
    kill $load $bridge_pid 2>/dev/null || true
    wait $load $bridge_pid 2>/dev/null || true
}

# socat SCENARIO [hexdump]: the same through socat -b 65536 (with -x -v to a file).
socat_relay() {
    local scenario=$1 dump=${2:-}
    next_ports
    local out="$work/out" bytes=$BYTES
    [ -n "$dump" ] && bytes=$HEXDUMP_BYTES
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
        latency) record "socat-latency-median-us" "$(field median_us "$line")"
                 record "socat-latency-p99-us" "$(field p99_us "$line")" ;;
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
    record "direct-upstream-MBps" "$(field MBps "$($tcpload upstream --panel-listen $panel --relay $panel --bytes $BYTES)")"
    next_ports
    record "direct-latency-median-us" "$(field median_us "$($tcpload latency --panel-listen $panel --relay $panel --count $MESSAGES)")"
}

# last KEY: the value of KEY recorded last in this run.
last() { awk -v k="$1" '$1 == k {v = $2} END {print v}' "$results"; }
# pair NAME A B: records the ratio of the last A to the last B, taken in the same round. The
# machine's pace can change by several times between rounds (an idle processor is slow to
# wake), so a figure is judged against its neighbour and the summary takes the rounds' median.
pair() {
    echo "ratio-$1 $(awk -v a="$(last "$2")" -v b="$(last "$3")" 'BEGIN {printf "%.3f", a / b}')" >>"$results"
}

for round in $(seq "$ROUNDS"); do
    echo "round $round of $ROUNDS" >&2
    bridge upstream; socat_relay upstream
    pair upstream bridge-upstream-MBps socat-upstream-MBps
    bridge downstream; ncat_broker
    pair downstream bridge-downstream-MBps ncat-broker-downstream-MBps
    bridge latency; socat_relay latency
    bridge flood
    pair latency-median bridge-latency-median-us socat-latency-median-us
    pair latency-p99 bridge-latency-p99-us socat-latency-p99-us
    bridge upstream --log; socat_relay upstream hexdump
    pair recording bridge-log-upstream-MBps socat-hexdump-upstream-MBps
    pair recording-cost bridge-log-upstream-MBps bridge-upstream-MBps
    direct
    pair upstream-direct bridge-upstream-MBps direct-upstream-MBps
    pair latency-direct bridge-latency-median-us direct-latency-median-us
    if [ -n "$display" ]; then
        bridge latency --window shown; socat_relay latency
        pair window-shown-latency-median bridge-window-shown-latency-median-us socat-latency-median-us
        pair window-shown-latency-p99 bridge-window-shown-latency-p99-us socat-latency-p99-us
        bridge latency --window pane
        pair window-pane-latency-median bridge-window-pane-latency-median-us socat-latency-median-us
        pair window-pane-latency-p99 bridge-window-pane-latency-p99-us socat-latency-p99-us
        bridge upstream --window shown; socat_relay upstream
        pair window-shown-upstream bridge-window-shown-upstream-MBps socat-upstream-MBps
        bridge upstream --window pane
        pair window-pane-upstream bridge-window-pane-upstream-MBps socat-upstream-MBps
        display_stall shown
        pair display-stopped-shown display-stopped-shown-MBps display-running-shown-MBps
        display_stall pane
        pair display-stopped-pane display-stopped-pane-MBps display-running-pane-MBps
        idle_closed; idle_open
    fi
done

median() { awk -v k="$1" '$1 == k {print $2}' "$results" | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
ratio() { median "ratio-$1" | awk '{printf "%.2f", $1}'; }

echo
echo "medians over $ROUNDS interleaved rounds ($BYTES bytes upstream, $FANOUT_BYTES bytes to 10 clients,"
echo "$MESSAGES round trips, $LOG_BYTES bytes while recording, $HEXDUMP_BYTES through socat -x -v)"
for key in $(awk '$1 !~ /^ratio-/ {print $1}' "$results" | sort -u); do
    printf '  %-32s %s\n' "$key" "$(median "$key")"
done
echo "ratios (median of the rounds' ratios, each taken within its round)"
echo "  upstream, bridge / socat -b 65536:          $(ratio upstream)"
echo "  upstream, bridge / direct:                  $(ratio upstream-direct)"
echo "  to 10 clients, bridge / ncat --broker:      $(ratio downstream)"
echo "  latency median, bridge / socat:             $(ratio latency-median)"
echo "  latency p99, bridge / socat:                $(ratio latency-p99)"
echo "  latency median, bridge / direct:            $(ratio latency-direct)"
echo "  recording, bridge / socat -x -v:            $(ratio recording)"
echo "  recording / not recording (bridge):         $(ratio recording-cost)"
echo "  peak memory (MiB, goal <= 40):              $(median bridge-peak-MiB)"
echo "  command behind a flood, median / p99 (ms):  $(median bridge-command-behind-flood-median-ms) / $(median bridge-command-behind-flood-p99-ms)"
[ -n "$display" ] || exit 0
echo "the window shown on a display (Xvfb + openbox)"
echo "  upstream, pane hidden / socat -b 65536:     $(ratio window-shown-upstream)"
echo "  upstream, pane shown / socat -b 65536:      $(ratio window-pane-upstream)"
echo "  latency median, pane hidden / socat:        $(ratio window-shown-latency-median)"
echo "  latency p99, pane hidden / socat:           $(ratio window-shown-latency-p99)"
echo "  latency median, pane shown / socat:         $(ratio window-pane-latency-median)"
echo "  latency p99, pane shown / socat:            $(ratio window-pane-latency-p99)"
echo "  rate with the display stopped / running, pane hidden (>= 0.9): $(ratio display-stopped-shown)"
echo "  rate with the display stopped / running, pane shown (>= 0.9):  $(ratio display-stopped-pane)"
echo "  idle wake-ups/s, closed, window shown (<= 1): $(median idle-closed-shown-wakeups-per-s)"
echo "  idle wake-ups/s, closed, minimized (<= 1):  $(median idle-closed-minimized-wakeups-per-s)"
echo "  idle wake-ups/s, open, client, away (<= 1): $(median idle-open-hidden-wakeups-per-s)"
