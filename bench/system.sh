#!/usr/bin/env bash
# System information under load: with 2,000 extra sleeping processes and
# 5,000 open TCP connections on loopback (10,000 sockets), the time per
# request of GET /system/processes and GET /system/ports against the tools
# that produce the same information, `ps -eo pid,user,args,pcpu,pmem` and
# `ss -tanup`, measured in the same run; then GET /system/all (one-second CPU
# sample included). Targets: each route no slower than its tool; /system/all
# within 1.2 s.
#
# The run uses a private network namespace when it can create one (root), so
# other sockets of the machine do not weigh on either side.
#
# Environment: WF_BINARY (default build/wrenfold-helper), RUNS (20),
# PROCESSES (2000), CONNECTIONS (5000).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
export WF_BINARY=${WF_BINARY:-build/wrenfold-helper}
[[ -x $WF_BINARY ]] || ninja -C build wrenfold-helper >/dev/null
export RUNS=${RUNS:-20} PROCESSES=${PROCESSES:-2000} CONNECTIONS=${CONNECTIONS:-5000}

# In a network namespace of its own (when we may create one) the socket
# tables hold only the load's connections, not whatever else the machine
# runs; both sides read the same tables either way.
python_runner

exec "${runner[@]}" <<'PY'
import http.client, json, os, resource, shutil, signal, socket, statistics
import subprocess, sys, tempfile, time
from timing import get, median_time, timed

runs = int(os.environ["RUNS"])
nproc = int(os.environ["PROCESSES"])
nconn = int(os.environ["CONNECTIONS"])
binary = os.environ["WF_BINARY"]

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
want = 2 * nconn + 200
if hard != resource.RLIM_INFINITY and hard < want:
    nconn = (hard - 200) // 2
    print("fd limit %d: %d connections" % (hard, nconn))
    want = 2 * nconn + 200
resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))

work = tempfile.mkdtemp(prefix="wf-system-bench-")
children, sockets, svc = [], [], None
try:
    for _ in range(nproc):
        children.append(subprocess.Popen(["sleep", "3600"], stdin=subprocess.DEVNULL,
                                         close_fds=True))
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(nconn)
    addr = listener.getsockname()
    for _ in range(nconn):
        c = socket.create_connection(addr)
        s, _ = listener.accept()
        sockets += [c, s]

    port_sock = socket.socket()
    port_sock.bind(("127.0.0.1", 0))
    port = port_sock.getsockname()[1]
    port_sock.close()
    env = dict(os.environ, HOME=work, TMPDIR=work)
    svc = subprocess.Popen([binary, "-listen", "tcp", "-port", str(port)], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           stdin=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            break
        except OSError:
            time.sleep(0.05)

    def fetch(path):
        return get(port, path)

    def time_route(path):
        # Timed up to the last byte of the answer, as the tool is timed up
        # to the end of its output; decoding the JSON is left out.
        took, body = median_time(lambda: fetch(path), runs)
        return took, len(json.loads(body)["data"] or [])

    def time_tool(argv):
        took, out = median_time(
            lambda: subprocess.run(argv, stdout=subprocess.PIPE, check=True).stdout, runs)
        return took, out.count(b"\n") - 1

    print("load: %d sleeping processes, %d loopback TCP connections; median of %d runs"
          % (nproc, nconn, runs))
    ok = True
    for path, tool in (("/system/processes", ["ps", "-eo", "pid,user,args,pcpu,pmem"]),
                       ("/system/ports", ["ss", "-tanup"])):
        ours, n_ours = time_route(path)
        peer, n_peer = time_tool(tool)
        ok &= ours <= peer
        print("%-18s ours %7.1f ms (%5d records)   %-30s %7.1f ms (%5d lines)   ours/peer %.2f"
              % (path, ours * 1e3, n_ours, " ".join(tool), peer * 1e3, n_peer, ours / peer))

    all_times, body = timed(lambda: fetch("/system/all"), 5, warmup=False)
    data = json.loads(body)["data"]
    print("/system/all        %d types, median %.3f s, max %.3f s (target 1.2 s)"
          % (len(data), statistics.median(all_times), max(all_times)))
    ok &= max(all_times) <= 1.2
    print("targets met" if ok else "TARGETS MISSED")
finally:
    if svc is not None:
        svc.send_signal(signal.SIGINT)
        try:
            svc.wait(30)
        except subprocess.TimeoutExpired:
            svc.kill()
            svc.wait()
    for s in sockets:
        s.close()
    for c in children:
        c.kill()
    for c in children:
        c.wait()
    shutil.rmtree(work, ignore_errors=True)
PY
