#!/usr/bin/env bash
# Connectivity tests in the Windows build under Wine against the Linux build
# on the same machine: one POST /network/test of 1,000 targets on loopback
# (400 tcp to open ports, 400 tcp to closed ports, 200 HTTP HEAD to a local
# nginx), timeout 2, sent alternately to wrenfold-helper (Linux) and
# wrenfold-helper.exe under Wine (Asio on Wine's completion ports, WinHTTP).
#
# Prints per build the median wall time of a request and the CPU time per
# request of the service process (user + system, all threads) and, under
# Wine, also of the prefix's wineserver, through which every Windows
# socket, wait and thread-pool call goes; then the ratios Wine/Linux. The
# same for the request's two halves alone (the 800 TCP targets; the 200
# HEAD requests), to show which client the cost comes from.
#
#   bench/windows_nettest.sh   (after make build and make windows; BUILD_DIR,
#                               WIN_BUILD_DIR, RUNS requests each, default 10)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/lib.sh"
BIN=${SERVICE_BIN:-${BUILD_DIR:-$ROOT/build}/wrenfold-helper}
export WF_WIN_BUILD_DIR=${WIN_BUILD_DIR:-$ROOT/build-win}
[[ -x $BIN ]] || { echo "missing $BIN: make build" >&2; exit 1; }
[[ -f $WF_WIN_BUILD_DIR/wrenfold-helper.exe ]] || { echo "missing $WF_WIN_BUILD_DIR/wrenfold-helper.exe: make windows" >&2; exit 1; }
command -v nginx >/dev/null || WITH_BENCH=1 bash "$ROOT/scripts/install-deps.sh"

WORK=$(mktemp -d /tmp/wf-winnettest-bench.XXXXXX)
cleanup() {
  set +e
  [[ -f $WORK/nginx.pid ]] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

read -r HTTP_PORT T1 T2 T3 T4 < <(free_ports 5)

mkdir -p "$WORK/nginx/logs"
write_nginx_conf "$WORK" "$HTTP_PORT" "$T1" "$T2" "$T3" "$T4"
nginx -c "$WORK/nginx.conf" -p "$WORK/nginx"

RUNS=${RUNS:-10} python3 - "$ROOT" "$BIN" "$WORK" "$HTTP_PORT" "$T1 $T2 $T3 $T4" <<'PY'
import http.client, json, os, socket, statistics, subprocess, sys, time

root, binary, work = sys.argv[1:4]
http_port = int(sys.argv[4])
open_ports = [int(p) for p in sys.argv[5].split()]
runs = int(os.environ["RUNS"])
sys.path.insert(0, os.path.join(root, "tests", "windows"))
import wine  # noqa: E402
from timing import cpu_seconds  # noqa: E402

wine.ensure_prefix()


def closed_ports(n):
    """Free ports below the kernel's ephemeral range: a connect to a closed
    port inside it can meet its own local port (a self-connect) and succeed."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
    ports = []
    for port in range(low - 1, 1024, -1):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        ports.append(port)
        if len(ports) == n:
            return ports
    raise SystemExit("no free port below %d" % low)


closed = closed_ports(4)
targets = ([{"address": "127.0.0.1", "port": open_ports[i % 4], "type": "tcp"} for i in range(400)] +
           [{"address": "127.0.0.1", "port": closed[i % 4], "type": "tcp"} for i in range(400)] +
           [{"address": "127.0.0.1", "port": http_port, "type": "http"} for i in range(200)])
BODIES = {
    "all 1,000": (json.dumps({"targets": targets, "timeout": 2}), 600),
    "800 tcp": (json.dumps({"targets": targets[:800], "timeout": 2}), 400),
    "200 HEAD": (json.dumps({"targets": targets[800:], "timeout": 2}), 200),
}


def post(port, which="all 1,000"):
    body, want = BODIES[which]
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    c.request("POST", "/network/test", body, {"Content-Type": "application/json"})
    r = c.getresponse()
    data = r.read()
    c.close()
    if r.status != 200:
        raise SystemExit("status %d: %r" % (r.status, data[:300]))
    summary = json.loads(data)["data"]["summary"]
    if summary["success"] != want:
        raise SystemExit("expected %d successes: %r" % (want, summary))


def wine_pids(svc):
    """The Linux processes of the service under Wine and of its prefix's
    wineserver (found by the WINEPREFIX in their environment)."""
    service, server = None, None
    marker = ("WINEPREFIX=" + wine.PREFIX).encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                cmd = f.read()
            with open("/proc/%s/environ" % name, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if marker not in env:
            continue
        if b"wineserver" in cmd.split(b"\0")[0]:
            server = int(name)
        elif svc.name.encode() in cmd and b"wrenfold-helper.exe" in cmd:
            service = int(name)
    assert service and server, (service, server)
    return service, server


home = os.path.join(work, "home")
os.makedirs(home)
port = wine.free_port()
linux = subprocess.Popen([binary, "-listen", "tcp", "-port", str(port)], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         env=dict(os.environ, HOME=home, TMPDIR=work))
svc = wine.WineService().start()
try:
    for _ in range(200):
        try:
            post(port)
            break
        except OSError:
            time.sleep(0.05)
    service_pid, server_pid = wine_pids(svc)
    builds = {"linux": (port, [linux.pid], None), "wine": (svc.port, [service_pid], server_pid)}
    post(svc.port)  # warm-up (Wine maps WinHTTP and its thread pool on first use)
    rows = {}
    for which in BODIES:
        walls = {k: [] for k in builds}
        cpu = {k: 0.0 for k in builds}
        server_cpu = 0.0
        # Alternating, so both meet the same machine load.
        for _ in range(runs):
            for name, (p, pids, server) in builds.items():
                c0 = cpu_seconds(*pids)
                s0 = cpu_seconds(server) if server else 0
                t0 = time.monotonic()
                post(p, which)
                walls[name].append(time.monotonic() - t0)
                cpu[name] += cpu_seconds(*pids) - c0
                if server:
                    server_cpu += cpu_seconds(server) - s0
        rows[which] = (statistics.median(walls["linux"]), cpu["linux"] / runs,
                       statistics.median(walls["wine"]), cpu["wine"] / runs, server_cpu / runs)
finally:
    svc.cleanup()
    linux.terminate()
    linux.wait(timeout=30)

print("1,000 targets (400 tcp open, 400 tcp closed, 200 http HEAD), timeout 2, %d requests each" % runs)
print("%-10s %9s %9s %9s %9s %13s %9s %9s" % ("request", "linux_ms", "cpu_ms", "wine_ms", "cpu_ms",
                                             "wineserver_ms", "wall x", "cpu x"))
for which, (lw, lc, ww, wc, sc) in rows.items():
    print("%-10s %9.1f %9.1f %9.1f %9.1f %13.1f %9.2f %9.2f" % (
        which, lw * 1000, lc * 1000, ww * 1000, wc * 1000, sc * 1000, ww / lw,
        (wc + sc) / lc if lc else float("nan")))
print("(cpu: the service process per request; cpu x: Wine's service and wineserver over Linux's service)")
PY
