#!/usr/bin/env bash
# Start-up and idle figures of `velorin` beside a bare Qt Quick window (one
# text, QML compiled ahead of time) on the same display: time from exec to the
# first frame for both, alternated run by run so that the machine's load falls
# on both alike, their ratio and the CPU time each spent to get there, then
# RSS after 10 s idle and CPU over 30 s idle.
# Xvfb with the software renderer, a fresh profile for every run. Prints
# figures; asserts nothing.
#   bench/startup.sh [build-dir] [runs]
# STARTUP_SIGNED_IN=1 starts the app as a returning learner (stored learner id
# and token) instead of a new one. STARTUP_TRACE=1 also prints the median time
# from exec to each step the app logs (category velorin.startup).
set -uo pipefail
BUILD_DIR=$(realpath "${1:-build}")
RUNS=${2:-7}
cd "$(dirname "$0")/.."
if [ -z "${VELORIN_SESSION_DIR:-}" ]; then
  exec bash scripts/session.sh bash "$0" "$BUILD_DIR" "$RUNS"
fi
APP="$BUILD_DIR/bin/velorin"
BARE="$BUILD_DIR/bin/startup_bare_window"
LOG="$VELORIN_SESSION_DIR/startup.log"
STEPS="$VELORIN_SESSION_DIR/steps.tsv"
export QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software

fresh_profile() {
  rm -rf "$XDG_CONFIG_HOME/Velorin" "$XDG_CACHE_HOME"/* "$XDG_DATA_HOME/Velorin"
  if [ -n "${STARTUP_SIGNED_IN:-}" ]; then
    mkdir -p "$XDG_CONFIG_HOME/Velorin"
    printf '[General]\nuserId=bench-learner\nuserName=Ann\n' >"$XDG_CONFIG_HOME/Velorin/Velorin.conf"
  fi
}

# The token where the app's secret store looks for it.
if [ -n "${STARTUP_SIGNED_IN:-}" ]; then
  printf 'bench-token' | secret-tool store --label="Velorin/authToken" \
    xdg:schema org.qt.keychain user authToken server Velorin type plaintext
fi

run_once() { # program, last line -> "frame-ms screen-ms frame-cpu-ms screen-cpu-ms" (n/a when missing)
  local start pid ff fs fc sc
  fresh_profile
  # Emptied here, not by the redirection: the wait below could read the last run's lines.
  : >"$LOG"
  start=$(date +%s%3N)
  QT_LOGGING_RULES="velorin.startup=true" "$1" >"$LOG" 2>&1 &
  pid=$!
  for _ in $(seq 400); do grep -q "$2" "$LOG" && break; sleep 0.025; done
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  ff=$(grep -o "first frame after.*epoch [0-9]*" "$LOG" | grep -o "[0-9]*$")
  fs=$(grep -o "first screen frame after.*epoch [0-9]*" "$LOG" | grep -o "[0-9]*$")
  fc=$(grep -o "first frame after.*cpu [0-9]*" "$LOG" | grep -o "[0-9]*$")
  sc=$(grep -o "first screen frame after.*cpu [0-9]*" "$LOG" | grep -o "[0-9]*$")
  # The bare window has no screen of its own: its first frame is its screen.
  [ -z "$fs" ] && fs=$ff && sc=$fc
  # Each step's time from exec, for the breakdown.
  grep -o "velorin.startup: .* after [0-9]* ms (cpu [0-9]* ms, epoch [0-9]*)" "$LOG" |
    sed -E "s/velorin.startup: (.*) after [0-9]+ ms \(cpu ([0-9]+) ms, epoch ([0-9]+)\)/\3 \2 \1/" |
    awk -v s="$start" '{e=$1; c=$2; $1=""; $2=""; print substr($0, 3) "\t" e - s "\t" c}' >>"$STEPS"
  echo "$([ -n "$ff" ] && echo $((ff - start)) || echo n/a) $([ -n "$fs" ] && echo $((fs - start)) || echo n/a) ${fc:-n/a} ${sc:-n/a}"
}

median() { grep -v n/a | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

load=$(cut -d' ' -f1-3 /proc/loadavg)
# Warm the page cache for both programs first.
run_once "$BARE" "first frame" >/dev/null
run_once "$APP" "first screen frame" >/dev/null
bare=() frame=() screen=() bare_cpu=() frame_cpu=() screen_cpu=()
: >"$STEPS"
for _ in $(seq "$RUNS"); do
  read -r b _ bc _ < <(run_once "$BARE" "first frame")
  read -r f s fc sc < <(run_once "$APP" "first screen frame")
  bare+=("$b") frame+=("$f") screen+=("$s") bare_cpu+=("$bc") frame_cpu+=("$fc") screen_cpu+=("$sc")
done
if [ -n "${STARTUP_TRACE:-}" ]; then
  echo "velorin, each step from exec (median over the runs, ms; wall and CPU):"
  cut -f1 "$STEPS" | awk '!seen[$0]++' | while IFS= read -r step; do
    printf '  %-34s %6s %6s\n' "$step" "$(awk -F'\t' -v s="$step" '$1 == s {print $2}' "$STEPS" | median)" \
      "$(awk -F'\t' -v s="$step" '$1 == s {print $3}' "$STEPS" | median)"
  done
fi
bare_median=$(printf '%s\n' "${bare[@]}" | median)
frame_median=$(printf '%s\n' "${frame[@]}" | median)
screen_median=$(printf '%s\n' "${screen[@]}" | median)
echo "load average before the runs: $load, after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "bare Qt Quick window, first frame:   median $bare_median ms (runs: ${bare[*]})"
echo "velorin, first frame:                median $frame_median ms (runs: ${frame[*]}), $(ratio "$frame_median" "$bare_median") x the bare window"
echo "velorin, first frame with its screen: median $screen_median ms (runs: ${screen[*]}), $(ratio "$screen_median" "$bare_median") x the bare window"
# CPU time to the frame moves less with the machine's load than the clock does.
bare_cpu_median=$(printf '%s\n' "${bare_cpu[@]}" | median)
frame_cpu_median=$(printf '%s\n' "${frame_cpu[@]}" | median)
screen_cpu_median=$(printf '%s\n' "${screen_cpu[@]}" | median)
echo "CPU time to the frame: bare window $bare_cpu_median ms, velorin's first frame $frame_cpu_median ms ($(ratio "$frame_cpu_median" "$bare_cpu_median") x), with its screen $screen_cpu_median ms ($(ratio "$screen_cpu_median" "$bare_cpu_median") x)"

fresh_profile
"$APP" >/dev/null 2>&1 &
pid=$!
sleep 10
rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
echo "idle RSS after 10 s: $((rss / 1024)) MB"
t0=$(awk '{print $14+$15}' /proc/$pid/stat)
sleep 30
t1=$(awk '{print $14+$15}' /proc/$pid/stat)
hz=$(getconf CLK_TCK)
echo "idle CPU over 30 s: $(awk -v d=$((t1 - t0)) -v hz="$hz" 'BEGIN {printf "%.2f", 100 * d / hz / 30}') % of one core"
kill $pid 2>/dev/null
wait $pid 2>/dev/null
