#!/usr/bin/env bash
# `make test`: every test through CTest inside a private headless session.
# The server suites also run against a throw-away PostgreSQL cluster, made in
# a temporary directory for this run and removed afterwards, whatever the
# outcome; the machine's own clusters are never touched.
set -euo pipefail
#   scripts/test-session.sh [BUILD_DIR] [more ctest arguments, e.g. -L server]
BUILD_DIR=${1:-build}
shift || true
cd "$(dirname "$0")/.."
ROOT=$(pwd)
case "$BUILD_DIR" in
  /*) ;;
  *) BUILD_DIR="$ROOT/$BUILD_DIR" ;;
esac

PG_BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$PG_BIN" ] || [ ! -x "$PG_BIN/pg_ctl" ]; then
  echo "test-session: PostgreSQL is not installed (scripts/install-deps.sh)" >&2
  exit 1
fi
PG_DIR=$(mktemp -d /tmp/velorin-pg.XXXXXX)
# PostgreSQL refuses to run as root: as root the cluster belongs to the
# unprivileged postgres account.
if [ "$(id -u)" = 0 ]; then
  chown postgres: "$PG_DIR"
  as_pg() { runuser -u postgres -- "$@"; }
else
  as_pg() { "$@"; }
fi
PG_STARTED=
stop_pg() {
  if [ -n "$PG_STARTED" ]; then
    as_pg "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m immediate stop >/dev/null 2>&1 || true
  fi
  rm -rf "$PG_DIR"
}
trap stop_pg EXIT

PG_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
as_pg "$PG_BIN/initdb" -D "$PG_DIR/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
  >"$PG_DIR/initdb.log" 2>&1 || { cat "$PG_DIR/initdb.log" >&2; exit 1; }
PG_STARTED=1
as_pg "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" -w \
  -o "-p $PG_PORT -k $PG_DIR -c listen_addresses=127.0.0.1 -c max_connections=300" start >/dev/null \
  || { cat "$PG_DIR/server.log" >&2; exit 1; }
export VELORIN_TEST_POSTGRES="postgresql://postgres@127.0.0.1:$PG_PORT/postgres"

bash scripts/session.sh ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 300 -j2 "$@"
