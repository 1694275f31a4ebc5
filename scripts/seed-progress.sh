#!/usr/bin/env bash
# Gives a new learner weeks of practice through the HTTP API, so the progress
# pane has something to show:
#   scripts/seed-progress.sh <velorin-server> <database> [days] [port]
# The server cannot be told another date, so each past day runs it under
# faketime against the same database. Prints the learner's e-mail, password
# and id at the end; sign in with them in the app ("Server" button:
# http://127.0.0.1:<port>).
set -euo pipefail
SERVER=${1:?velorin-server}
DB=${2:?database file}
DAYS=${3:-42}
PORT=${4:-5299}
BASE="http://127.0.0.1:$PORT/api"
FAKETIME_LIB=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
EMAIL="seed-$(date +%s)@example.com"
PASSWORD="practice-every-day"

start() { # [faketime offset]
  if [ -n "${1:-}" ]; then
    # The library rather than the faketime program, which would stand between
    # this script and the server's process id.
    LD_PRELOAD=$FAKETIME_LIB FAKETIME="$1" "$SERVER" --db "$DB" --port "$PORT" --quiet &
  else
    "$SERVER" --db "$DB" --port "$PORT" --quiet &
  fi
  SERVER_PID=$!
  for _ in $(seq 100); do
    curl -fs "$BASE/health" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "velorin-server did not answer" >&2
  exit 1
}
stop() { kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true; }
trap 'kill "${SERVER_PID:-}" 2>/dev/null || true' EXIT

start
reply=$(curl -fs -H 'Content-Type: application/json' -d "{\"name\":\"Ann Lee\",\"email\":\"$EMAIL\",\"password\":\"$PASSWORD\",\"level\":\"intermediate\"}" "$BASE/auth/register")
TOKEN=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])' <<<"$reply")
USER_ID=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["user"]["id"])' <<<"$reply")
stop

SENTENCES=("I usually take the bus to work." "Could you recommend a good book?"
  "We have known each other since school." "She doesn't like coffee in the morning."
  "How long have you lived here?" "I went to the market yesterday.")
SPOKEN=("I usually take the bus to work." "Could you recommend a good book?"
  "We know each other since school." "She don't like coffee in the morning."
  "How long you live here?" "I goed to the market yesterday.")
for day in $(seq "$DAYS" -1 0); do
  # Some days off, the rest a handful of sentences, better later on.
  count=$(( (day * 7 + 3) % 11 ))
  [ "$count" -lt 3 ] && continue
  start "-${day}d"
  for i in $(seq "$count"); do
    k=$(( (day + i) % 6 ))
    spoken=${SPOKEN[$k]}
    [ $(( (day + i) % 3 )) -eq 0 ] || [ "$day" -lt 10 ] && spoken=${SENTENCES[$k]}
    words=$(wc -w <<<"$spoken")
    duration=$(( words * 60000 / (95 + (i * 13 + day) % 70) ))
    curl -fs -o /dev/null -H 'Content-Type: application/json' -H "Authorization: Bearer $TOKEN" \
      -d "{\"userId\":\"$USER_ID\",\"topicId\":$(( k % 3 + 1 )),\"targetSentence\":\"${SENTENCES[$k]}\",\"spokenTranscript\":\"$spoken\",\"style\":\"friendly\",\"durationMs\":$duration,\"pauseCount\":$(( i % 2 )),\"confidence\":null}" \
      "$BASE/practice/attempt"
  done
  stop
done
echo "email $EMAIL"
echo "password $PASSWORD"
echo "userId $USER_ID"
echo "token $TOKEN"
