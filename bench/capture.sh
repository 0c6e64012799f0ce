#!/usr/bin/env bash
# Capture benchmarks, each against a peer measured in the same run:
#  1. offline classification by wrenfold-pcap-stats against nDPI's own
#     ndpiReader, packets per CPU-second and peak RSS, on two captures built
#     from the sample captures: ~1,000,000 packets of whole flows copied with
#     distinct addresses, and ~300,000 packets of many short flows (each
#     conversation cut to its first 20 packets, every copy a flow of its own,
#     by bench/short_flows.py);
#  1b. labels unchanged: `--packets` output byte for byte against the tool
#     built from a reference revision, on every sample capture and on both
#     built captures;
#  2. label agreement with ndpiReader on the sample captures;
#  3. live capture on lo under a wrk load against a local nginx: frames
#     captured per second, and captured frames against the kernel's count for
#     the interface and what libpcap reports as dropped (needs root).
#
# Usage: bench/capture.sh [BUILD_DIR]   (default: build)
# Env: PCAP_DIR (sample captures), ROUNDS (offline rounds, default 5),
#      LIVE_SECONDS (wrk duration, default 10), LIVE_ONLY=1 (only part 3),
#      SHORT_ONLY=1 (of part 1 only the short flows, then 1b),
#      REFERENCE_REV (revision for 1b; default: where this branch left main,
#      or on main the commit before the last merge), REFERENCE_TOOL (a built
#      wrenfold-pcap-stats to compare with instead).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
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
i=0
for f in "$PCAP_DIR"/*.pcap "$PCAP_DIR"/*.pcapng; do
  i=$((i + 1))
  editcap -F pcap "$f" "$WORK/part$i.pcap"
done

measure() {  # name, command... -> "wall_seconds cpu_seconds max_rss_kb"
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$WORK/time.$name" "$@" >"$WORK/out.$name" 2>/dev/null
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$WORK/time.$name"
}

packets_of() {
  capinfos -c -M "$1" | awk -F: '/Number of packets/ {gsub(/ /, "", $2); print $2}'
}

offline() {  # capture, title
  local capture=$1 title=$2 packets
  packets=$(packets_of "$capture")
  echo "== offline: $title"
  echo "packets: $packets ($(du -m "$capture" | cut -f1) MB), cores: $(nproc)"
  cat "$capture" >/dev/null  # both readers start from the page cache
  # Rounds alternate ours and the peer, so both see the same machine load.
  local best_ours=999999 best_peer=999999 cpu_ours=999999 cpu_peer=999999 rss_ours=0 rss_peer=0
  local r t c m pt pc pm
  for r in $(seq 1 "$ROUNDS"); do
    read -r t c m < <(measure ours "$TOOL" "$capture")
    read -r pt pc pm < <(measure peer ndpiReader -i "$capture" -q)
    echo "round $r: wrenfold-pcap-stats ${t}s wall ${c}s CPU ${m} KB;" \
      "ndpiReader ${pt}s wall ${pc}s CPU ${pm} KB"
    best_ours=$(python3 -c "print(min($best_ours, $t))")
    best_peer=$(python3 -c "print(min($best_peer, $pt))")
    cpu_ours=$(python3 -c "print(min($cpu_ours, $c))")
    cpu_peer=$(python3 -c "print(min($cpu_peer, $pc))")
    rss_ours=$((m > rss_ours ? m : rss_ours))
    rss_peer=$((pm > rss_peer ? pm : rss_peer))
  done
  grep -q "\"captured\":$packets" "$WORK/out.ours" || { echo "captured count mismatch" >&2; exit 1; }
  python3 - "$packets" "$best_ours" "$best_peer" "$cpu_ours" "$cpu_peer" "$rss_ours" "$rss_peer" <<'PY'
import sys
n = int(sys.argv[1])
t, pt, c, pc = map(float, sys.argv[2:6])
m, pm = int(sys.argv[6]), int(sys.argv[7])
print("offline (CPU and wall: best of rounds; peak RSS: largest of rounds; whole process;"
      " CPU = user + system):")
print("  wrenfold-pcap-stats: %.0f packets/CPU-s, %.0f packets/s wall, peak RSS %.1f MB"
      % (n / c, n / t, m / 1024))
print("  ndpiReader:          %.0f packets/CPU-s, %.0f packets/s wall, peak RSS %.1f MB"
      % (n / pc, n / pt, pm / 1024))
print("  ratio: %.2fx ndpiReader's packets per CPU-second, %.2fx its wall-clock rate, "
      "peak RSS %.2fx ndpiReader" % (pc / c, pt / t, m / pm))
PY
}

echo "== building the captures"
# Many short flows: every conversation of the samples cut to its first 20
# packets, copied until ~300,000 packets, each copy with a client port of its
# own, starting 10,000 a second and interleaved by time.
python3 "$ROOT/bench/short_flows.py" --packets 300000 --per-flow 20 "$WORK/short.pcap" \
  "$WORK"/part*.pcap
if [[ ${SHORT_ONLY:-0} != 1 ]]; then
mergecap -a -F pcap -w "$WORK/base.pcap" "$WORK"/part*.pcap
# tcprewrite --seed maps every address through a seeded function, so each
# copy carries its own distinct flows: 16 copies, then 76 copies of those
# followed by the 16 themselves (1,013,936 packets).
for s in $(seq 1 16); do tcprewrite --seed=$s -i "$WORK/base.pcap" -o "$WORK/seed$s.pcap"; done
mergecap -a -F pcap -w "$WORK/mid.pcap" "$WORK"/seed*.pcap
for s in $(seq 101 176); do tcprewrite --seed=$s -i "$WORK/mid.pcap" -o "$WORK/copy$s.pcap"; done
mergecap -a -F pcap -w "$WORK/big.pcap" "$WORK"/copy*.pcap "$WORK/mid.pcap"
rm -f "$WORK"/seed*.pcap "$WORK"/copy*.pcap "$WORK/mid.pcap" "$WORK/base.pcap"
offline "$WORK/big.pcap" "whole flows, distinct addresses"
fi
offline "$WORK/short.pcap" "many short flows"

# --- 1b. labels unchanged -----------------------------------------------------
echo "== labels unchanged: --packets against a reference build"
REF_TOOL=${REFERENCE_TOOL:-}
if [[ -z $REF_TOOL ]]; then
  if [[ -z ${REFERENCE_REV:-} ]]; then
    REFERENCE_REV=$(git -C "$ROOT" merge-base HEAD main 2>/dev/null || true)
    if [[ -z $REFERENCE_REV || $REFERENCE_REV == $(git -C "$ROOT" rev-parse HEAD) ]]; then
      REFERENCE_REV=$(git -C "$ROOT" rev-parse HEAD~1)
    fi
  fi
  # Built beside this build (under the same root, so the compiler cache
  # serves the unchanged files).
  REF_DIR=$BUILD/capture-bench-ref
  rm -rf "$REF_DIR"
  mkdir -p "$REF_DIR/src"
  git -C "$ROOT" archive "$REFERENCE_REV" | tar -x -C "$REF_DIR/src"
  cmake -S "$REF_DIR/src" -B "$REF_DIR/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWF_BUILD_TESTS=OFF >/dev/null
  ninja -C "$REF_DIR/build" -j "$(nproc)" wrenfold-pcap-stats >/dev/null
  REF_TOOL=$REF_DIR/build/wrenfold-pcap-stats
  echo "reference: $(git -C "$ROOT" log -1 --format='%h %s' "$REFERENCE_REV")"
fi
checked=("$PCAP_DIR"/*.pcap "$PCAP_DIR"/*.pcapng "$WORK/short.pcap")
[[ -f $WORK/big.pcap ]] && checked+=("$WORK/big.pcap")
differ=0
for f in "${checked[@]}"; do
  "$REF_TOOL" --packets "$f" >"$WORK/ref.packets"
  "$TOOL" --packets "$f" >"$WORK/our.packets"
  if cmp -s "$WORK/ref.packets" "$WORK/our.packets"; then
    echo "  same: $(basename "$f") ($(wc -l <"$WORK/our.packets") packets)"
  else
    echo "  DIFFERS: $(basename "$f")"
    differ=1
  fi
done
rm -f "$WORK/ref.packets" "$WORK/our.packets"
[[ $differ == 0 ]] || { echo "--packets output differs from the reference" >&2; exit 1; }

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
