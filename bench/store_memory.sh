#!/usr/bin/env bash
# Memory of one huge PUT /store/set: peak RSS growth of the service for a body
# whose value is an array of ELEMENTS small numbers (30 million: about 60 MB)
# creating a new document, for CONCURRENT such requests at once (new
# documents too), and for one that sets the path again in the document the
# first one created (SQLite then parses the stored document). Target: growth
# at most 4x the body.
#
# Peer, same run: the sqlite3 shell running the statement the store runs for
# a new document (json_set('{}', path, json(value))) on the same value text,
# its own peak RSS as /usr/bin/time reports it: what SQLite alone needs.
#
# Environment: BUILD_DIR (default ./build), WF_BINARY (default
# $BUILD_DIR/wrenfold-helper), ELEMENTS (30000000), CONCURRENT (3).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
BINARY=${WF_BINARY:-$BUILD_DIR/wrenfold-helper}
ELEMENTS=${ELEMENTS:-30000000}
CONCURRENT=${CONCURRENT:-3}

for tool in curl sqlite3 python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/wf-store-memory.XXXXXX")
SERVER_PID=
cleanup() {
  if [[ -n $SERVER_PID ]]; then
    kill -INT "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

python3 - "$WORK" "$ELEMENTS" <<'PY'
import sys
work, n = sys.argv[1], int(sys.argv[2])
value = "[" + ",".join(["0"] * n) + "]"
with open(work + "/value.json", "w") as f:
    f.write(value)
for i in range(8):
    with open("%s/body%d.json" % (work, i), "w") as f:
        f.write('{"key":"big%d.v","value":%s}' % (i, value))
PY
BODY=$(stat -c %s "$WORK/body0.json")

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$WORK/home" "$WORK/tmp"
(cd "$WORK" && HOME=$WORK/home TMPDIR=$WORK/tmp exec "$BINARY" -listen tcp -port "$PORT" \
  >"$WORK/out.txt" 2>&1) &
SERVER_PID=$!
URL=http://127.0.0.1:$PORT
for _ in $(seq 100); do curl -fs "$URL/health" >/dev/null && break; sleep 0.1; done
curl -fs -X POST "$URL/store/init" -d "{\"dataDir\":\"$WORK/data\"}" >/dev/null

kib() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$SERVER_PID/status"; }

# Peak growth over the RSS before the requests, in MB; VmHWM only rises, so
# the single-request figure is taken first.
# Arguments: the first and the last body file's number.
run() {
  local first=$1 last=$2 before status
  echo 5 >"/proc/$SERVER_PID/clear_refs"  # restart the peak (VmHWM) from here
  before=$(kib VmRSS)
  local pids=()
  for i in $(seq "$first" "$last"); do
    curl -s -o "$WORK/answer$i.json" -w '%{http_code}\n' -X PUT "$URL/store/set" \
      -H 'Content-Type: application/json' --data-binary "@$WORK/body$i.json" >"$WORK/status$i" &
    pids+=($!)
  done
  wait "${pids[@]}"
  for i in $(seq "$first" "$last"); do
    status=$(cat "$WORK/status$i")
    [[ $status == 200 ]] || { echo "request $i answered $status: $(cat "$WORK/answer$i.json")" >&2; exit 1; }
  done
  echo $(( ($(kib VmHWM) - before) / 1024 ))
}

ONE=$(run 0 0)
MANY=$(run 1 "$CONCURRENT")
AGAIN=$(run 0 0)
PEER=$( { /usr/bin/time -f '%M' sqlite3 "$WORK/peer.db" \
  "CREATE TABLE store (key TEXT PRIMARY KEY NOT NULL, value JSON NOT NULL);
   INSERT INTO store VALUES ('big', json_set('{}', '\$.v', json(readfile('$WORK/value.json'))));" \
  >/dev/null; } 2>&1 | tail -1)

MB=$((BODY / 1000000))
echo "body: $MB MB ($ELEMENTS array elements)"
awk -v one="$ONE" -v many="$MANY" -v again="$AGAIN" -v n="$CONCURRENT" -v peer="$((PEER / 1024))" -v body="$MB" 'BEGIN {
  printf "ours, 1 request:           peak RSS growth %5d MB = %.1fx the body (target <= 4x)\n", one, one / body
  printf "ours, %d requests at once:  peak RSS growth %5d MB = %.1fx one body\n", n, many, many / body
  printf "ours, into the existing document: peak RSS growth %5d MB = %.1fx the body\n", again, again / body
  printf "peer (sqlite3 shell alone): peak RSS        %5d MB = %.1fx the body\n", peer, peer / body
}'
