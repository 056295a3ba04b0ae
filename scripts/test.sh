#!/usr/bin/env bash
# Sets up and runs every test layer: C++ unit tests (ctest), front-end type check and unit tests (svelte-check, Vitest),
# browser tests and end-to-end tests of the real executable. Usage: scripts/test.sh [layer...]
# where a layer is one of: ctest windows service web browser e2e (default: all). The windows layer
# cross-builds the Windows backend and runs its tests under Wine on the test display. The browser and e2e
# layers run inside the private network namespace of scripts/netns.sh (WebRTC peers need it).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
setup_start=$SECONDS
"$here/scripts/install-deps.sh"
deps_seconds=$((SECONDS - setup_start))
"$here/scripts/build.sh"
build_seconds=$((SECONDS - setup_start - deps_seconds))
source "$here/scripts/test-env.sh"

layers=("$@")
[ ${#layers[@]} -gt 0 ] || layers=(ctest windows service web browser e2e)
status=0
failed_layers=()
summary=()
run_start=$SECONDS
# The window-driven layers depend on a window manager and a browser starting in time on a loaded
# machine, and a few native tests on audio and X11 servers shared by parallel tests; a failed case
# runs once more, loudly, and the layer's summary line names every case that needed it, so a rerun
# that hides a race is seen.
retry() {
  echo "!! $* failed; running it once more" >&2
  "$@"
}
# The names in a file of failed cases, as one line.
names_in() { paste -sd ';' "$1" | sed 's/;/; /g'; }
# run_cases NAME COMMAND...: a runner that writes its failed cases to CORVANE_FAILED_TO and runs
# only those given in CORVANE_RERUN_FROM; sets layer_status and layer_note.
run_cases() {
  local name="$1"; shift
  local failed_cases
  failed_cases="$(mktemp)"
  if CORVANE_FAILED_TO="$failed_cases" "$@"; then
    layer_note="first pass"
  elif [ -s "$failed_cases" ]; then
    local count names
    count=$(grep -c . "$failed_cases"); names=$(names_in "$failed_cases")
    sed 's/^/!!   /' "$failed_cases" >&2
    if CORVANE_RERUN_FROM="$failed_cases" retry "$@"; then
      layer_note="$count passed on rerun: $names"
    elif retry "$@"; then
      layer_note="$count failed first, passed on a whole rerun: $names"
    else
      layer_status=1; layer_note="failed: $names"
    fi
  elif retry "$@"; then
    layer_note="the first run ended before its cases did; passed on a whole rerun"
  else
    layer_status=1; layer_note="failed twice, naming no case"
  fi
  rm -f "$failed_cases"
}
# run_layer NAME: runs one layer; sets layer_status and layer_note.
run_layer() {
  local layer="$1"
  layer_status=0
  layer_note="first pass"
  case "$layer" in
    ctest)
      echo "== ctest" >&2
      # Only the failed tests run again, loudly, the same way.
      (cd "$here/build" && ctest --output-on-failure --timeout 300 -j"$(nproc)") || {
        failed_log="$here/build/Testing/Temporary/LastTestsFailed.log"
        names=$([ -f "$failed_log" ] && cut -d: -f2- "$failed_log" | paste -sd ';' | sed 's/;/; /g')
        count=$([ -f "$failed_log" ] && grep -c . "$failed_log" || echo 0)
        if (cd "$here/build" && retry ctest --rerun-failed --output-on-failure --timeout 300); then
          layer_note="$count passed on rerun: $names"
        else
          layer_status=1; layer_note="failed: $names"
        fi
      } ;;
    windows)
      echo "== windows (cross-built, under Wine)" >&2
      if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
        echo "!! windows layer skipped: no MinGW-w64 compiler or no Wine" >&2
        layer_note="skipped: no MinGW-w64 compiler or no Wine"
      elif ! "$here/scripts/build-windows.sh"; then
        layer_status=1; layer_note="the cross build failed"
      else
        # Wine's first start is slow and may fail on a machine without what it needs: that is a
        # skip with its reason, not a failed case.
        local probe_rc=0
        "$here/scripts/run-windows-tests.sh" --probe-only || probe_rc=$?
        if [ "$probe_rc" -eq 77 ]; then
          layer_note="skipped: Wine cannot start here"
        elif [ "$probe_rc" -ne 0 ]; then
          layer_status=1; layer_note="Wine's start failed"
        else
          run_cases windows "$here/scripts/run-windows-tests.sh"
        fi
      fi ;;
    service)
      if [ -f tools/dev-service/package.json ]; then
        echo "== dev-service" >&2
        (cd tools/dev-service && npm test) || { layer_status=1; layer_note="failed"; }
      fi ;;
    web)
      if [ -f web/package.json ]; then
        echo "== svelte-check and vitest" >&2
        (cd web && npm run --silent check && npx vitest run) || { layer_status=1; layer_note="failed"; }
      fi ;;
    browser)
      if [ -f web/tests/browser/run.mjs ]; then
        echo "== browser tests" >&2
        run_cases browser "$here/scripts/netns.sh" node web/tests/browser/run.mjs
      fi ;;
    e2e)
      if [ -f e2e/run.mjs ]; then
        echo "== end to end" >&2
        if declare -F cv_wait_wm >/dev/null; then cv_wait_wm || true; fi
        run_cases e2e "$here/scripts/netns.sh" node e2e/run.mjs
      fi ;;
    *) echo "unknown layer $layer" >&2; exit 2 ;;
  esac
}
record() { # NAME STATUS SECONDS NOTE
  if [ "$2" -ne 0 ]; then status=1; failed_layers+=("$1"); fi
  summary+=("$1 $([ "$2" -eq 0 ] && echo ok || echo FAILED) $3 s — $4")
}
# With cores to spare the end-to-end layer (real windows on the test display) runs beside the
# browser layer (headless pages), its output kept apart and printed when it ends.
beside=""
if [[ " ${layers[*]} " == *" browser "* && " ${layers[*]} " == *" e2e "* ]] &&
   [ "${CORVANE_LAYERS_SERIAL:-}" != 1 ] && [ "$(nproc)" -ge 6 ]; then
  beside=e2e
fi
e2e_log="$CORVANE_TEST_RUNTIME/e2e-layer.log"
e2e_result="$CORVANE_TEST_RUNTIME/e2e-layer.result"
e2e_pid=""
for layer in "${layers[@]}"; do
  [ "$layer" = "$beside" ] && continue
  if [ "$layer" = browser ] && [ -n "$beside" ]; then
    echo "== end to end, beside the browser layer (its output follows when it ends)" >&2
    ( start=$SECONDS; run_layer e2e; echo "$layer_status $((SECONDS - start)) $layer_note" > "$e2e_result" ) > "$e2e_log" 2>&1 &
    e2e_pid=$!
  fi
  layer_start=$SECONDS
  run_layer "$layer"
  record "$layer" "$layer_status" $((SECONDS - layer_start)) "$layer_note"
  if [ "$layer" = browser ] && [ -n "$e2e_pid" ]; then
    wait "$e2e_pid" || true
    echo "== end to end (ran beside the browser layer)" >&2
    cat "$e2e_log" >&2
    if [ -s "$e2e_result" ]; then
      read -r e2e_status e2e_seconds e2e_note < "$e2e_result"
      record e2e "$e2e_status" "$e2e_seconds" "$e2e_note"
    else
      record e2e 1 0 "ended without a result"
    fi
  fi
done
# The end of a long log is what a CI page shows: one line per layer.
echo "== setup $((deps_seconds + build_seconds)) s — packages $deps_seconds s, build $build_seconds s" >&2
printf '== %s\n' "${summary[@]}" >&2
echo "== all $((SECONDS - setup_start)) s on $(nproc) cores, layers $((SECONDS - run_start)) s" >&2
[ $status -eq 0 ] || echo "!! failed layers: ${failed_layers[*]}" >&2
exit $status
