#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (as root), and
# only when one is missing, so running it again costs nothing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache patch
    libasound2-dev libfreetype-dev libfontconfig-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxrender-dev
    libpng-dev libjpeg-dev zlib1g-dev libflac-dev libvorbis-dev libogg-dev libmpg123-dev libjack-jackd2-dev
    libboost-dev libgtest-dev libbenchmark-dev libfftw3-dev
    clang libclang-rt-14-dev clang-tidy-14 clang-format-14 groff-base
    lv2-dev sordi lilv-utils jackd2
    python3 xvfb sox lame lintian
    # a General MIDI player, to check that written files play at the right pitch
    fluidsynth fluid-soundfont-gm
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    echo "install-deps: installing ${missing[*]}"
    if [[ $(id -u) -ne 0 ]]; then
        echo "install-deps: run as root to install packages" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
