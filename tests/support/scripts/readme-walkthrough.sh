#!/usr/bin/env bash
# The README's walk-throughs ("Trying the bridge without a panel" and "Record, replay,
# inspect") on a fresh clone of the repository, command for command: ./run.sh builds and
# starts the program, and the simulator, nc, corvantis-pcap and tshark run exactly as the
# README writes them (each command is looked up in the README before it runs). The window's
# steps are typed with its keys. At the end the clone's own folder must hold nothing new
# outside build/.
#
# It runs in a network namespace of its own, where the README's fixed ports are free whatever
# else the machine runs, with an X server and a window manager of its own, on at most six
# processors. Exit status 0: every step as the README says; 77: skipped (the reason on the
# error output); anything else: the step that failed, on the error output.
#
# Usage: tests/support/scripts/readme-walkthrough.sh [REPOSITORY]   (default: this one)
set -euo pipefail

repository=$(realpath "${1:-$(dirname "$0")/../../..}")

skip() {
    echo "readme-walkthrough: skipped: $*" >&2
    exit 77
}
fail() {
    echo "readme-walkthrough: $*" >&2
    exit 1
}

if [ -z "${WALKTHROUGH_NAMESPACE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || skip "a network namespace of its own needs root"
    for tool in unshare taskset ip git Xvfb openbox xdotool nc tshark; do
        command -v "$tool" >/dev/null || skip "needs $tool (tools/install-deps.sh --tests)"
    done
    processors=$(nproc)
    WALKTHROUGH_NAMESPACE=1 exec taskset -c "0-$((processors < 6 ? processors - 1 : 5))" \
        unshare --net -- bash "$0" "$repository"
fi

ip link set lo up
work=$(mktemp -d)
started=()
cleanup() {
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Waits until the condition holds, for at most the given seconds.
await() {
    local seconds=$1
    shift
    for _ in $(seq "$((seconds * 10))"); do
        if "$@"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}
contains() { grep -qF -- "$2" "$1" 2>/dev/null; }

readme="$work/corvantis/README.md"
# Runs a command exactly as the README writes it, in the clone's folder, in the background;
# its output goes to the named file and its process id to $last.
run_as_written() {
    local command=$1 output=$2
    grep -qF -- "$command" "$readme" || fail "the README no longer says: $command"
    (cd "$work/corvantis" && eval "exec $command") >"$work/$output" 2>&1 <"${3:-/dev/null}" &
    last=$!
    started+=("$last")
}

git clone --quiet "$repository" "$work/corvantis"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
started+=($!)
await 30 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
openbox >/dev/null 2>&1 &
started+=($!)
# A container's first start: English, as the README's names of the controls are.
export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES LANGUAGE
# Builds again in a new folder reuse what an earlier run compiled.
export CCACHE_BASEDIR="$work" CMAKE_CXX_COMPILER_LAUNCHER=ccache
command -v ccache >/dev/null || unset CMAKE_CXX_COMPILER_LAUNCHER

# ---- Set-up, and step 1 of "Trying the bridge without a panel".
run_as_written "./run.sh" run.log
program=$last
window=""
program_window() {
    kill -0 "$program" 2>/dev/null || fail "./run.sh ended: $(tail -n 20 "$work/run.log")"
    window=$(xdotool search --name '^Corvantis Rev' 2>/dev/null | head -n 1)
    [ -n "$window" ]
}
await 1800 program_window || fail "./run.sh did not start the program: $(tail -n 20 "$work/run.log")"

keys() { xdotool windowactivate --sync "$window" key --clearmodifiers "$@"; }
press_bridge_button() { keys ctrl+b; }
press_log_button() { keys ctrl+r; }

# ---- Step 2: the simulated panel.
simulator="build/tools/panel-sim/panel-sim --port 20001 --echo"
run_as_written "$simulator" simulator.log
echo_panel=$last
await 30 contains "$work/simulator.log" "Listening on 127.0.0.1:20001" ||
    fail "the simulator does not listen: $(cat "$work/simulator.log")"

# ---- Step 3: the address and port, then the bridge button. Typing starts in the first field.
keys Tab
xdotool type --delay 30 127.0.0.1
keys Tab ctrl+a
xdotool type --delay 30 20001
press_bridge_button
await 30 contains "$work/simulator.log" "0 connected" || fail "the bridge did not reach the simulator"

# ---- Step 4, recorded as step 1 of "Record, replay, inspect" asks.
client="nc 127.0.0.1 10001"
say_hello() {
    local output=$1
    rm -f "$work/client-input"
    mkfifo "$work/client-input"
    run_as_written "$client" "$output" "$work/client-input"
    nc_process=$last
    exec 4>"$work/client-input"
    printf 'hello panel\n' >&4
    await 30 contains "$work/$output" "hello panel" || fail "no echo came back: $(cat "$work/$output")"
}
end_client() {
    kill -INT "$nc_process" 2>/dev/null || true
    wait "$nc_process" 2>/dev/null || true
    exec 4>&-
}

press_log_button
logs="$work/corvantis/build/dist/Log"
await 30 bash -c "compgen -G '$logs/*.csv' >/dev/null" || fail "pressing Log started no log"
say_hello client.log
end_client
log=$(compgen -G "$logs/*.csv" | head -n 1)
records=$'127.0.0.1: 68 65 6C 6C 6F 20 70 61 6E 65 6C 0A \r'
answers=$'RX:68 65 6C 6C 6F 20 70 61 6E 65 6C 0A \r'
await 30 contains "$log" "$answers" || fail "the log lacks the echo: $(cat "$log")"
press_log_button
head -n 2 "$log" | grep -q '^Fecha;Hora;Tipo;Datos' || fail "the log has no column line: $(cat "$log")"
[ "$(grep -cF -- ";;$records" "$log")" -eq 1 ] && [ "$(grep -cF -- ";;$answers" "$log")" -eq 1 ] ||
    fail "the log is not the README's: $(cat "$log")"

# ---- Step 2 of "Record, replay, inspect": the simulator as the panel of the log.
kill -INT "$echo_panel"
wait "$echo_panel" || true
replay="build/tools/panel-sim/panel-sim --port 20001 --replay build/dist/Log/*.csv"
run_as_written "$replay" replay.log
replaying_panel=$last
await 30 contains "$work/replay.log" "Listening on 127.0.0.1:20001" ||
    fail "the replay does not listen: $(cat "$work/replay.log")"
press_bridge_button
await 30 contains "$work/replay.log" "0 connected" || fail "the bridge did not reach the replay"
say_hello replayed-client.log
await 30 bash -c "! kill -0 $replaying_panel 2>/dev/null" || fail "the replay did not end"
replay_status=0
wait "$replaying_panel" || replay_status=$?
end_client
[ "$replay_status" -eq 0 ] &&
    contains "$work/replay.log" "Replay matched the log: 1 client block (12 bytes) received, 1 panel block (12 bytes) sent" ||
    fail "the replay did not match (exit $replay_status): $(cat "$work/replay.log")"

# ---- Step 3: the capture, and tshark following the link.
run_as_written "build/dist/corvantis-pcap -o build/session.pcapng build/dist/Log/*.csv" pcap.log
wait "$last" || fail "corvantis-pcap failed: $(cat "$work/pcap.log")"
run_as_written "tshark -r build/session.pcapng -qz follow,tcp,hex,0" tshark.log
wait "$last" || fail "tshark failed: $(cat "$work/tshark.log")"
for line in "Node 0: 198.51.100.1:49152" "Node 1: 192.0.2.1:10001" \
    "00000000  68 65 6c 6c 6f 20 70 61  6e 65 6c 0a              hello pa nel." \
    $'\t00000000  68 65 6c 6c 6f 20 70 61  6e 65 6c 0a              hello pa nel.'; do
    contains "$work/tshark.log" "$line" || fail "tshark does not show: $line
$(cat "$work/tshark.log")"
done

# ---- The program ends as a session ends it, and the clone's folder holds only build/ anew.
kill -TERM "$program"
wait "$program" || true
written=$(git -C "$work/corvantis" status --porcelain --ignored)
[ "$written" = "!! build/" ] || fail "the walk-throughs wrote into the clone's folder: $written"
echo "readme-walkthrough: every step as the README says"
