#!/usr/bin/env bash
# Builds the INI fuzzer with clang and libFuzzer (outside the normal build) and runs it.
#   tests/fuzz/run-fuzz.sh [seconds]      default 60 seconds
# Work folder: $FUZZ_WORK_DIR, default build-fuzz/ at the top of the tree. Findings are
# written there as crash-*/leak-*/timeout-* files; re-run one with: build-fuzz/ini-fuzzer FILE
set -euo pipefail

seconds="${1:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="${FUZZ_WORK_DIR:-$root/build-fuzz}"
fuzzer="$work/ini-fuzzer"

mkdir -p "$work/corpus" "$work/generated"

# shellcheck disable=SC2046 # pkg-config prints several flags
clang++ -std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" $(pkg-config --cflags Qt6Core) \
    "$here/IniFileFuzzer.cpp" \
    "$root/src/platform/IniFile.cpp" "$root/src/platform/Numbers.cpp" \
    "$root/src/bridge/DottedQuad.cpp" \
    $(pkg-config --libs Qt6Core) -o "$fuzzer"

# Large seeds are made here rather than kept in the repository.
generated="$work/generated"
for i in $(seq 0 9999); do printf '[S%d]\nk=%d\n' "$i" "$i"; done >"$generated/ten-thousand-sections.ini"
{
    printf '[Form1]\r\nConecta.Hint="'
    head -c 5000 /dev/zero | tr '\0' 'A'
    printf '"\r\nTop=0x10\r\n'
} >"$generated/long-value.ini"
{
    printf '[Form1]\nTop=5\n'
    head -c 1048576 /dev/zero | tr '\0' ';'
} >"$generated/oversize.ini"
{
    printf '[LangId]\nLanguage='
    head -c 3000 /dev/zero | tr '\0' '\316'
    printf '\n'
} >"$generated/long-invalid-utf8.ini"

# Each input is written to a scratch file and one write commits with fsync: keep the
# scratch file in memory where that is possible.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi

# Every large seed once whole. Fuzzing then caps inputs at 4 KiB, where the large seeds
# still hold three hundred sections or a value twice the readable length: every read scans
# the whole file, and whole 100 KiB inputs would cut the executions a hundredfold.
"$fuzzer" "$generated"/*.ini
"$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "$here/corpus" "$generated"
