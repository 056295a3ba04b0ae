#!/usr/bin/env bash
# Installs every system package and npm dependency the build and tests need. Idempotent.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

pkgs=(
  build-essential cmake ninja-build ccache pkg-config git lld clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  qt6-multimedia-dev libqt6opengl6-dev libgl-dev qt6-translations-l10n
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev libbrotli-dev
  libsqlite3-dev sqlite3 libboost-dev libboost-system-dev libtorrent-rasterbar-dev
  libgumbo-dev libicu-dev libx11-dev libxi-dev libxext-dev libpulse-dev
  libxcb1-dev libxcb-xinput-dev libxcb-res0-dev libxcb-keysyms1-dev libxcb-xkb-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev aria2
  xvfb xauth openbox xdotool x11-utils wmctrl iproute2 dbus dbus-x11 pulseaudio pulseaudio-utils
  chromium fonts-dejavu-core fonts-roboto fonts-noto-color-emoji imagemagick ffmpeg openssl xdg-utils
  hunspell hunspell-ru hunspell-en-us
  nodejs
  g++-mingw-w64-x86-64-posix wine wine64
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  echo "installing: ${missing[*]}" >&2
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for d in web tools/dev-service e2e; do
  if [ -f "$here/$d/package-lock.json" ]; then
    if [ ! -d "$here/$d/node_modules" ] || [ "$here/$d/package-lock.json" -nt "$here/$d/node_modules/.package-lock.json" ]; then
      (cd "$here/$d" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done
