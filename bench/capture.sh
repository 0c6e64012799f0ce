#!/usr/bin/env bash
# Capture benchmarks, each against a peer measured in the same run:
#  1. offline classification of a ~1,000,000-packet capture (built from the
#     sample captures with distinct flows) by wrenfold-pcap-stats against
#     nDPI's own ndpiReader: packets per second and peak RSS;
#  2. label agreement with ndpiReader on the sample captures;
#  3. live capture on lo under a wrk load against a local nginx: frames
#     captured per second, and captured frames against the kernel's count for
#     the interface and what libpcap reports as dropped (needs root).
#
# Usage: bench/capture.sh [BUILD_DIR]   (default: build)
# Env: PCAP_DIR (sample captures), ROUNDS (offline rounds, default 5),
#      LIVE_SECONDS (wrk duration, default 10), LIVE_ONLY=1 (only part 3).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/lib.sh"
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
PCAP_DIR=${PCAP_DIR:-$ROOT/tests/fixtures/pcap}
ROUNDS=${ROUNDS:-5}
LIVE_SECONDS=${LIVE_SECONDS:-10}
TOOL=$BUILD/wrenfold-pcap-stats
HELPER=$BUILD/wrenfold-helper

for cmd in ndpiReader editcap mergecap tcprewrite capinfos /usr/bin/time python3; do
  command -v "$cmd" >/dev/null || { echo "missing: $cmd" >&2; exit 1; }
done
[[ -x $TOOL ]] || { echo "build $TOOL first" >&2; exit 1; }

WORK=$(mktemp -d /tmp/wf-capture-bench.XXXXXX)
cleanup() {
  set +e
  [[ -n ${NGINX_PID:-} ]] && kill "$NGINX_PID" 2>/dev/null
  if [[ -n ${HELPER_PID:-} ]]; then
    kill -INT "$HELPER_PID" 2>/dev/null
    for _ in $(seq 1 100); do kill -0 "$HELPER_PID" 2>/dev/null || break; sleep 0.1; done
  fi
  [[ -n ${NETNS_ADDED:-} ]] && ip netns del "$NS" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# --- 1. offline ---------------------------------------------------------------
if [[ ${LIVE_ONLY:-0} != 1 ]]; then
echo "== building the large capture"
build_large_capture "$PCAP_DIR" "$WORK"
echo "packets: $PACKETS ($(du -m "$WORK/big.pcap" | cut -f1) MB), cores: $(nproc)"
cat "$WORK/big.pcap" >/dev/null  # both readers start from the page cache

# Rounds alternate ours and the peer, so both see the same machine load.
best_ours=999999 best_peer=999999 cpu_ours=999999 cpu_peer=999999 rss_ours=0 rss_peer=0
for r in $(seq 1 "$ROUNDS"); do
  read -r t c m < <(measure "$WORK" ours "$TOOL" "$WORK/big.pcap")
  read -r pt pc pm < <(measure "$WORK" peer ndpiReader -i "$WORK/big.pcap" -q)
  echo "round $r: wrenfold-pcap-stats ${t}s wall ${c}s CPU ${m} KB;" \
    "ndpiReader ${pt}s wall ${pc}s CPU ${pm} KB"
  best_ours=$(min_of "$best_ours" "$t")
  best_peer=$(min_of "$best_peer" "$pt")
  cpu_ours=$(min_of "$cpu_ours" "$c")
  cpu_peer=$(min_of "$cpu_peer" "$pc")
  rss_ours=$((m > rss_ours ? m : rss_ours))
  rss_peer=$((pm > rss_peer ? pm : rss_peer))
done
grep -q "\"captured\":$PACKETS" "$WORK/out.ours" || { echo "captured count mismatch" >&2; exit 1; }
python3 - "$PACKETS" "$best_ours" "$best_peer" "$cpu_ours" "$cpu_peer" "$rss_ours" "$rss_peer" <<'PY'
import sys
n = int(sys.argv[1])
t, pt, c, pc = map(float, sys.argv[2:6])
m, pm = int(sys.argv[6]), int(sys.argv[7])
print("offline (best of rounds, whole process; CPU = user + system):")
print("  wrenfold-pcap-stats: %.0f packets/CPU-s, %.0f packets/s wall, peak RSS %.1f MB"
      % (n / c, n / t, m / 1024))
print("  ndpiReader:          %.0f packets/CPU-s, %.0f packets/s wall, peak RSS %.1f MB"
      % (n / pc, n / pt, pm / 1024))
print("  ratio: %.2fx ndpiReader's packets per CPU-second, %.2fx its wall-clock rate, "
      "peak RSS %.2fx ndpiReader" % (pc / c, pt / t, m / pm))
PY

# --- 2. agreement -------------------------------------------------------------
echo "== label agreement with ndpiReader on the sample captures"
python3 - "$TOOL" "$PCAP_DIR"/*.pcap "$PCAP_DIR"/*.pcapng <<'PY'
import collections, json, re, subprocess, sys
tool, files = sys.argv[1], sys.argv[2:]
flow_re = re.compile(r"^\s*\d+\s+(\S+)\s+(\S+) <-> (\S+) \[proto: [\d.]+/([^\]]+)\](.*)")

def endpoint(ep):
    m = re.match(r"^\[?(.*?)\]?:(\d+)$", ep)
    return "%s:%s" % (m.group(1), m.group(2)) if m else ep

named = agree = 0
for f in files:
    ours = collections.defaultdict(list)
    out = subprocess.run([tool, "--packets", f], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        p = json.loads(line)
        if p["proto"] not in ("", "unknown"):
            ours[(p["src"], p["dst"])].append(p["proto"])
    peer = subprocess.run(["ndpiReader", "-i", f, "-v", "2"], capture_output=True, text=True).stdout
    for line in peer.splitlines():
        m = flow_re.match(line)
        if not m or m.group(4) == "Unknown":
            continue
        name, a, b = m.group(4), endpoint(m.group(2)), endpoint(m.group(3))
        conf = re.search(r"\[Confidence: ([^\]]+)\]", m.group(5))
        # Our flows are one per direction; compare the label each direction
        # settled on (its last labelled packet).
        last = [ours[k][-1] if ours[k] else "-" for k in ((a, b), (b, a))]
        ok = name in last
        named += 1
        agree += ok
        print("  %-18s %-44s nDPI %-13s (%s)  ours %s / %s%s" % (
            f.rsplit("/", 1)[-1], a + " <-> " + b, name, conf.group(1) if conf else "?",
            last[0], last[1], "" if ok else "   <- differs"))
print("agreement: %d of %d flows that ndpiReader names" % (agree, named))
PY
fi

# --- 3. live ------------------------------------------------------------------
echo "== live capture on lo under wrk"
if [[ $(id -u) -ne 0 ]]; then echo "skipped: needs root"; exit 0; fi
for cmd in wrk nginx curl; do command -v "$cmd" >/dev/null || { echo "missing: $cmd" >&2; exit 1; }; done
[[ -x $HELPER ]] || { echo "build $HELPER first" >&2; exit 1; }

# Everything runs in a network namespace of its own, so its lo carries only
# this benchmark's traffic and the kernel's count is exact.
NS=wf-capture-bench-$$
ip netns add "$NS"
NETNS_ADDED=1
# Background processes are started with ip netns exec itself (not a shell
# function), so that $! is the process to signal.
inns() { ip netns exec "$NS" "$@"; }
inns ip link set lo up
PORT=8080
mkdir -p "$WORK/nginx/logs" "$WORK/home" "$WORK/tmp"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$PORT;
    location / { return 200 "ok\n"; }
  }
}
CONF
ip netns exec "$NS" nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!
# The service listens on its Unix socket, so API calls add nothing to lo.
ip netns exec "$NS" env HOME="$WORK/home" TMPDIR="$WORK/tmp" "$HELPER" >"$WORK/helper.out" 2>&1 &
HELPER_PID=$!
SOCK=$WORK/tmp/wrenfold-helper.sock
api() { curl -s --unix-socket "$SOCK" -X "$1" "http://localhost$2" ${3:+-d "$3"}; }
captured() { api GET /pcap/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["captured"])'; }
lo_packets() { inns cat /sys/class/net/lo/statistics/rx_packets; }
for _ in $(seq 1 100); do [[ -S $SOCK ]] && api GET /health >/dev/null 2>&1 && break; sleep 0.1; done
for _ in $(seq 1 100); do inns curl -s "http://127.0.0.1:$PORT/" >/dev/null && break; sleep 0.1; done

api POST /pcap/start '{"interface":"lo"}'
echo
sleep 0.5
kernel_before=$(lo_packets)
captured_before=$(captured)
inns wrk -t2 -c64 -d"${LIVE_SECONDS}s" "http://127.0.0.1:$PORT/" | sed 's/^/  wrk: /'
sleep 1  # let the classifier drain its queues
kernel_after=$(lo_packets)
captured_after=$(captured)
api POST /pcap/stop
echo
line=$(grep "Capture on lo ended" "$WORK/home/.local/share"/*/logs/wrenfold.helper.log | tail -1)
echo "  libpcap: ${line#*ended: } (on lo libpcap counts each frame twice, sent and received)"
python3 - "$kernel_before" "$kernel_after" "$captured_before" "$captured_after" "$LIVE_SECONDS" <<'PY'
import sys
kb, ka, cb, ca, secs = map(float, sys.argv[1:])
kernel, captured = ka - kb, ca - cb
print("  kernel lo packets in the window: %d; captured: %d (%.0f frames/s over the wrk run); "
      "difference %d" % (kernel, captured, captured / secs, kernel - captured))
PY
