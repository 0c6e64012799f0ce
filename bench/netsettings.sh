#!/usr/bin/env bash
# Network settings control: the cost of one request of ours against the
# command-line tool a client would otherwise run for the same job, measured
# in the same run, each one at a time (N times, mean per operation):
#  - POST /kill with a name that matches nothing (a full /proc walk) vs
#    `pgrep -i NAME` (the same walk and match by procps);
#  - POST /global (eight desktop settings and one sync through GIO) vs the
#    same eight `gsettings set` runs, both on the keyfile backend in a
#    temporary XDG_CONFIG_HOME (the machine's settings are not touched);
#  - GET /dns/interfaces vs `ip -o link show`.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
BIN=${WF_BINARY:-build/wrenfold-helper}
N=${N:-200}

start_keyfile_service "$BIN"

python3 - "$port" "$N" <<'PY'
import http.client, json, subprocess, sys, time, uuid

port, n = int(sys.argv[1]), int(sys.argv[2])
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)

def ours(method, path, body=None):
    data = json.dumps(body) if body is not None else None
    start = time.perf_counter()
    for _ in range(n):
        conn.request(method, path, body=data)
        r = conn.getresponse()
        r.read()
        assert r.status == 200, r.status
    return (time.perf_counter() - start) / n * 1000

def peer(commands):
    start = time.perf_counter()
    for _ in range(n):
        for cmd in commands:
            subprocess.run(cmd, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return (time.perf_counter() - start) / n * 1000

name = "wfb" + uuid.uuid4().hex[:8]  # pgrep matches at most 15 characters
schema = "org.gnome.system.proxy"
sets = []
for sub in ("http", "https", "ftp"):
    sets += [["gsettings", "set", schema + "." + sub, "host", "127.0.0.1"],
             ["gsettings", "set", schema + "." + sub, "port", "7890"]]
sets += [["gsettings", "set", schema, "ignore-hosts", "['localhost', '127.0.0.0/8', '::1', '*.lan']"],
         ["gsettings", "set", schema, "mode", "'manual'"]]
rows = [
    ("kill, no match (/proc walk)", ours("POST", "/kill", {"processName": name}),
     "pgrep -i", peer([["pgrep", "-i", name]])),
    ("global proxy (8 settings)",
     ours("POST", "/global", {"host": "127.0.0.1", "port": "7890", "bypass": "*.lan"}),
     "8 x gsettings set", peer(sets)),
    ("interface list", ours("GET", "/dns/interfaces"), "ip -o link show",
     peer([["ip", "-o", "link", "show"]])),
]
print("%-30s %10s   %-18s %10s %8s" % ("operation (N=%d)" % n, "ours ms", "peer", "peer ms", "peer/ours"))
for op, a, peer_name, b in rows:
    print("%-30s %10.3f   %-18s %10.3f %8.1fx" % (op, a, peer_name, b, b / a))
PY
