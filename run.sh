#!/usr/bin/env bash
# Builds the program, its language files, its manuals and the two tools that the README's
# walk-throughs use (Release, in build/) and starts build/dist/corvantis. The tests are built
# by ./test.sh.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)" --target corvantis manuals \
    corvantis-pcap panel-sim
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: Corvantis is a desktop program and needs one (try: xvfb-run -a ./run.sh)." >&2
    exit 1
fi
exec build/dist/corvantis
