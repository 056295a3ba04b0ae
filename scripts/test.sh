#!/usr/bin/env bash
# Sets up and runs every test layer: C++ unit tests (ctest), front-end type check and unit tests (svelte-check, Vitest),
# browser tests and end-to-end tests of the real executable. Usage: scripts/test.sh [layer...]
# where a layer is one of: ctest service web browser e2e (default: all). The browser and e2e
# layers run inside the private network namespace of scripts/netns.sh (WebRTC peers need it).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
source "$here/scripts/test-env.sh"

layers=("$@")
[ ${#layers[@]} -gt 0 ] || layers=(ctest service web browser e2e)
status=0
failed_layers=()
summary=()
# The window-driven layers depend on a window manager and a browser starting in time on a loaded
# machine, and a few native tests on audio and X11 servers shared by parallel tests; a failed run is
# repeated once, loudly, so a slow start is told apart from a fault.
retry() {
  echo "!! $* failed; running it once more" >&2
  "$@"
}
for layer in "${layers[@]}"; do
  layer_status=0
  layer_start=$SECONDS
  case "$layer" in
    ctest)
      echo "== ctest" >&2
      # Only the failed tests run again, loudly, the same way.
      (cd "$here/build" && { ctest --output-on-failure --timeout 300 -j"$(nproc)" ||
        retry ctest --rerun-failed --output-on-failure --timeout 300; }) || layer_status=1 ;;
    service)
      if [ -f tools/dev-service/package.json ]; then
        echo "== dev-service" >&2
        (cd tools/dev-service && npm test) || layer_status=1
      fi ;;
    web)
      if [ -f web/package.json ]; then
        echo "== svelte-check and vitest" >&2
        (cd web && npm run --silent check && npx vitest run) || layer_status=1
      fi ;;
    browser)
      if [ -f web/tests/browser/run.mjs ]; then
        echo "== browser tests" >&2
        # A failed case runs again alone; a run that ended before its cases did runs again whole.
        failed_cases="$(mktemp)"
        if ! CORVANE_FAILED_TO="$failed_cases" "$here/scripts/netns.sh" node web/tests/browser/run.mjs; then
          if [ -s "$failed_cases" ]; then
            sed 's/^/!!   /' "$failed_cases" >&2
            CORVANE_RERUN_FROM="$failed_cases" retry "$here/scripts/netns.sh" node web/tests/browser/run.mjs || layer_status=1
          else
            retry "$here/scripts/netns.sh" node web/tests/browser/run.mjs || layer_status=1
          fi
        fi
        rm -f "$failed_cases"
      fi ;;
    e2e)
      if [ -f e2e/run.mjs ]; then
        echo "== end to end" >&2
        if declare -F cv_wait_wm >/dev/null; then cv_wait_wm || true; fi
        # The failed cases run again alone; if that fails too (or the run ended early), the whole layer.
        failed_cases="$(mktemp)"
        if ! CORVANE_FAILED_TO="$failed_cases" "$here/scripts/netns.sh" node e2e/run.mjs; then
          if [ -s "$failed_cases" ]; then
            sed 's/^/!!   /' "$failed_cases" >&2
            CORVANE_RERUN_FROM="$failed_cases" retry "$here/scripts/netns.sh" node e2e/run.mjs ||
              retry "$here/scripts/netns.sh" node e2e/run.mjs || layer_status=1
          else
            retry "$here/scripts/netns.sh" node e2e/run.mjs || layer_status=1
          fi
        fi
        rm -f "$failed_cases"
      fi ;;
    *) echo "unknown layer $layer" >&2; exit 2 ;;
  esac
  if [ $layer_status -ne 0 ]; then status=1; failed_layers+=("$layer"); fi
  summary+=("$layer $([ $layer_status -eq 0 ] && echo ok || echo FAILED) $((SECONDS - layer_start)) s")
done
# The end of a long log is what a CI page shows: one line per layer.
printf '== %s\n' "${summary[@]}" >&2
[ $status -eq 0 ] || echo "!! failed layers: ${failed_layers[*]}" >&2
exit $status
