#!/usr/bin/env bash
# A forwarded port flooded by clients that come and go, with a target that
# never accepts (its accept queue is full, so every dial hangs until the
# system gives up, about two minutes later). The service runs with a lowered
# open-file limit so the flood reaches it:
#
#  - descriptors the service holds at the peak of the flood and how long they
#    take to come back once the clients have left;
#  - /health latency (median, 99th percentile, worst) and failures while the
#    flood runs, polled every 20 ms.
#
# Targets: /health never fails; the descriptors are back within 1 s of the
# clients leaving. BASELINE_BIN (e.g. a build of an earlier commit) is
# measured in the same run for comparison.
#
#   bench/forward_flood.sh   (BUILD_DIR defaults to ./build; SERVICE_BIN
#                             overrides the binary; OPEN_FILES (4096) the
#                             service's limit; CLIENTS (3000) the flood;
#                             HOLD (3) seconds the clients stay; WAIT (20)
#                             seconds to wait for the descriptors)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
BIN=${SERVICE_BIN:-$BUILD/wrenfold-helper}
[[ -x $BIN ]] || { echo "missing $BIN: build first" >&2; exit 1; }

run() {  # label binary
  python3 - "$1" "$2" "${OPEN_FILES:-4096}" "${CLIENTS:-3000}" "${HOLD:-3}" "${WAIT:-20}" <<'PY'
import http.client, json, os, resource, shutil, socket, statistics, subprocess, sys
import tempfile, threading, time

label, binary = sys.argv[1], sys.argv[2]
open_files, clients_n, hold, wait = (int(a) for a in sys.argv[3:7])
# This process holds every client socket.
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, clients_n + 512)), hard))

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

# The target: backlog 0 and a full accept queue; SYNs to it are dropped.
target = socket.socket()
target.bind(("127.0.0.1", 0))
target.listen(0)
fillers = []
for _ in range(3):
    f = socket.socket()
    f.setblocking(False)
    try:
        f.connect(target.getsockname())
    except BlockingIOError:
        pass
    fillers.append(f)

work = tempfile.mkdtemp(prefix="wf-flood-")
os.makedirs(work + "/home"); os.makedirs(work + "/tmp")
api = free_port()
env = dict(os.environ, HOME=work + "/home", TMPDIR=work + "/tmp")
proc = subprocess.Popen(["prlimit", "--nofile=%d:%d" % (open_files, open_files), "--", binary,
                         "-listen", "tcp", "-port", str(api)], env=env,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def request(method, path, body=None, timeout=2):
    c = http.client.HTTPConnection("127.0.0.1", api, timeout=timeout)
    try:
        c.request(method, path, body=json.dumps(body) if body is not None else None,
                  headers={"Content-Type": "application/json"})
        r = c.getresponse()
        r.read()
        return r.status
    finally:
        c.close()

def fds():
    return len(os.listdir("/proc/%d/fd" % proc.pid))

try:
    for _ in range(200):
        try:
            if request("GET", "/health") == 200:
                break
        except OSError:
            time.sleep(0.05)
    port = free_port()
    assert request("POST", "/nvr/start", {"id": "flood", "localPort": port,
                                          "remoteHost": "127.0.0.1",
                                          "remotePort": target.getsockname()[1]}) == 200
    baseline = fds()

    stop = threading.Event()
    latencies, failures, peak = [], [0], [baseline]
    def poll_health():
        while not stop.is_set():
            t = time.perf_counter()
            try:
                ok = request("GET", "/health", timeout=2) == 200
            except OSError:
                ok = False
            if ok:
                latencies.append((time.perf_counter() - t) * 1000)
            else:
                failures[0] += 1
            time.sleep(0.02)
    def sample_fds():
        while not stop.is_set():
            peak[0] = max(peak[0], fds())
            time.sleep(0.05)
    threads = [threading.Thread(target=poll_health), threading.Thread(target=sample_fds)]
    for t in threads:
        t.start()

    clients, unconnected = [], 0
    for _ in range(clients_n):
        s = socket.socket()
        s.settimeout(1)
        try:
            s.connect(("127.0.0.1", port))
            clients.append(s)
        except OSError:
            unconnected += 1
            s.close()
    time.sleep(hold)
    for s in clients:
        s.close()
    left = time.perf_counter()
    back = None
    while time.perf_counter() - left < wait:
        if fds() <= baseline + 2:
            back = time.perf_counter() - left
            break
        time.sleep(0.01)
    held = fds() - baseline
    stop.set()
    for t in threads:
        t.join()

    lat = sorted(latencies) or [float("nan")]
    p99 = lat[min(len(lat) - 1, int(len(lat) * 0.99))]
    print("%-9s limit %d, %d clients (%d not connected): peak %d descriptors (%d at rest); "
          "/health %d answers, %d failures, median %.1f ms, p99 %.1f ms, worst %.1f ms; "
          "descriptors back %s" %
          (label, open_files, clients_n, unconnected, peak[0], baseline, len(latencies),
           failures[0], statistics.median(lat), p99, lat[-1],
           "after %.2f s" % back if back is not None else
           "NOT within %d s (%d still held)" % (wait, held)))
finally:
    proc.terminate()
    try:
        proc.wait(40)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    for f in fillers:
        f.close()
    target.close()
    shutil.rmtree(work, ignore_errors=True)
PY
}

run service "$BIN"
if [[ -n ${BASELINE_BIN:-} ]]; then run baseline "$BASELINE_BIN"; fi
