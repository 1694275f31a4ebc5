#!/usr/bin/env bash
# Runs a command inside a private headless desktop session: Xvfb, a D-Bus
# session bus, an unlocked secret store, PulseAudio with a null sink and a
# FIFO-fed microphone, and the accessibility bus. Everything is torn down
# afterwards, whatever the command's outcome.
#   scripts/session.sh <command> [args...]
set -uo pipefail

SESSION_DIR=$(mktemp -d /tmp/velorin-session.XXXXXX)
chmod 700 "$SESSION_DIR"
PIDS=()

cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  [ -n "${PULSE_SERVER_STARTED:-}" ] && pactl exit 2>/dev/null
  # speech-dispatcher outlives its clients and ignores SIGTERM.
  pkill -KILL -u "$(id -u)" -f "speech-dispatcher.*$SESSION_DIR" 2>/dev/null
  pkill -KILL -f "sd_espeak-ng" 2>/dev/null
  [ -n "${DBUS_PID:-}" ] && kill "$DBUS_PID" 2>/dev/null
  sleep 0.2
  rm -rf "$SESSION_DIR"
}
trap cleanup EXIT

export LANG=C.UTF-8 LC_ALL=C.UTF-8
export XDG_RUNTIME_DIR="$SESSION_DIR/runtime"
export XDG_CONFIG_HOME="$SESSION_DIR/config"
export XDG_DATA_HOME="$SESSION_DIR/data"
export XDG_CACHE_HOME="$SESSION_DIR/cache"
export XDG_STATE_HOME="$SESSION_DIR/state"
export HOME="$SESSION_DIR/home"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"

# Display.
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then DISPLAY_NUM=$n; break; fi
done
Xvfb ":$DISPLAY_NUM" -screen 0 1600x1200x24 -nolisten tcp >"$SESSION_DIR/xvfb.log" 2>&1 &
PIDS+=($!)
export DISPLAY=":$DISPLAY_NUM"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$DISPLAY_NUM" ] && break; sleep 0.1; done

# Session bus.
DBUS_INFO=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$(echo "$DBUS_INFO" | sed -n 1p)
DBUS_PID=$(echo "$DBUS_INFO" | sed -n 2p)

# Secret store, unlocked.
eval "$(printf 'velorin-session' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL
KEYRING_PID=$(pgrep -n -f "gnome-keyring-daemon" || true)
[ -n "$KEYRING_PID" ] && PIDS+=("$KEYRING_PID")

# Audio: speakers go nowhere; the microphone reads what tests write to the FIFO.
export VELORIN_TEST_MIC_FIFO="$SESSION_DIR/mic.fifo"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit=no --use-pid-file=no \
  --load="module-native-protocol-unix" \
  --load="module-null-sink sink_name=speakers" \
  --load="module-pipe-source source_name=mic file=$VELORIN_TEST_MIC_FIFO format=s16le rate=16000 channels=1" \
  >"$SESSION_DIR/pulse.log" 2>&1 &
PIDS+=($!)
PULSE_SERVER_STARTED=1
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink speakers >/dev/null 2>&1 || true
pactl set-default-source mic >/dev/null 2>&1 || true
# PulseAudio makes the FIFO itself. A writer that never writes keeps the pipe
# source delivering.
for _ in $(seq 50); do [ -p "$VELORIN_TEST_MIC_FIFO" ] && break; sleep 0.1; done
sleep infinity >"$VELORIN_TEST_MIC_FIFO" &
PIDS+=($!)

# Accessibility bus.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export NO_AT_BRIDGE=0
if [ -x /usr/libexec/at-spi-bus-launcher ]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$SESSION_DIR/atspi.log" 2>&1 &
  PIDS+=($!)
fi
gsettings set org.gnome.desktop.interface toolkit-accessibility true >/dev/null 2>&1 || true

export VELORIN_SESSION_DIR="$SESSION_DIR"
"$@"
rc=$?
exit $rc
