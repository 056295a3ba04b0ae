#!/usr/bin/env bash
# Configures and builds everything into build/ (the web front end is built and embedded by CMake).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$here/build}"
if [ ! -f "$build/build.ninja" ]; then
  # ccache makes a second checkout's build (and a rebuild after a clean) cost a fraction.
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
fi
# Paths inside the checkout are hashed relative to it, so every checkout shares one cache.
# Debug info would otherwise hash the build folder too and no other checkout would ever hit.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
cmake --build "$build" -j"${CORVANE_BUILD_JOBS:-$(nproc)}"
