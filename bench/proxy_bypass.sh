#!/usr/bin/env bash
# POST /global with a long bypass list: 12,500 and 100,000 distinct host
# names (plus one repeat of each, so the repeat filter has work), timed per
# request, against GLib storing the same number of names through GSettings
# (bench/peers/gsettings_strv.c), both on the keyfile backend in a temporary
# XDG_CONFIG_HOME (the machine's settings are not touched). The growth from
# the small list to the large one (x8 names) shows whether the request is
# linear: about 8 when it is, about 64 when it is quadratic.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
BUILD=${BUILD_DIR:-build}
BIN=${WF_BINARY:-$BUILD/wrenfold-helper}
PEER=$BUILD/wf_gsettings_peer
ROUNDS=${ROUNDS:-3}
[[ -x "$PEER" ]] || ninja -C "$BUILD" wf_gsettings_peer >/dev/null

start_keyfile_service "$BIN"

python3 - "$port" "$ROUNDS" "$PEER" "$work/config/glib-2.0/settings/keyfile" <<'PY'
import http.client, json, subprocess, sys, time

port, rounds, peer, keyfile = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]

def ours(n):
    names = ["h%d.example" % i for i in range(n)]
    body = json.dumps({"host": "127.0.0.1", "port": "7890", "bypass": " ".join(names + names)})
    best = None
    for _ in range(rounds):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        start = time.perf_counter()
        conn.request("POST", "/global", body=body)
        r = conn.getresponse()
        r.read()
        took = time.perf_counter() - start
        conn.close()
        assert r.status == 200, r.status
        best = took if best is None else min(best, took)
    # Every distinct name reached the settings once (plus the loopback names
    # of "<local>").
    with open(keyfile) as f:
        line = next(l for l in f if l.startswith("ignore-hosts="))
    assert line.count("'h") == n, (line.count("'h"), n)
    return best

def glib(n):
    return min(float(subprocess.run([peer, str(n)], capture_output=True, check=True,
                                    text=True).stdout) for _ in range(rounds))

rows = [(n, ours(n), glib(n)) for n in (12500, 100000)]
print("%-28s %10s %12s %9s" % ("POST /global (best of %d)" % rounds, "ours s", "GLib set s",
                               "ours/GLib"))
for n, a, b in rows:
    print("%-28s %10.3f %12.3f %8.1fx" % ("%d names" % n, a, b, a / b))
growth = rows[1][1] / rows[0][1]
print("growth for x8 names: ours x%.1f, GLib x%.1f" % (growth, rows[1][2] / rows[0][2]))
print("target, 100000 names under 1 s: %s (%.3f s)" % ("met" if rows[1][1] < 1 else "MISSED",
                                                      rows[1][1]))
# The shape, unlike the seconds, does not depend on the machine's load: a
# quadratic step grows about x64.
if growth > 24:
    sys.exit("growth x%.1f for x8 names: quadratic" % growth)
PY
