#!/usr/bin/env bash
# Cross-builds the Windows backend of the platform layer, the Windows half of native audio and
# their tests as .exe files into build-windows/ (CORVANE_WINDOWS_BUILD_DIR), with the MinGW-w64
# toolchain that scripts/install-deps.sh installs. The Linux build is not touched.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVANE_WINDOWS_BUILD_DIR:-$here/build-windows}"
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "!! no MinGW-w64 cross compiler (x86_64-w64-mingw32-g++-posix); run scripts/install-deps.sh" >&2
  exit 3
fi
if [ ! -f "$build/build.ninja" ]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$here/windows" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" "${launcher[@]}"
fi
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
cmake --build "$build" -j"${CORVANE_BUILD_JOBS:-$(nproc)}"
