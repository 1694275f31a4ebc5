#!/usr/bin/env bash
# Screenshot of the app for eyeballing layouts:
#   scripts/screenshot.sh <out.png> <width> <height> <light|dark|system> [signed-in] [build-dir]
# Runs inside scripts/session.sh (fresh profile each time). SHOT_SERVER,
# SHOT_TOKEN, SHOT_USER_ID and SHOT_USER_NAME sign in against a running server.
set -euo pipefail
OUT=$(realpath -m "$1"); W=$2; H=$3; MODE=$4; SIGNED=${5:-}; BUILD=${6:-build}
cd "$(dirname "$0")/.."
ROOT=$(pwd)
if [ -z "${VELORIN_SESSION_DIR:-}" ]; then
  exec bash scripts/session.sh bash "$0" "$@"
fi
mkdir -p "$XDG_CONFIG_HOME/Velorin"
{
  echo "[General]"
  echo "themeMode=$MODE"
  echo "windowFrame=\"0,0,$W,$H,0\""
  if [ -n "$SIGNED" ]; then echo "userId=${SHOT_USER_ID:-u-1}"; echo "userName=${SHOT_USER_NAME:-Alex}"; fi
  [ -n "${SHOT_SERVER:-}" ] && echo "serverUrl=$SHOT_SERVER"
} >"$XDG_CONFIG_HOME/Velorin/Velorin.conf"
if [ -n "$SIGNED" ]; then
  printf '%s' "${SHOT_TOKEN:-dev-token}" | secret-tool store --label="Velorin authToken" user authToken server Velorin type plaintext
fi
QT_QUICK_BACKEND=software "$ROOT/$BUILD/bin/velorin" >"$VELORIN_SESSION_DIR/app.log" 2>&1 &
APP=$!
sleep "${SHOT_DELAY:-3}"
import -window root -crop "${W}x${H}+0+0" "$OUT"
kill $APP 2>/dev/null || true
wait $APP 2>/dev/null || true
cat "$VELORIN_SESSION_DIR/app.log" | grep -v "^QStandardPaths" | head -20
