#!/usr/bin/env bash
# Starts the stand-in vendor service on 127.0.0.1 and, once it answers, the
# program pointed at it. Usage: run.sh [BUILD] [STANDIN_PORT] [DASHBOARD_PORT]
# The ports go into a copy of data/deploy.json that both processes read, so
# the program's service addresses and the stand-in's links follow them.
set -euo pipefail
BUILD=${1:-build}
PORT=${2:-8765}
DASHBOARD_PORT=${3:-6698}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
for p in "$PORT" "$DASHBOARD_PORT"; do
  if ! [[ $p =~ ^[0-9]+$ ]] || ((p < 1 || p > 65535)); then
    echo "run: $p is not a port number" >&2
    exit 2
  fi
done
STANDIN=$BUILD/standin/lq_standin
STATE=${XDG_STATE_HOME:-$HOME/.local/state}/lanqi-standin
mkdir -p "$STATE"
if [ ! -x "$STANDIN" ]; then
  echo "run: the stand-in service is not built yet" >&2
  exit 1
fi
DEPLOY=$(mktemp "$STATE/deploy.XXXXXX.json")
sed -e "s#127\.0\.0\.1:8765#127.0.0.1:$PORT#g" \
    -e "s#\"dashboard_port\": *[0-9][0-9]*#\"dashboard_port\": $DASHBOARD_PORT#" \
    "$ROOT/data/deploy.json" >"$DEPLOY"
export LQ_DEPLOY_FILE=$DEPLOY
cd "$ROOT"
"$STANDIN" --port "$PORT" --db "$STATE/standin.db" --settings "$ROOT/standin/standin.json" --deploy "$DEPLOY" &
SPID=$!
trap 'kill $SPID 2>/dev/null || true; rm -f "$DEPLOY"' EXIT
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break
  kill -0 $SPID 2>/dev/null || { echo "run: the stand-in service did not start" >&2; exit 1; }
  sleep 0.1
done
if [ -x "$BUILD/src/lanqiai" ]; then
  "$BUILD/src/lanqiai"
else
  echo "run: the program is not built yet; the stand-in service runs on 127.0.0.1:$PORT (Ctrl+C ends it)"
  wait $SPID
fi
