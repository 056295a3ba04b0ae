#!/usr/bin/env bash
# Runs the cross-built Windows tests (scripts/build-windows.sh) under Wine on $DISPLAY, in a Wine
# prefix of their own kept in the build folder (its first start is the slow part). Exit 77 with a
# line saying why when Wine cannot start here (--probe-only: only that check). With CORVANE_FAILED_TO the failed cases are written
# there, one per line; with CORVANE_RERUN_FROM only the cases listed there run.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVANE_WINDOWS_BUILD_DIR:-$here/build-windows}"
wine_bin="$(command -v wine || true)"
if [ -z "$wine_bin" ]; then
  echo "!! windows tests skipped: no wine (scripts/install-deps.sh installs it)" >&2
  exit 77
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "!! windows tests skipped: no X display for Wine (source scripts/test-env.sh)" >&2
  exit 77
fi
export WINEPREFIX="${CORVANE_WINEPREFIX:-$build/wine-prefix}" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installer prompts: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  made_here=0
  [ -e "$WINEPREFIX" ] || made_here=1
  echo "== wine: first start of the prefix $WINEPREFIX" >&2
  # The registry reaches its files when the prefix's server ends: wait for that.
  if ! { timeout 300 "$wine_bin" wineboot -i && timeout 60 wineserver -w; } >"$build/wineboot.log" 2>&1 ||
     [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "!! windows tests skipped: Wine cannot start here (wineboot failed; its log follows)" >&2
    tail -n 20 "$build/wineboot.log" >&2
    # A prefix of ours whose first start failed starts afresh next time; one we were given stays.
    [ "$made_here" = 1 ] && rm -rf "$WINEPREFIX"
    exit 77
  fi
fi
[ "${1:-}" = --probe-only ] && { wineserver -k >/dev/null 2>&1 || true; exit 0; }
# The prefix's server is ours alone; it goes when the tests are done.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

status=0
for exe in platform_windows_tests native_audio_windows_tests host_windows_tests; do
  filter="*"
  if [ -n "${CORVANE_RERUN_FROM:-}" ] && [ -s "$CORVANE_RERUN_FROM" ]; then
    filter="$(sed -n "s/^$exe: //p" "$CORVANE_RERUN_FROM" | paste -sd: -)"
    [ -n "$filter" ] || continue
  fi
  log="$(mktemp)"
  # Into a file, not a pipe: Wine's own services inherit the output and can outlive the test,
  # and a reader of a pipe would wait for them.
  (cd "$build" && exec timeout 600 "$wine_bin" "$exe.exe" --gtest_filter="$filter" --gtest_color=no) >"$log" 2>&1 &
  pid=$!
  tail -n +1 -f --pid="$pid" "$log"
  wait "$pid"
  rc=$?
  if [ "$rc" -ne 0 ]; then
    status=1
    failed=$(sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_/.]*\) (.*/\1/p' "$log")
    if [ -n "${CORVANE_FAILED_TO:-}" ] && [ -n "$failed" ]; then
      printf '%s\n' "$failed" | sed "s/^/$exe: /" >> "$CORVANE_FAILED_TO"
    fi
  fi
  rm -f "$log"
done
exit $status
