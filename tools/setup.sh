#!/usr/bin/env bash
# Installs what building, running and testing Melodane need on Debian 12, when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake ninja-build pkg-config git
    nlohmann-json3-dev libsqlite3-dev libcurl4-openssl-dev libmp3lame-dev libmpg123-dev
    libbrotli-dev libsecret-1-dev libssl-dev libgtk-3-dev libwebkit2gtk-4.1-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    ffmpeg xdg-utils
    # The web view plays MP3 and WAV through plugins-good, and the songs still streamed as M4A
    # need libav's AAC decoder.
    gstreamer1.0-plugins-good gstreamer1.0-libav
    fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
)
if [[ "${1:-}" == "--test" ]]; then
    packages+=(
        chromium webkit2gtk-driver xvfb xauth dbus dbus-user-session gnome-keyring
        libsecret-tools hyperfine mpg123 lame imagemagick xdotool sqlite3 time python3-fonttools
        clang libclang-rt-14-dev clang-format
        at-spi2-core python3-gi gir1.2-atspi-2.0
    )
fi

# Node.js may come from another packaging than Debian's (which splits npm out); only install
# Debian's when there is no node and npm at all.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --no-audit --no-fund
fi
