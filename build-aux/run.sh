#!/usr/bin/env bash
# Starts the stand-in vendor service on 127.0.0.1 and, once it exists, the
# program pointed at it (data/deploy.json holds the addresses).
set -euo pipefail
BUILD=${1:-build}
PORT=${2:-8765}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
STANDIN=$ROOT/$BUILD/standin/lq_standin
STATE=${XDG_STATE_HOME:-$HOME/.local/state}/lanqi-standin
mkdir -p "$STATE"
if [ ! -x "$STANDIN" ]; then
  echo "run: the stand-in service is not built yet" >&2
  exit 1
fi
cd "$ROOT"
"$STANDIN" --port "$PORT" --db "$STATE/standin.db" --settings "$ROOT/standin/standin.json" --deploy "$ROOT/data/deploy.json" &
SPID=$!
trap 'kill $SPID 2>/dev/null || true' EXIT
sleep 0.5
if [ -x "$ROOT/$BUILD/src/lanqiai" ]; then
  "$ROOT/$BUILD/src/lanqiai"
else
  echo "run: the program is not built yet; the stand-in service runs on 127.0.0.1:$PORT (Ctrl+C ends it)"
  wait $SPID
fi
