#!/usr/bin/env bash
# Fresh connections under keep-alive load: wrk holds 8 keep-alive connections
# on GET /health while 4 clients open a new TCP connection for every request.
# Every fresh connection must get its answer (or a logged refusal); the
# script prints the counts and the rates and exits 1 when any connection was
# closed unanswered. Bounded: DURATION seconds (default 20) and at most
# MAX_REQUESTS fresh connections per client (default 200000).
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${WF_BINARY:-build/wrenfold-helper}
DURATION=${DURATION:-20}
MAX_REQUESTS=${MAX_REQUESTS:-200000}
command -v wrk >/dev/null || WITH_BENCH=1 bash scripts/install-deps.sh

work=$(mktemp -d)
cleanup() {
  [[ -n "${wrk_pid:-}" ]] && kill "$wrk_pid" 2>/dev/null || true
  [[ -n "${svc_pid:-}" ]] && kill "$svc_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/home" "$work/tmp"
HOME="$work/home" TMPDIR="$work/tmp" "$BIN" -listen tcp -port "$port" >/dev/null 2>&1 &
svc_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done

wrk -t2 -c8 -d"$((DURATION + 2))s" "http://127.0.0.1:$port/health" >"$work/wrk.txt" 2>&1 &
wrk_pid=$!
sleep 1

status=0
python3 - "$port" "$DURATION" "$MAX_REQUESTS" <<'PY' || status=$?
import multiprocessing, socket, sys, time

port, duration, max_requests = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
REQUEST = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"

def client(_):
    answered = unanswered = other = 0
    end = time.monotonic() + duration
    for _ in range(max_requests):
        if time.monotonic() >= end:
            break
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        try:
            s.sendall(REQUEST)
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        except (ConnectionResetError, BrokenPipeError, socket.timeout):
            data = b""
        finally:
            s.close()
        if data.startswith(b"HTTP/1.1 200 "):
            answered += 1
        elif not data:
            unanswered += 1
        else:
            other += 1
    return answered, unanswered, other

with multiprocessing.Pool(4) as pool:
    results = pool.map(client, range(4))
answered = sum(r[0] for r in results)
unanswered = sum(r[1] for r in results)
other = sum(r[2] for r in results)
print(f"fresh connections: {answered + unanswered + other} in {duration:.0f} s, "
      f"{(answered + unanswered + other) / duration:.0f}/s; answered 200: {answered}, "
      f"closed unanswered: {unanswered}, other answers: {other}")
sys.exit(1 if unanswered or other else 0)
PY
wait "$wrk_pid" || true
wrk_pid=
echo "keep-alive load: $(grep -E 'Requests/sec' "$work/wrk.txt")"
exit $status
