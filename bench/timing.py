"""The timing and measuring helpers of the benchmark scripts' Python parts
(lib.sh puts this folder on PYTHONPATH): repeated timed runs, CPU time and
peak memory of a process read from /proc, and a plain GET."""

import http.client
import os
import statistics
import time

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(*pids):
    """User plus system CPU time of the processes, in seconds."""
    total = 0
    for pid in pids:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total / TICK


def peak_rss_mb(pid):
    """The process's peak resident memory (VmHWM), in MB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM"):
                return int(line.split()[1]) / 1024
    return 0.0


def timed(fn, runs, warmup=True):
    """Runs fn once untimed (the warm-up, unless told not to), then `runs`
    times; returns the seconds of each timed run and the last run's result."""
    result = fn() if warmup else None
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t)
    return times, result


def median_time(fn, runs):
    """The median of timed(fn, runs) and the last run's result."""
    times, result = timed(fn, runs)
    return statistics.median(times), result


def get(port, path, timeout=60):
    """GET path from 127.0.0.1:port; the body, asserting a 200 answer."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    conn.request("GET", path)
    r = conn.getresponse()
    body = r.read()
    conn.close()
    assert r.status == 200, (path, r.status, body[:200])
    return body
