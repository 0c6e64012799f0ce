#!/usr/bin/env bash
# System information in the Windows build, under Wine, against the Linux
# build on the same machine: with EXTRA idle processes started beside each
# service (Windows processes under Wine, `sleep` on Linux), the median time
# per request of GET /system/processes and GET /system/ports over RUNS
# requests, and the ratio Wine/Linux; then GET /system/all on both (the
# one-second CPU sample included). No target: Wine's process and socket
# tables are emulated (each process query is a round trip to the wine
# server; the TCP table is read from /proc/net and every row's owner is
# searched in every Wine process's descriptors), so the figures describe
# the port under Wine, not a Windows machine.
#
# Both sides run in a private network namespace when the script may create
# one (root), so the machine's other sockets weigh on neither, and Wine
# uses a prefix of its own (build-win/bench-wineprefix, created once) so its
# wine server and device services start inside that namespace.
#
#   bench/windows_system.sh   (after make windows and make build;
#                              WIN_BUILD_DIR, WF_BINARY, EXTRA, RUNS)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/lib.sh"
export WF_WIN_BUILD_DIR=${WIN_BUILD_DIR:-$ROOT/build-win}
export WF_BINARY=${WF_BINARY:-$ROOT/build/wrenfold-helper}
for f in "$WF_WIN_BUILD_DIR/wrenfold-helper.exe" "$WF_WIN_BUILD_DIR/idle.exe"; do
  [[ -f $f ]] || { echo "missing $f: make windows" >&2; exit 1; }
done
[[ -x $WF_BINARY ]] || { echo "missing $WF_BINARY: make build" >&2; exit 1; }

python_runner

EXTRA=${EXTRA:-500} RUNS=${RUNS:-10} "${runner[@]}" "$ROOT" <<'PY'
import http.client, json, os, shutil, signal, socket, statistics, subprocess, sys, tempfile, time

root = sys.argv[1]
sys.path.insert(0, os.path.join(root, "tests", "windows"))
import wine  # noqa: E402
from timing import get, median_time, timed  # noqa: E402

wine.PREFIX = os.path.join(os.environ["WF_WIN_BUILD_DIR"], "bench-wineprefix")

extra, runs = int(os.environ["EXTRA"]), int(os.environ["RUNS"])
idle_exe = os.path.join(os.environ["WF_WIN_BUILD_DIR"], "idle.exe")


def fetch(port, path):
    return get(port, path, timeout=300)


def time_route(port, path):
    took, body = median_time(lambda: fetch(port, path), runs)
    return took, len(json.loads(body)["data"] or [])


def measure(port):
    out = {path: time_route(port, path) for path in ("/system/processes", "/system/ports")}
    times, types = timed(lambda: len(json.loads(fetch(port, "/system/all"))["data"]), 3, warmup=False)
    out["/system/all"] = (statistics.median(times), types)
    return out


def stop_all(procs):
    for p in procs:
        p.kill()
    for p in procs:
        p.wait()


def measure_wine():
    wine.ensure_prefix()
    procs = []
    try:
        with wine.WineService() as svc:
            for _ in range(extra):
                procs.append(subprocess.Popen(["wine", idle_exe, "3600"], env=wine.wine_env(),
                                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL))
            # Wait until the service sees them all.
            deadline = time.monotonic() + 600
            while time.monotonic() < deadline:
                names = [p["name"] for p in json.loads(fetch(svc.port, "/system/processes"))["data"]]
                if names.count("idle.exe") >= extra:
                    break
                time.sleep(2)
            else:
                raise SystemExit("only %d idle processes came up" % names.count("idle.exe"))
            return measure(svc.port)
    finally:
        stop_all(procs)
        subprocess.run(["wineserver", "-w"], env=wine.wine_env(), timeout=120, check=False)


def measure_linux():
    work = tempfile.mkdtemp(prefix="wf-winsys-bench-")
    procs, svc = [], None
    try:
        procs = [subprocess.Popen(["sleep", "3600"], stdin=subprocess.DEVNULL) for _ in range(extra)]
        port = wine.free_port()
        env = dict(os.environ, HOME=work, TMPDIR=work)
        svc = subprocess.Popen([os.environ["WF_BINARY"], "-listen", "tcp", "-port", str(port)], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                time.sleep(0.05)
        return measure(port)
    finally:
        if svc is not None:
            svc.send_signal(signal.SIGINT)
            svc.wait(30)
        stop_all(procs)
        shutil.rmtree(work, ignore_errors=True)


print("%d extra processes beside each service; median of %d requests" % (extra, runs))
linux = measure_linux()
windows = measure_wine()
for path in ("/system/processes", "/system/ports", "/system/all"):
    (w, wn), (l, ln) = windows[path], linux[path]
    what = "types" if path == "/system/all" else "records"
    print("%-18s Wine %8.1f ms (%4d %s)   Linux %7.1f ms (%4d %s)   Wine/Linux %.1f"
          % (path, w * 1e3, wn, what, l * 1e3, ln, what, w / l))
PY
