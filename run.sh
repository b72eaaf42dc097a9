#!/usr/bin/env bash
# Builds a Release build in build/ and starts build/dist/corvantis.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: Corvantis is a desktop program and needs one (try: xvfb-run -a ./run.sh)." >&2
    exit 1
fi
exec build/dist/corvantis
