#!/usr/bin/env bash
# Document store benchmark.
#
# (a) Engine vs peer, same run: SetPath, GetPath and ArrayPush through
#     wf::store::Store (wf_store_bench) against a plain C program running the
#     same SQL with the same transactions and connection settings on the same
#     SQLite (wf_store_peer), 1,000 documents of about 1 KB. Each round runs
#     the peer then the engine; the median of the per-round ratios is
#     reported, on disk and on tmpfs. Target: engine >= 85% of the peer.
# (b) End to end over TCP keep-alive with wrk: PUT /store/set and
#     POST /store/get with 16 connections, and /store/get with 1 connection to
#     show that reads scale with concurrent readers.
# (c) The same /store/get runs while the service's standard output goes to a
#     console that stops reading for 50 ms every 250 ms (as a terminal or a
#     busy journal does): logging must not hold requests while it waits.
#     Target: p99 at 16 connections within 5x the 1-connection p99.
#
# Environment: BUILD_DIR (default ./build), WF_BINARY (default
# $BUILD_DIR/wrenfold-helper), ROUNDS (7), WRITE_OPS (500), READ_OPS
# (50000), DURATION (10s).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
BINARY=${WF_BINARY:-$BUILD_DIR/wrenfold-helper}
ROUNDS=${ROUNDS:-7}
DOCS=1000
WRITE_OPS=${WRITE_OPS:-500}
READ_OPS=${READ_OPS:-50000}
DURATION=${DURATION:-10s}

cmake --build "$BUILD_DIR" --target bench_programs >/dev/null

WORK=$(mktemp -d "${TMPDIR:-/tmp}/wf-store-bench.XXXXXX")
SERVER_PID=
READER_PID=
stop_server() {
  if [[ -n $SERVER_PID ]]; then
    kill -INT "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  if [[ -n $READER_PID ]]; then
    wait "$READER_PID" 2>/dev/null || true  # ends at the server's EOF
  fi
  SERVER_PID= READER_PID=
}
cleanup() {
  stop_server
  rm -rf "$WORK"
}
trap cleanup EXIT

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# ---------------------------------------------------------------- (a) engine
# Each round runs the peer, then the engine, back to back; the ratio of the
# pair is taken per round and the median ratio reported, so that changes in
# disk latency during the run (fsync dominates every write) cancel out.
# The rounds run twice: on the disk under TMPDIR (the real cost, durability
# included) and on tmpfs (/dev/shm), where a sync costs nothing and the
# figures show the engine's own overhead on top of SQLite.
# Each side reports ops per wall-clock second and ops per CPU second. The
# target is judged on the CPU ratio: on a shared machine the wall ratio also
# measures what other processes do to the scheduler and the disk.

# Median over the rounds of engine/peer for column $2 (4: wall, 5: CPU).
pair_ratio() {
  awk -v op="$1" -v col="$2" '$3 == op {v[$1, $2] = $col}
    END {for (k in v) {split(k, a, SUBSEP);
         if (a[1] == "engine") print 100 * v["engine", a[2]] / v["peer", a[2]]}}' \
    "$WORK/pairs.txt" | median
}

compare() {  # label base-dir
  local label=$1 base=$2 r side dir bin
  : >"$WORK/pairs.txt"
  for ((r = 1; r <= ROUNDS; r++)); do
    for side in peer engine; do
      dir=$(mktemp -d "$base/wf-store-bench-$side.XXXXXX")
      if [[ $side == peer ]]; then bin=$BUILD_DIR/wf_store_peer; else bin=$BUILD_DIR/wf_store_bench; fi
      "$bin" "$dir" "$DOCS" "$WRITE_OPS" "$READ_OPS" | sed "s/^/$side $r /" >>"$WORK/pairs.txt"
      rm -rf "$dir"
    done
  done
  echo "-- $label ($base)"
  printf "%-10s %12s %12s %11s %11s\n" op "peer ops/s" "engine ops/s" "wall ratio" "CPU ratio"
  local op p e wall cpu
  for op in SetPath GetPath ArrayPush; do
    p=$(awk -v op=$op '$1 == "peer" && $3 == op {print $4}' "$WORK/pairs.txt" | median)
    e=$(awk -v op=$op '$1 == "engine" && $3 == op {print $4}' "$WORK/pairs.txt" | median)
    wall=$(pair_ratio "$op" 4)
    cpu=$(pair_ratio "$op" 5)
    printf "%-10s %12s %12s %10.1f%% %10.1f%%\n" "$op" "$p" "$e" "$wall" "$cpu"
    awk -v r="$cpu" 'BEGIN {exit !(r < 85)}' && below=1
  done
  return 0
}

echo "== (a) engine vs peer: $DOCS docs of ~1 KB, $WRITE_OPS writes, $READ_OPS reads, $ROUNDS rounds"
below=0
compare "disk" "${TMPDIR:-/tmp}"
[[ -d /dev/shm && -w /dev/shm ]] && compare "tmpfs" /dev/shm
[[ $below == 0 ]] && echo "target (CPU ratio >= 85% of peer): met" ||
  echo "target (CPU ratio >= 85% of peer): NOT met"

# ---------------------------------------------------------------- (b) e2e
if [[ ! -x $BINARY ]]; then
  echo "== (b) skipped: $BINARY not built"
  exit 0
fi
if ! command -v wrk >/dev/null; then
  echo "== (b) skipped: wrk not installed"
  exit 0
fi
# start_server CONSOLE: the service on a fresh port, HOME and data directory,
# its standard output to CONSOLE (a file or a FIFO); then init and 1,000
# documents of ~1 KB over one keep-alive connection.
start_server() {
  PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  rm -rf "$WORK/home" "$WORK/tmp" "$WORK/data"
  mkdir -p "$WORK/home" "$WORK/tmp" "$WORK/data"
  HOME=$WORK/home TMPDIR=$WORK/tmp "$BINARY" -listen tcp -port "$PORT" >"$1" 2>&1 &
  SERVER_PID=$!
  URL=http://127.0.0.1:$PORT
  for _ in $(seq 100); do
    curl -fs "$URL/health" >/dev/null 2>&1 && break
    sleep 0.1
  done
  python3 - "$PORT" "$WORK/data" "$DOCS" <<'EOF'
import http.client, json, sys
port, data_dir, docs = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
c = http.client.HTTPConnection("127.0.0.1", port)
def call(method, path, body):
    c.request(method, path, body=json.dumps(body), headers={"Content-Type": "application/json"})
    r = c.getresponse(); r.read()
    if r.status != 200: sys.exit("%s %s: %d" % (method, path, r.status))
call("POST", "/store/init", {"dataDir": data_dir})
for i in range(docs):
    call("PUT", "/store/set", {"key": "doc%d" % i, "value": {
        "id": i, "list": [], "payload": "x" * 800, "tags": ["alpha", "beta", "gamma"],
        "profile": {"counter": 0, "email": "user%d@example.com" % i, "name": "User %d" % i}}})
EOF
}
start_server "$WORK/server.out"

cat >"$WORK/set.lua" <<EOF
local n = 0
request = function()
  n = n + 1
  local body = string.format('{"key":"doc%d.profile.counter","value":%d}', math.random(0, $DOCS - 1), n)
  return wrk.format("PUT", "/store/set", {["Content-Type"] = "application/json"}, body)
end
EOF
cat >"$WORK/get.lua" <<EOF
request = function()
  local body = string.format('{"key":"doc%d.profile.name"}', math.random(0, $DOCS - 1))
  return wrk.format("POST", "/store/get", {["Content-Type"] = "application/json"}, body)
end
EOF

run_wrk() {  # label threads connections script path
  local out tag=${1//[^A-Za-z0-9]/_}
  out=$(wrk -t"$2" -c"$3" -d"$DURATION" --latency -s "$WORK/$4" "$URL$5")
  local rps p99 errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
  printf "%-26s %12s req/s   p99 %-9s non-2xx %s\n" "$1" "$rps" "$p99" "${errors:-0}"
  echo "$rps" >"$WORK/rps-$tag"
  echo "$p99" >"$WORK/p99-$tag"
}

echo "== (b) end to end over TCP keep-alive ($DURATION each)"
run_wrk "PUT /store/set c16" 2 16 set.lua /store/set
run_wrk "POST /store/get c16" 2 16 get.lua /store/get
run_wrk "POST /store/get c1" 1 1 get.lua /store/get
awk -v a="$(cat "$WORK/rps-POST__store_get_c16")" -v b="$(cat "$WORK/rps-POST__store_get_c1")" \
  'BEGIN {printf "read scaling 16 vs 1 connections: %.2fx\n", a / b}'
stop_server

# ---------------------------------------------------------------- (c) console
mkfifo "$WORK/console"
python3 -c '
import os, time
resume = time.monotonic() + 0.25
while True:
    data = os.read(0, 1 << 16)
    if not data:
        break
    if time.monotonic() >= resume:
        time.sleep(0.05)
        resume = time.monotonic() + 0.25
' <"$WORK/console" &
READER_PID=$!
start_server "$WORK/console"
echo "== (c) console that stalls 50 ms every 250 ms ($DURATION each)"
run_wrk "POST /store/get c16 stall" 2 16 get.lua /store/get
run_wrk "POST /store/get c1 stall" 1 1 get.lua /store/get
stop_server
# wrk prints latencies with their unit (us, ms, s).
to_ms() { awk '{v = $1 + 0; if ($1 ~ /us$/) v /= 1000; else if ($1 ~ /[0-9]s$/) v *= 1000; print v}'; }
for run in "" "_stall"; do
  a=$(to_ms <"$WORK/p99-POST__store_get_c16$run") b=$(to_ms <"$WORK/p99-POST__store_get_c1$run")
  awk -v a="$a" -v b="$b" -v r="${run:-plain}" 'BEGIN {printf "p99 16 vs 1 connections (%s console): %.1fx, target <= 5x: %s\n", r == "_stall" ? "stalling" : "file", a / b, a <= 5 * b ? "met" : "NOT met"}'
done
