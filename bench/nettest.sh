#!/usr/bin/env bash
# Connectivity tests: one POST /network/test of 1,000 targets on loopback
# (400 tcp to open ports, 400 tcp to closed ports, 200 HTTP HEAD to a local
# nginx), timeout 2, against a Go peer doing the same (goroutine per target,
# net.DialTimeout, net/http client) measured in the same run.
#
# Prints per request the median wall time, the server's CPU time (user +
# system, all threads) and its peak RSS, with the ratios; then one request of
# 10,000 targets to each, checking that every result is filled.
#
#   bench/nettest.sh     (BUILD_DIR defaults to ./build; SERVICE_BIN overrides
#                         the binary; RUNS requests per server, default 20)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/lib.sh"
BUILD=${BUILD_DIR:-$ROOT/build}
BIN=${SERVICE_BIN:-$BUILD/wrenfold-helper}
RUNS=${RUNS:-20}
[[ -x $BIN ]] || { echo "missing $BIN: build first" >&2; exit 1; }
command -v go >/dev/null && command -v nginx >/dev/null || WITH_BENCH=1 bash "$ROOT/scripts/install-deps.sh"

WORK=$(mktemp -d /tmp/wf-nettest-bench.XXXXXX)
cleanup() {
  set +e
  [[ -n ${SVC_PID:-} ]] && kill -INT "$SVC_PID" 2>/dev/null
  [[ -n ${PEER_PID:-} ]] && kill "$PEER_PID" 2>/dev/null
  [[ -f $WORK/nginx.pid ]] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# The peer is built from source in the run (Go's build cache lives in WORK).
HOME="$WORK" GOCACHE="$WORK/gocache" GO111MODULE=off \
  go build -o "$WORK/nettest_peer" "$ROOT/bench/peers/nettest_peer.go"

read -r SVC_PORT PEER_PORT HTTP_PORT T1 T2 T3 T4 C1 C2 C3 C4 < <(free_ports 11)

mkdir -p "$WORK/nginx/logs" "$WORK/home" "$WORK/tmp"
write_nginx_conf "$WORK" "$HTTP_PORT" "$T1" "$T2" "$T3" "$T4"
nginx -c "$WORK/nginx.conf" -p "$WORK/nginx"

HOME="$WORK/home" TMPDIR="$WORK/tmp" "$BIN" -listen tcp -port "$SVC_PORT" >/dev/null 2>&1 &
SVC_PID=$!
"$WORK/nettest_peer" -listen "127.0.0.1:$PEER_PORT" >/dev/null 2>&1 &
PEER_PID=$!

python3 - "$SVC_PID" "$SVC_PORT" "$PEER_PID" "$PEER_PORT" "$HTTP_PORT" "$T1 $T2 $T3 $T4" \
    "$C1 $C2 $C3 $C4" "$RUNS" <<'PY'
import http.client, json, os, statistics, sys, time
from timing import cpu_seconds, peak_rss_mb

svc_pid, svc_port, peer_pid, peer_port, http_port = map(int, sys.argv[1:6])
open_ports = [int(p) for p in sys.argv[6].split()]
closed_ports = [int(p) for p in sys.argv[7].split()]
runs = int(sys.argv[8])

def targets(scale):
    t = []
    for i in range(400 * scale):
        t.append({"address": "127.0.0.1", "port": open_ports[i % 4], "type": "tcp"})
    for i in range(400 * scale):
        t.append({"address": "127.0.0.1", "port": closed_ports[i % 4], "type": "tcp"})
    for i in range(200 * scale):
        t.append({"address": "127.0.0.1", "port": http_port, "type": "http"})
    return t

def post(port, body):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    c.request("POST", "/network/test", body, {"Content-Type": "application/json"})
    r = c.getresponse()
    data = r.read()
    c.close()
    if r.status != 200:
        raise SystemExit("status %d: %r" % (r.status, data[:300]))
    return json.loads(data)["data"]

def wait_ready(port):
    for _ in range(200):
        try:
            post(port, json.dumps({"targets": targets(1)[:1], "timeout": 2}))
            return
        except (OSError, http.client.HTTPException):
            time.sleep(0.05)
    raise SystemExit("server on %d did not start" % port)

def check(data, n):
    res = data["results"]
    assert len(res) == n, len(res)
    bad = [r for r in res if r["responseTime"] <= 0 or r["success"] == bool(r.get("error"))]
    assert not bad, bad[:3]
    return data["summary"]["success"]

wait_ready(svc_port)
wait_ready(peer_port)
body = json.dumps({"targets": targets(1), "timeout": 2})
servers = (("service", svc_pid, svc_port), ("go peer", peer_pid, peer_port))
walls = {name: [] for name, _, _ in servers}
cpu = {name: 0.0 for name, _, _ in servers}
ok = {}
for name, pid, port in servers:
    post(port, body)  # warm-up
# Requests alternate between the two so both meet the same machine load.
for _ in range(runs):
    for name, pid, port in servers:
        c0 = cpu_seconds(pid)
        t0 = time.monotonic()
        ok[name] = check(post(port, body), 1000)
        walls[name].append(time.monotonic() - t0)
        cpu[name] += cpu_seconds(pid) - c0
rows = {name: (statistics.median(walls[name]), cpu[name] / runs, peak_rss_mb(pid), ok[name])
        for name, pid, _ in servers}

print("1,000 targets (400 tcp open, 400 tcp closed, 200 http HEAD), timeout 2, %d requests each" % runs)
print("%-8s %10s %12s %10s %8s" % ("server", "wall_ms", "cpu_ms/req", "rss_MB", "success"))
for name, (wall, cpu, rss, ok) in rows.items():
    print("%-8s %10.1f %12.1f %10.1f %8d" % (name, wall * 1000, cpu * 1000, rss, ok))
s, p = rows["service"], rows["go peer"]
print("wall service/peer: %.2f (target <= 1.00)" % (s[0] / p[0]))
print("cpu  service/peer: %.2f (target <= 0.50)" % (s[1] / p[1] if p[1] else float("nan")))
print("service peak RSS: %.1f MB (target < 64 MB)" % s[2])

big = json.dumps({"targets": targets(10), "timeout": 2})
for name, port in (("service", svc_port), ("go peer", peer_port)):
    t0 = time.monotonic()
    data = post(port, big)
    wall = time.monotonic() - t0
    ok = check(data, 10000)
    print("10,000 targets, %-7s: every result filled, %d successful, %.0f ms" % (name, ok, wall * 1000))
print("service peak RSS after 10,000 targets: %.1f MB" % peak_rss_mb(svc_pid))
PY
