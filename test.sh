#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test and the README's walk-throughs
# on a fresh clone; then builds the whole test suite once more under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/) and
# runs it again, where any sanitizer report fails the test that caused it.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh --tests
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCORVANTIS_WERROR=ON >/dev/null
cmake --build build --parallel "$(nproc)"
(cd build && ctest --output-on-failure --parallel 2)
# The README's walk-throughs, command for command, on a fresh clone of what is committed.
tests/support/scripts/readme-walkthrough.sh . || [ $? -eq 77 ]

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTIS_WERROR=ON \
    -DCORVANTIS_SANITIZE=ON >/dev/null
cmake --build build-asan --parallel "$(nproc)"
cd build-asan
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1
export LSAN_OPTIONS="suppressions=$PWD/../tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --output-on-failure --parallel 2
