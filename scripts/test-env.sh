# Sourced by the test scripts: a private X display with a window manager, a session bus and a
# PulseAudio daemon with null sinks, so every layer runs the same on a developer machine and in CI.
# Everything started here is stopped when the sourcing shell exits.
_cv_pids=()
# Newest first: the window manager's keeper must go before the display it would start it on.
_cv_cleanup() { local i; for ((i=${#_cv_pids[@]}-1; i>=0; i--)); do kill "${_cv_pids[i]}" 2>/dev/null || true; done; }
trap _cv_cleanup EXIT

export CORVANE_TEST_RUNTIME="$(mktemp -d /tmp/corvane-test.XXXXXX)"
export XDG_RUNTIME_DIR="$CORVANE_TEST_RUNTIME/run"
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"

if [ -z "${CORVANE_KEEP_DISPLAY:-}" ]; then
  # Xvfb picks the free display itself and says which once it listens: two runs starting at once
  # each checking for a free number could pick the same one, and the second then drew its windows
  # and grabbed its keys on the first one's display.
  _cv_displayfd="$CORVANE_TEST_RUNTIME/display"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$_cv_displayfd" >/dev/null 2>&1 &
  _cv_pids+=($!)
  # A loaded machine can take seconds to bring the display up; the window manager needs it first.
  for _ in $(seq 300); do [ -s "$_cv_displayfd" ] && break; sleep 0.1; done
  export DISPLAY=":$(tr -dc 0-9 < "$_cv_displayfd")"
  # Kept running: the window-driven layers come long after this on a slow machine, and a window
  # manager that ended meanwhile made every case that reads window titles or focuses a window fail.
  _cv_keep_wm() {
    local wm st
    trap 'kill "$wm" 2>/dev/null; exit 0' TERM
    while :; do
      openbox --sm-disable >>"$CORVANE_TEST_RUNTIME/openbox.log" 2>&1 &
      wm=$!
      st=0; wait "$wm" || st=$?
      echo "!! the window manager ended (status $st); starting it again. Its log:" >&2
      tail -n 20 "$CORVANE_TEST_RUNTIME/openbox.log" >&2 || true
      sleep 0.5
    done
  }
  _cv_keep_wm &
  _cv_pids+=($!)
  # Tests that focus windows or send keys need the window manager up, not just started.
  cv_wait_wm() {
    for _ in $(seq 300); do wmctrl -m >/dev/null 2>&1 && return 0; sleep 0.1; done
    echo "!! the window manager does not answer after 30 s" >&2
    return 1
  }
  cv_wait_wm || true
fi

if command -v dbus-daemon >/dev/null; then
  eval "$(dbus-launch --sh-syntax)"
  _cv_pids+=("$DBUS_SESSION_BUS_PID")
fi

if command -v pulseaudio >/dev/null; then
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n \
    -L "module-native-protocol-unix" -L "module-null-sink sink_name=speakers sink_properties=device.description=Speakers" \
    -L "module-null-sink sink_name=headphones sink_properties=device.description=Headphones" \
    -L "module-null-source source_name=mic description=Microphone" \
    >/dev/null 2>&1 &
  _cv_pids+=($!)
  # Tests start right after sourcing; wait until the daemon answers.
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
fi
