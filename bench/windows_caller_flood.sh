#!/usr/bin/env bash
# The Windows caller check under floods, under Wine: callers whose owner is
# being looked up must not hold up others. The service runs in the build's
# prefix with tcp_relay.exe beside it (a Windows process of the service's
# user, served); "refused" connections come from Linux processes, which hold
# no Windows process's socket, so each is looked at three times. Phases:
#   1. GET /health over one established keep-alive connection (through the
#      relay) for DURATION: requests/s and p99, alone and while another
#      process floods the service's port with connect-and-reset;
#   2. IDLE_LINUX idle Linux connections, then GET /health on a new relay
#      connection: seconds until it is answered;
#   3. IDLE_WINDOWS idle connections through the relay (so each is a Windows
#      connection of the service's user), then one request on each: answered
#      per second;
#   4. a connect-and-close flood for DURATION, then Ctrl+C: seconds until the
#      service has exited.
# Phases 2-4 give up after CAP seconds (printed as ">CAP").
#
#   bench/windows_caller_flood.sh   (WIN_BUILD_DIR ./build-win, DURATION 10,
#                                    IDLE_LINUX 200, IDLE_WINDOWS 300, CAP 120)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/lib.sh"
WIN_BUILD=${WIN_BUILD_DIR:-$ROOT/build-win}
[[ -f $WIN_BUILD/wrenfold-helper.exe && -f $WIN_BUILD/tcp_relay.exe ]] || { echo "make windows first" >&2; exit 1; }

wine_env "$WIN_BUILD"
wine_prefix_init
scratch_with_pids

python3 - "$WIN_BUILD" "$work" "${DURATION:-10}" "${IDLE_LINUX:-200}" "${IDLE_WINDOWS:-300}" "${CAP:-120}" <<'PY'
import multiprocessing, os, signal, socket, struct, subprocess, sys, time

build, work, duration, idle_linux, idle_windows, cap = sys.argv[1], sys.argv[2], float(sys.argv[3]), \
    int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
HEALTH = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_answer(s):
    """One answer with a Content-Length body; its status code."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("closed")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    length = int([l.split(b":")[1] for l in head.split(b"\r\n") if l.lower().startswith(b"content-length")][0])
    while len(body) < length:
        body += s.recv(65536)
    return int(head.split(b" ")[1])


def keepalive_rate(s, seconds):
    """Requests/s and p99 (ms) over `s`, an established keep-alive connection."""
    times = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t = time.monotonic()
        s.sendall(HEALTH)
        assert read_answer(s) == 200
        times.append(time.monotonic() - t)
    times.sort()
    return len(times) / seconds, times[int(len(times) * 0.99)] * 1000


def flood(port, seconds, counter):
    """Another process: connect and reset, as fast as it goes, for `seconds`."""
    end = time.monotonic() + seconds
    n = 0
    while time.monotonic() < end:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            n += 1
        except OSError:
            time.sleep(0.01)
    counter.value = n


def start():
    api = free_port()
    out = open(os.path.join(work, "service.%d.out" % api), "wb")
    svc = subprocess.Popen(["wine", os.path.join(build, "wrenfold-helper.exe"), "-port", str(api),
                            "-name", "wf-bench-flood-%d" % api], stdin=subprocess.DEVNULL, stdout=out,
                           stderr=subprocess.STDOUT)
    relay = subprocess.Popen(["wine", os.path.join(build, "tcp_relay.exe"), "0", str(api)],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    port = int(relay.stdout.readline().split()[-1])
    for _ in range(300):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
                s.sendall(HEALTH)
                if read_answer(s) == 200:
                    break
        except OSError:
            time.sleep(0.2)
    return svc, relay, api, port


def stop(svc, relay):
    for p in (relay, svc):
        if p.poll() is None:
            p.kill()
        p.wait()


# 1. Keep-alive /health alone and under a connect-and-reset flood.
svc, relay, api, port = start()
# One connection, established (its caller check settled) before the flood.
keep = socket.create_connection(("127.0.0.1", port), timeout=60)
keep.sendall(HEALTH)
assert read_answer(keep) == 200
alone = keepalive_rate(keep, duration)
count = multiprocessing.Value("i", 0)
flooder = multiprocessing.Process(target=flood, args=(api, duration + 1, count))
flooder.start()
time.sleep(0.5)
under = keepalive_rate(keep, duration)
flooder.join()
keep.close()
print("GET /health on an established keep-alive connection, %gs each:" % duration)
print("  alone                      %8.0f requests/s, p99 %7.1f ms" % alone)
print("  during a reset flood       %8.0f requests/s, p99 %7.1f ms  (%d refused connections, %.0f/s)"
      % (under + (count.value, count.value / (duration + 1))))

# 2. Idle Linux connections, then a new caller.
idle = [socket.create_connection(("127.0.0.1", api), timeout=30) for _ in range(idle_linux)]
t = time.monotonic()
answered = None
try:
    with socket.create_connection(("127.0.0.1", port), timeout=cap) as s:
        s.sendall(HEALTH)
        read_answer(s)
        answered = time.monotonic() - t
except OSError:
    pass
for s in idle:
    s.close()
print("%d idle Linux connections, then /health on a new connection: %s"
      % (idle_linux, "%.2f s" % answered if answered is not None else ">%g s (unanswered)" % cap))
stop(svc, relay)

# 3. Idle Windows connections (through the relay), then one request each.
svc, relay, api, port = start()
conns = [socket.create_connection(("127.0.0.1", port), timeout=cap) for _ in range(idle_windows)]
time.sleep(1)
t = time.monotonic()
for s in conns:
    s.sendall(HEALTH)
done = 0
deadline = t + cap
for s in conns:
    s.settimeout(max(0.01, deadline - time.monotonic()))
    try:
        read_answer(s)
        done += 1
    except OSError:
        break
spent = time.monotonic() - t
for s in conns:
    s.close()
print("%d idle Windows connections, one request each: %d answered in %.1f s (%.1f/s)"
      % (idle_windows, done, spent, done / spent))
stop(svc, relay)

# 4. A connect-and-close flood, then Ctrl+C.
svc, relay, api, port = start()
count = multiprocessing.Value("i", 0)
flooder = multiprocessing.Process(target=flood, args=(api, duration, count))
flooder.start()
flooder.join()
t = time.monotonic()
svc.send_signal(signal.SIGINT)
try:
    svc.wait(timeout=cap)
    print("%d connections in a %gs connect-and-close flood, then Ctrl+C: exited in %.2f s"
          % (count.value, duration, time.monotonic() - t))
except subprocess.TimeoutExpired:
    print("%d connections in a %gs connect-and-close flood, then Ctrl+C: not exited after %g s"
          % (count.value, duration, cap))
stop(svc, relay)
PY
