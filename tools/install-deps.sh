#!/usr/bin/env bash
# Installs the Debian packages that building and running need, and the client (ncat, which is
# also `nc`) that the README's walk-throughs connect with; with --tests, also the tools that
# the tests, the sanitizer run, the fuzzers and the package checks use.
# As root it installs them; otherwise it prints the one command to run.
set -euo pipefail

packages=(
    build-essential cmake
    qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins
    libgl-dev fonts-dejavu-core fonts-liberation2 xdg-utils pkg-config libxcb1-dev
    libsystemd-dev ncat
)
if [ "${1:-}" = "--tests" ]; then
    packages+=(
        poppler-utils xvfb xauth trayer openbox x11-utils xdotool imagemagick
        socat iproute2 util-linux nftables
        clang libclang-rt-14-dev
        desktop-file-utils appstream lintian systemd
        tshark
        dbus-daemon at-spi2-core python3-pyatspi weston qt6-wayland
        libglib2.0-bin
    )
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "Missing packages. Run:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
