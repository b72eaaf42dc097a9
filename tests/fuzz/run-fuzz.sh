#!/usr/bin/env bash
# Builds the fuzzers with clang and libFuzzer (a build of its own, build-fuzz/) and runs them
# side by side:
#   ini-fuzzer       the INI reading, the number reading and the dotted-quad check
#   settings-fuzzer  the window's steps on INI files: settings read and written, language
#                    texts applied, the language dialog's list
#   log-fuzzer       the traffic log reader that panel-sim --replay and corvantis-pcap use
#   tests/fuzz/run-fuzz.sh [seconds]      default 60 seconds each
# Work folder: $FUZZ_WORK_DIR, default build-fuzz/ at the top of the tree. Findings are
# written there as <fuzzer>-crash-*/leak-*/timeout-* files; re-run one with:
#   build-fuzz/build/tests/fuzz/<fuzzer> FILE
set -euo pipefail

seconds="${1:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="${FUZZ_WORK_DIR:-$root/build-fuzz}"

mkdir -p "$work/generated" "$work/generated-log"
CXX=clang++ cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANTIS_FUZZ=ON >/dev/null
fuzzers=(ini-fuzzer settings-fuzzer log-fuzzer)
cmake --build "$work/build" --parallel 2 --target "${fuzzers[@]}" >/dev/null

# Large starting inputs are made here rather than kept in the repository.
generated="$work/generated"
for i in $(seq 0 9999); do printf '[S%d]\nk=%d\n' "$i" "$i"; done >"$generated/ten-thousand-sections.ini"
{
    printf '[Form1]\r\nConecta.Hint="'
    head -c 5000 /dev/zero | tr '\0' 'A'
    printf '"\r\nTop=0x10\r\n'
} >"$generated/long-value.ini"
# Past the readable size, 1280 KiB.
{
    printf '[Form1]\nTop=5\n'
    head -c 1310720 /dev/zero | tr '\0' ';'
} >"$generated/oversize.ini"
# Just under and at 1 MiB: the settings must still fit, and the file must stay readable.
for size in 1048562 1048576; do
    {
        printf '[Form1]\nTop=5\n'
        head -c $((size - 14)) /dev/zero | tr '\0' ';'
    } >"$generated/near-bound-$size.ini"
done
{
    printf '[LangId]\nLanguage='
    head -c 3000 /dev/zero | tr '\0' '\316'
    printf '\n'
} >"$generated/long-invalid-utf8.ini"
# A log with a block longer than a piece and a thousand short records, some of them notes.
{
    printf 'Corvantis Rev. 1.0.1 Fecha:07/03/2024 Hora Inicio:09:05:03\r\nFecha;Hora;Tipo;Datos\r\n'
    printf '07/03/2024;09:05:04;;RX:'
    head -c 70000 /dev/zero | od -An -v -tx1 | tr -d '\n' | tr 'a-f' 'A-F' | sed 's/^ //;s/$/ /'
    printf '\r\n'
    for i in $(seq 0 999); do
        printf '07/03/2024;09:05:%02d;%s;127.0.0.1: %02X \r\n' $((i % 60)) \
            "$([ $((i % 7)) -eq 0 ] && echo Lost)" $((i % 256))
    done
} >"$work/generated-log/long-log.csv"

# Each input is written to a scratch file and one write commits with fsync: keep the
# scratch file in memory where that is possible.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi

# Qt's font and display set-up keeps memory for the life of the process; the suppressions
# name third-party libraries only.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

# Every large input once whole. Fuzzing then caps inputs at 4 KiB, where the large inputs
# still hold three hundred sections or a value twice the readable length: every read scans
# the whole file, and whole 100 KiB inputs would cut the executions a hundredfold.
status=0
for fuzzer in "${fuzzers[@]}"; do
    binary="$work/build/tests/fuzz/$fuzzer"
    if [ "$fuzzer" = log-fuzzer ]; then
        seeds="$here/corpus-log" large="$work/generated-log"
    else
        seeds="$here/corpus" large="$generated"
    fi
    mkdir -p "$work/corpus-$fuzzer"
    "$binary" "$large"/*
    "$binary" -max_total_time="$seconds" -max_len=4096 -timeout=30 -print_final_stats=1 \
        -artifact_prefix="$work/$fuzzer-" "$work/corpus-$fuzzer" "$seeds" "$large" \
        >"$work/$fuzzer.log" 2>&1 &
done
for job in $(jobs -p); do
    wait "$job" || status=1
done
for fuzzer in "${fuzzers[@]}"; do
    echo "== $fuzzer"
    grep -a -E '^(stat::|Done|==[0-9]+==ERROR|SUMMARY|property violated)' "$work/$fuzzer.log" || true
done
exit $status
