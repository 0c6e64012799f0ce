#!/usr/bin/env bash
# Process output streaming in the Windows build, under Wine: a cmd child
# prints LINES numbered lines; one WebSocket subscriber on loopback receives
# them through wrenfold-helper.exe (ours). The peer is the same child run
# under Wine with its standard output read straight from a pipe, without the
# service: what Wine and cmd cost on their own. Each figure is the median of
# RUNS runs, in lines per second, with the ratio ours/peer.
#
#   bench/windows_process_stream.sh   (after make windows; WIN_BUILD_DIR,
#                                      LINES, RUNS)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
export WF_WIN_BUILD_DIR=${WIN_BUILD_DIR:-$ROOT/build-win}
[[ -f $WF_WIN_BUILD_DIR/wrenfold-helper.exe ]] || { echo "missing $WF_WIN_BUILD_DIR/wrenfold-helper.exe: make windows" >&2; exit 1; }

LINES=${LINES:-20000} RUNS=${RUNS:-3} python3 - "$ROOT" <<'PY'
import os, socket, statistics, subprocess, sys, time

root = sys.argv[1]
sys.path.insert(0, os.path.join(root, "tests", "windows"))
import wine  # noqa: E402

harness = wine.e2e_harness()

lines, runs = int(os.environ["LINES"]), int(os.environ["RUNS"])
script = "for /l %%i in (1,1,%d) do @echo line %%i xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" % lines
wine.ensure_prefix()


def ours(svc, n):
    sock = socket.create_connection(("127.0.0.1", svc.port), timeout=120)
    ws = harness.WebSocketClient(sock, "/process/bench%d/ws" % n, "127.0.0.1:%d" % svc.port, {})
    start = time.monotonic()
    r = svc.request("POST", "/process/start", {"name": "bench%d" % n, "command": "cmd", "args": ["/c", script]})
    assert r.status == 200, r
    got = 0
    while True:
        m = ws.recv_json(timeout=120)
        if m["type"] == "exit":
            break
        got += m["type"] == "data"
    took = time.monotonic() - start
    ws.close()
    assert got == lines, (got, lines)
    return lines / took


def peer():
    start = time.monotonic()
    p = subprocess.Popen(["wine", "cmd", "/c", script.replace("%%", "%")], env=wine.wine_env(),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    got = sum(1 for _ in p.stdout)
    p.wait()
    took = time.monotonic() - start
    assert got == lines, (got, lines)
    return lines / took


with wine.WineService() as svc:
    ours_rates = [ours(svc, n) for n in range(runs)]
peer_rates = [peer() for _ in range(runs)]
o, p = statistics.median(ours_rates), statistics.median(peer_rates)
print("windows process stream, %d lines, median of %d runs" % (lines, runs))
print("  ours (wrenfold-helper.exe, WebSocket): %10.0f lines/s" % o)
print("  peer (wine cmd, plain pipe):          %10.0f lines/s" % p)
print("  ours/peer: %.2f" % (o / p))
PY
