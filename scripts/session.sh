#!/usr/bin/env bash
# Runs a command inside a private headless desktop session: Xvfb, a D-Bus
# session bus, an unlocked secret store, PulseAudio with a null sink and a
# FIFO-fed microphone, and the accessibility bus. Everything is torn down
# afterwards, whatever the command's outcome.
#   scripts/session.sh <command> [args...]
set -uo pipefail

SESSION_DIR=$(mktemp -d /tmp/velorin-session.XXXXXX)
chmod 700 "$SESSION_DIR"
export VELORIN_SESSION_DIR="$SESSION_DIR"
PIDS=()

# Every process this session started, and the ones those started in turn
# (speech-dispatcher and its synthesis modules are spawned by the app), carries
# the session's marker in its environment; nothing else on the machine does.
session_pids() {
  local marker="VELORIN_SESSION_DIR=$SESSION_DIR" p
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    if [ "$p" = "$$" ] || [ "$p" = "$BASHPID" ]; then continue; fi
    if { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qxF "$marker"; then echo "$p"; fi
  done
}

cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  [ -n "${PULSE_SERVER_STARTED:-}" ] && pactl exit 2>/dev/null
  [ -n "${DBUS_PID:-}" ] && kill "$DBUS_PID" 2>/dev/null
  sleep 0.2
  # What is left ignores SIGTERM (speech-dispatcher) or was never recorded.
  local left
  left=$(session_pids)
  [ -n "$left" ] && kill -KILL $left 2>/dev/null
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

"$@"
rc=$?
exit $rc
