#!/usr/bin/env bash
# Installs what building and installing the plug-in need on a Debian 12 machine and fetches
# JUCE; with --test, also what the tests, sanitizer builds, benchmarks and screenshots need.
# Cheap when everything is already there: it only asks dpkg.
# Usage: scripts/setup.sh [--test] [extra-package ...]
set -euo pipefail
cd "$(dirname "$0")/.."

build_packages=(
    build-essential cmake ninja-build pkg-config dpkg-dev ccache
    libasound2-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libxcomposite-dev libfreetype-dev libfontconfig-dev zlib1g-dev libpng-dev libjpeg-dev
    libjack-jackd2-dev             # the standalone's JACK device; libjack itself is loaded at run time
    libsndfile1-dev                # kov-gate-render reads and writes audio files with libsndfile
    fonts-dejavu-core
)
test_packages=(
    libgtest-dev libbenchmark-dev
    xvfb xauth imagemagick
    libxtst-dev                    # the CLAP window tests move the X pointer with XTest
    lilv-utils                     # lv2ls and lv2info read the LV2 bundle as Linux hosts do
    lintian                        # checks the Debian package
    jackd2                         # the standalone's tests play through a private JACK server
    pipewire pipewire-jack         # and through a private PipeWire daemon answering JACK clients
    qtractor                       # the DAW tests: Qtractor 0.9.31 plays, saves and reopens sessions with the gate
    desktop-file-utils             # desktop-file-validate checks the menu entry
    clang libclang-rt-14-dev llvm  # sanitizer and fuzzer builds; llvm-symbolizer for their reports
    librsvg2-bin                   # the icon test renders its SVG
    patchelf                       # the installer test takes a library away from a binary
    libmpfr-dev                    # the exponentials' reference: rounded to the nearest float by MPFR
    ardour                         # the DAW tests drive Ardour 7.3 headless through ardour7-lua
)

packages=("${build_packages[@]}")
if [ "${1:-}" = "--test" ]; then
    shift
    packages+=("${test_packages[@]}")
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
    [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

scripts/fetch-juce.sh build/deps/juce
scripts/fetch-clap.sh build/deps/clap
