#!/usr/bin/env bash
# Memory given back after bursts: the service's resident size (RSS) at rest,
# at the peak of each burst and 60 s after it.
#
#  - three bursts of 30 concurrent GET /system/all (each runs the collectors
#    on threads of their own and takes worker-pool threads);
#  - one forwarder flood: clients that connect, send, read the echo and
#    leave, through /nvr/start to a local echo server, for FLOOD_SECONDS.
#
# Goal: 60 s after a burst the service is within 1.5x of its resting RSS.
# The same binary is then measured with MALLOC_ARENA_MAX=16 (glibc's own
# limit on 2 processors, which the service then leaves alone), so the run
# shows what the arena cap adds to the trim on the pool's shrink. Or
# BASELINE_BIN (e.g. a build of an earlier commit), with BASELINE_ENV in its
# environment; SKIP_BASELINE=1 measures the service alone.
#
#   bench/memory_burst.sh   (BUILD_DIR defaults to ./build; SERVICE_BIN
#                            overrides the binary; SETTLE (60) seconds after
#                            each burst; FLOOD_SECONDS (10); FLOOD_CLIENTS (64))
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
BIN=${SERVICE_BIN:-$BUILD/wrenfold-helper}
[[ -x $BIN ]] || { echo "missing $BIN: build first" >&2; exit 1; }

run() {  # label binary env
  python3 - "$1" "$2" "$3" "${SETTLE:-60}" "${FLOOD_SECONDS:-10}" "${FLOOD_CLIENTS:-64}" <<'PY'
import http.client, json, os, shutil, socket, subprocess, sys, tempfile, threading, time

label, binary, extra_env = sys.argv[1:4]
settle, flood_seconds, flood_clients = (int(a) for a in sys.argv[4:7])

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

work = tempfile.mkdtemp(prefix="wf-mem-")
os.makedirs(work + "/home"); os.makedirs(work + "/tmp")
api = free_port()
env = dict(os.environ, HOME=work + "/home", TMPDIR=work + "/tmp")
for kv in extra_env.split():
    k, v = kv.split("=", 1)
    env[k] = v
svc = subprocess.Popen([binary, "-listen", "tcp", "-port", str(api)], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def rss_mb():
    with open("/proc/%d/status" % svc.pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0

def threads():
    return len(os.listdir("/proc/%d/task" % svc.pid))

def request(method, path, body=None, timeout=120):
    c = http.client.HTTPConnection("127.0.0.1", api, timeout=timeout)
    try:
        c.request(method, path, body=None if body is None else json.dumps(body))
        r = c.getresponse()
        return r.status, r.read()
    finally:
        c.close()

for _ in range(300):
    try:
        if request("GET", "/health", timeout=2)[0] == 200:
            break
    except OSError:
        time.sleep(0.05)

class Peak:
    """Samples RSS every 50 ms while a burst runs."""
    def __enter__(self):
        self.peak, self.done = rss_mb(), False
        self.t = threading.Thread(target=self.sample); self.t.start()
        return self
    def sample(self):
        while not self.done:
            self.peak = max(self.peak, rss_mb()); time.sleep(0.05)
    def __exit__(self, *exc):
        self.done = True; self.t.join()
        self.peak = max(self.peak, rss_mb())

def system_all_burst():
    failures = []
    def one():
        status, _ = request("GET", "/system/all")
        if status != 200:
            failures.append(status)
    ts = [threading.Thread(target=one) for _ in range(30)]
    for t in ts: t.start()
    for t in ts: t.join()
    return failures

# A local echo server for the forwarder flood.
echo = socket.socket(); echo.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
echo.bind(("127.0.0.1", 0)); echo.listen(1024)
def echo_serve():
    while True:
        try:
            c, _ = echo.accept()
        except OSError:
            return
        def pump(c=c):
            with c:
                while True:
                    d = c.recv(65536)
                    if not d: return
                    c.sendall(d)
        threading.Thread(target=pump, daemon=True).start()
threading.Thread(target=echo_serve, daemon=True).start()

def forward_flood():
    port = free_port()
    status, body = request("POST", "/nvr/start", {"id": "flood", "localPort": port,
                            "remoteHost": "127.0.0.1", "remotePort": echo.getsockname()[1]})
    if status != 200:
        raise SystemExit("nvr/start: %s %s" % (status, body))
    payload = b"x" * (256 << 10)
    end = time.monotonic() + flood_seconds
    count = [0]
    def client():
        while time.monotonic() < end:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                    s.sendall(payload); s.shutdown(socket.SHUT_WR)
                    got = 0
                    while got < len(payload):
                        d = s.recv(65536)
                        if not d: break
                        got += len(d)
                    count[0] += 1
            except OSError:
                pass
    ts = [threading.Thread(target=client) for _ in range(flood_clients)]
    for t in ts: t.start()
    for t in ts: t.join()
    request("POST", "/nvr/stop", {"id": "flood"})
    return count[0]

try:
    request("GET", "/system/all")  # first use: the collectors' caches
    time.sleep(5)
    rest = rss_mb()
    print("%s: at rest %.1f MB, %d threads" % (label, rest, threads()))
    worst = 0.0
    bursts = [("30 x /system/all #%d" % i, system_all_burst) for i in (1, 2, 3)]
    bursts.append(("forwarder flood", forward_flood))
    for name, burst in bursts:
        before = rss_mb()
        with Peak() as p:
            result = burst()
        time.sleep(settle)
        after = rss_mb()
        worst = max(worst, after / rest)
        note = ("failures %s" % result) if isinstance(result, list) and result else \
               ("%d connections" % result if isinstance(result, int) else "")
        print("  %-22s before %6.1f MB  peak %6.1f MB  %ds after %6.1f MB (%.2fx rest, %d threads) %s"
              % (name, before, p.peak, settle, after, after / rest, threads(), note))
    print("  worst %ds after a burst: %.2fx the resting RSS (goal 1.5x)" % (settle, worst))
finally:
    svc.terminate()
    try:
        svc.wait(40)
    except subprocess.TimeoutExpired:
        svc.kill()
    echo.close()
    shutil.rmtree(work, ignore_errors=True)
PY
}

echo "== memory after bursts (loaded shared machine: figures vary between runs)"
run "service" "$BIN" "${SERVICE_ENV:-}"
if [[ ${SKIP_BASELINE:-0} != 1 ]]; then
  if [[ -n ${BASELINE_BIN:-} ]]; then
    run "baseline" "$BASELINE_BIN" "${BASELINE_ENV:-}"
  else
    run "service, arenas uncapped (MALLOC_ARENA_MAX=16)" "$BIN" "MALLOC_ARENA_MAX=16"
  fi
fi
