#!/usr/bin/env bash
# Installs what the build needs on a Debian 12 machine and fetches JUCE.
# Cheap when everything is already there: it only asks dpkg.
# Usage: scripts/setup.sh [extra-package ...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake ninja-build pkg-config dpkg-dev ccache
    libasound2-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libxcomposite-dev libfreetype-dev libfontconfig-dev zlib1g-dev libpng-dev libjpeg-dev
    libgtest-dev libbenchmark-dev
    xvfb xauth imagemagick fonts-dejavu-core
    clang libclang-rt-14-dev llvm  # sanitizer and fuzzer builds; llvm-symbolizer for their reports
    "$@"
)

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
