#!/usr/bin/env bash
# Start-up and idle figures of `velorin`: time to first frame (offscreen, and
# under Xvfb with the software renderer), RSS after 10 s idle, CPU over 30 s
# idle. Prints figures; asserts nothing.
#   bench/startup.sh [build-dir] [runs]
set -uo pipefail
BUILD_DIR=$(realpath "${1:-build}")
RUNS=${2:-5}
cd "$(dirname "$0")/.."
if [ -z "${VELORIN_SESSION_DIR:-}" ]; then
  exec bash scripts/session.sh bash "$0" "$BUILD_DIR" "$RUNS"
fi
APP="$BUILD_DIR/bin/velorin"

first_frame() { # platform backend -> ms from exec to first frame
  local log="$VELORIN_SESSION_DIR/ff.log" start now
  rm -rf "$XDG_CONFIG_HOME/Velorin"
  start=$(date +%s%3N)
  QT_QPA_PLATFORM=$1 QT_QUICK_BACKEND=$2 QT_LOGGING_RULES="velorin.startup=true" "$APP" >"$log" 2>&1 &
  local pid=$!
  for _ in $(seq 200); do grep -q "first frame" "$log" && break; sleep 0.05; done
  kill $pid 2>/dev/null; wait $pid 2>/dev/null
  now=$(grep -o "epoch [0-9]*" "$log" | awk '{print $2}')
  [ -n "$now" ] && echo $((now - start)) || echo "n/a"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

for mode in "offscreen software" "xcb software" "xcb ''"; do
  set -- $mode
  backend=${2//\'/}
  first_frame "$1" "$backend" >/dev/null # warm the caches
  vals=$(for _ in $(seq "$RUNS"); do first_frame "$1" "$backend"; done)
  echo "first frame, platform=$1 backend=${backend:-default}: median $(echo "$vals" | median) ms (runs: $(echo $vals))"
done

rm -rf "$XDG_CONFIG_HOME/Velorin"
QT_QUICK_BACKEND=software "$APP" >/dev/null 2>&1 &
pid=$!
sleep 10
rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
echo "idle RSS after 10 s (xcb, software): $((rss / 1024)) MB"
t0=$(awk '{print $14+$15}' /proc/$pid/stat)
sleep 30
t1=$(awk '{print $14+$15}' /proc/$pid/stat)
hz=$(getconf CLK_TCK)
echo "idle CPU over 30 s: $(awk -v d=$((t1 - t0)) -v hz=$hz 'BEGIN {printf "%.2f", 100 * d / hz / 30}') % of one core"
kill $pid 2>/dev/null
wait $pid 2>/dev/null
