#!/usr/bin/env bash
# Process output streaming: a child prints LINES lines of 100 bytes (99
# characters and a line feed); one WebSocket subscriber on loopback receives
# them. Measured from the start request to the "exit" message, through the
# service and through a Node.js peer (child_process + ws) in the same run;
# then again with a second subscriber that never reads.
#
# Prints lines per second, the ratio against the peer, and the peak RSS
# (VmHWM) of the serving process. Each figure is the median of RUNS runs.
#
#   bench/process_stream.sh     (BUILD_DIR defaults to ./build; SERVICE_BIN
#                                overrides the binary; LINES, RUNS)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
BIN=${SERVICE_BIN:-$BUILD/wrenfold-helper}
OUT=$ROOT/bench/out
LINES=${LINES:-1000000}
RUNS=${RUNS:-3}
mkdir -p "$OUT"

[[ -x $BIN ]] || { echo "missing $BIN: build first" >&2; exit 1; }
command -v node >/dev/null || { echo "node is required (scripts/install-deps.sh with WITH_BENCH=1)" >&2; exit 1; }

CLIENT=$OUT/stream_client
if [[ ! -x $CLIENT || $ROOT/bench/peers/stream_client.cc -nt $CLIENT ]]; then
  g++ -O2 -std=c++20 -o "$CLIENT" "$ROOT/bench/peers/stream_client.cc"
fi
if [[ ! -d $ROOT/bench/peers/node_modules/ws ]]; then
  (cd "$ROOT/bench/peers" && npm install --no-audit --no-fund --no-package-lock --silent >/dev/null)
fi

PAYLOAD=$(head -c 99 /dev/zero | tr '\0' x)
BODY="{\"name\":\"bench\",\"command\":\"sh\",\"args\":[\"-c\",\"yes $PAYLOAD | head -n $LINES\"]}"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_http() {  # port
  for _ in $(seq 200); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.05
  done
  echo "server on port $1 did not come up" >&2
  return 1
}

# One measurement: kind (service|node), idle subscriber (0|1).
# Prints "lines seconds peak_rss_kb".
measure() {
  local kind=$1 idle=$2 port tmp pid idle_pid=""
  port=$(free_port)
  tmp=$(mktemp -d)
  if [[ $kind == service ]]; then
    HOME=$tmp TMPDIR=$tmp "$BIN" -listen tcp -port "$port" >"$tmp/out" 2>&1 &
  else
    node "$ROOT/bench/peers/process_stream_peer.js" "$port" >"$tmp/out" 2>&1 &
  fi
  pid=$!
  wait_http "$port"
  if [[ $idle == 1 ]]; then
    "$CLIENT" "$port" bench --idle 300 >"$tmp/idle" &
    idle_pid=$!
    for _ in $(seq 100); do grep -q subscribed "$tmp/idle" && break; sleep 0.05; done
  fi
  local result
  # A subscriber dropped by the server ends the client early: count 0 lines.
  result=$("$CLIENT" "$port" bench "$BODY" 2>"$tmp/client.err") || result="0 1"
  local rss
  rss=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  [[ -n $idle_pid ]] && kill "$idle_pid" 2>/dev/null && wait "$idle_pid" 2>/dev/null || true
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$tmp"
  echo "$result $rss"
}

# Median of RUNS measurements, by lines per second. Prints "rate rss_kb lines".
median() {
  local kind=$1 idle=$2 rows=()
  for _ in $(seq "$RUNS"); do
    read -r lines secs rss < <(measure "$kind" "$idle")
    if [[ $lines != "$LINES" ]]; then
      echo "$kind (idle subscriber: $idle): the subscriber was dropped or lost lines" >&2
    fi
    rows+=("$(awk -v l="$lines" -v s="$secs" 'BEGIN {printf "%.0f", l / s}') $rss $lines")
  done
  printf '%s\n' "${rows[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p"
}

read -r svc_rate svc_rss _ < <(median service 0)
read -r node_rate node_rss _ < <(median node 0)
read -r svc2_rate svc2_rss _ < <(median service 1)
read -r node2_rate node2_rss _ < <(median node 1)

printf 'process_stream: %d lines of 100 bytes, median of %d runs\n' "$LINES" "$RUNS"
printf '  %-36s %10s lines/s  peak RSS %6.1f MB\n' \
  "service, 1 subscriber" "$svc_rate" "$(awk -v k="$svc_rss" 'BEGIN {print k/1024}')" \
  "node peer, 1 subscriber" "$node_rate" "$(awk -v k="$node_rss" 'BEGIN {print k/1024}')" \
  "service, + idle subscriber" "$svc2_rate" "$(awk -v k="$svc2_rss" 'BEGIN {print k/1024}')" \
  "node peer, + idle subscriber" "$node2_rate" "$(awk -v k="$node2_rss" 'BEGIN {print k/1024}')"
awk -v a="$svc_rate" -v b="$node_rate" -v c="$svc2_rate" 'BEGIN {
  if (a == 0 || b == 0) { print "  no ratio: a subscriber was dropped (see above)"; exit }
  printf "  ratio service/node: %.2fx\n", a / b
  printf "  service rate with idle subscriber: %.0f%% of the single-subscriber rate\n", 100 * c / a
}'
