# Sourced by the test scripts: a private X display with a window manager, a session bus and a
# PulseAudio daemon with null sinks, so every layer runs the same on a developer machine and in CI.
# Everything started here is stopped when the sourcing shell exits.
_cv_pids=()
_cv_cleanup() { for p in "${_cv_pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap _cv_cleanup EXIT

export CORVANE_TEST_RUNTIME="$(mktemp -d /tmp/corvane-test.XXXXXX)"
export XDG_RUNTIME_DIR="$CORVANE_TEST_RUNTIME/run"
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"

if [ -z "${CORVANE_KEEP_DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then disp=":$n"; break; fi
  done
  Xvfb "$disp" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  _cv_pids+=($!)
  export DISPLAY="$disp"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >/dev/null 2>&1 &
  _cv_pids+=($!)
  # Tests that focus windows or send keys need the window manager up, not just started.
  for _ in $(seq 50); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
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
