#!/usr/bin/env bash
# Installs what is missing, builds, and starts the client. Usage: scripts/run.sh [--no-service]
#   CORVANE_HTTP_PORT        port of the client's own pages (default 41420)
#   CORVANE_SERVICE_ORIGIN   the community service the front end talks to; set here to the local
#                            service double unless given (or --no-service)
#   CORVANE_SPELLCHECK_ORIGIN the spell-check service; set here to the local spell double unless
#                            given (or --no-service)
#   CORVANE_ROOT_OWNER_USERNAME the account the administration panel shields as the root owner;
#                            the local service double's seeded owner ("owner") unless given
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
exe="${CORVANE_BUILD_DIR:-$here/build}/app_host/corvane"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
No display to show the window on. To run the client on a virtual X display:

    xvfb-run -a -s "-screen 0 1600x1000x24" $exe

or start the whole test environment (Xvfb, openbox, session bus) and the client:

    bash -c 'source scripts/test-env.sh; $exe'
MSG
  exit 1
fi

service_pid=""
spell_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  [ -n "$spell_pid" ] && kill "$spell_pid" 2>/dev/null || true
}
trap cleanup EXIT

# The local double of the community service, when the tree has one and no origin is given.
if [ "${1:-}" != "--no-service" ] && [ -z "${CORVANE_SERVICE_ORIGIN:-}" ] && [ -f "$here/tools/dev-service/main.mjs" ]; then
  port="${CORVANE_SERVICE_PORT:-3000}"
  service_log="$(mktemp)"
  node "$here/tools/dev-service/main.mjs" --port "$port" > >(tee "$service_log") &
  service_pid=$!
  # The sign-in page checks the service once it loads: start the client only when this service
  # says it listens, and never against whatever else holds the port when it could not bind it.
  for _ in $(seq 100); do
    grep -q '^dev-service listening on ' "$service_log" && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
      service_pid=""
      echo "the dev-service did not start on port $port (taken? set CORVANE_SERVICE_PORT)" >&2
      exit 1
    fi
    sleep 0.1
  done
  rm -f "$service_log"
  export CORVANE_SERVICE_ORIGIN="http://127.0.0.1:$port"
  export CORVANE_ROOT_OWNER_USERNAME="${CORVANE_ROOT_OWNER_USERNAME:-owner}"
fi

# The local double of the outside spell-check service, when no origin is given.
if [ "${1:-}" != "--no-service" ] && [ -z "${CORVANE_SPELLCHECK_ORIGIN:-}" ] && [ -f "$here/tools/dev-service/spell/main.mjs" ]; then
  spell_log="$(mktemp)"
  node "$here/tools/dev-service/spell/main.mjs" --port 0 > >(tee "$spell_log") &
  spell_pid=$!
  for _ in $(seq 100); do
    grep -q '^spell double listening on ' "$spell_log" && break
    sleep 0.1
  done
  spell_origin="$(sed -n 's/^spell double listening on //p' "$spell_log")"
  rm -f "$spell_log"
  [ -n "$spell_origin" ] && export CORVANE_SPELLCHECK_ORIGIN="$spell_origin"
fi

"$exe"
