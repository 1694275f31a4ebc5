#!/usr/bin/env bash
# `make run`: starts the local backend on 127.0.0.1:5294 unless one already
# answers there, then the app. The backend started here stops with the app.
set -uo pipefail
BUILD_DIR=${1:-build}
cd "$(dirname "$0")/.."
SERVER_PID=""
if ! curl -fsS --max-time 2 http://127.0.0.1:5294/api/health >/dev/null 2>&1; then
  if [ -x "$BUILD_DIR/bin/velorin-server" ]; then
    "$BUILD_DIR/bin/velorin-server" --bind 127.0.0.1 --port 5294 &
    SERVER_PID=$!
    for _ in $(seq 50); do
      curl -fsS --max-time 1 http://127.0.0.1:5294/api/health >/dev/null 2>&1 && break
      sleep 0.1
    done
  else
    echo "run: no velorin-server built; the app starts without a local backend" >&2
  fi
fi
"$BUILD_DIR/bin/velorin"
rc=$?
[ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null
exit $rc
