#!/usr/bin/env bash
# The Windows offline classifier under Wine against the Linux one, on the
# capture benchmark's large capture (built as bench/capture.sh builds it,
# from the sample captures with distinct flows): packets per CPU-second,
# packets per wall second. Both must report the same counts. No ratio target
# under Wine: it measures the port's cost there, not Windows.
#
# CPU is the measured process's user + system time. Wine's server is a
# daemon of its own, so its share is not included (it serves only the
# file reads and thread calls here).
#
# Usage: bench/windows_capture.sh [BUILD_DIR] [WIN_BUILD_DIR]   (defaults:
# build, build-win). Env: PCAP_DIR, ROUNDS (default 3).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/lib.sh"
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
WIN_BUILD=$(cd "${2:-$ROOT/build-win}" && pwd)
PCAP_DIR=${PCAP_DIR:-$ROOT/tests/fixtures/pcap}
ROUNDS=${ROUNDS:-3}
TOOL=$BUILD/wrenfold-pcap-stats
WIN_TOOL=$WIN_BUILD/wrenfold-pcap-stats.exe
wine_env "$WIN_BUILD"

for cmd in wine editcap mergecap tcprewrite capinfos /usr/bin/time python3; do
  command -v "$cmd" >/dev/null || { echo "missing: $cmd" >&2; exit 1; }
done
[[ -x $TOOL && -f $WIN_TOOL ]] || { echo "build $TOOL and $WIN_TOOL first" >&2; exit 1; }
[[ -f $WINEPREFIX/system.reg ]] || { echo "no Wine prefix: run make windows-test once" >&2; exit 1; }

WORK=$(mktemp -d /tmp/wf-wincap-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

echo "== building the large capture"
build_large_capture "$PCAP_DIR" "$WORK"
echo "packets: $PACKETS, cores: $(nproc)"
WIN_PATH="Z:$(echo "$WORK/big.pcap" | tr / '\\')"
wine "$WIN_TOOL" --local 127.0.0.1 "$WIN_PATH" >/dev/null 2>&1 || true  # wine server up, file cached

best_lin=999999 best_win=999999 cpu_lin=999999 cpu_win=999999
for r in $(seq 1 "$ROUNDS"); do
  read -r t c _ < <(measure "$WORK" linux "$TOOL" --local 127.0.0.1 "$WORK/big.pcap")
  read -r wt wc _ < <(measure "$WORK" windows wine "$WIN_TOOL" --local 127.0.0.1 "$WIN_PATH")
  echo "round $r: Linux ${t}s wall ${c}s CPU; Windows under Wine ${wt}s wall ${wc}s CPU"
  best_lin=$(min_of "$best_lin" "$t"); cpu_lin=$(min_of "$cpu_lin" "$c")
  best_win=$(min_of "$best_win" "$wt"); cpu_win=$(min_of "$cpu_win" "$wc")
done
cmp -s "$WORK/out.linux" "$WORK/out.windows" || { echo "outputs differ" >&2; exit 1; }
python3 - "$PACKETS" "$best_lin" "$cpu_lin" "$best_win" "$cpu_win" <<'PY'
import sys
n = int(sys.argv[1])
t, c, wt, wc = map(float, sys.argv[2:])
print("offline (best of rounds; CPU = user + system; identical output):")
print("  Linux:            %.0f packets/CPU-s, %.0f packets/s wall" % (n / c, n / t))
print("  Windows (Wine 8): %.0f packets/CPU-s, %.0f packets/s wall" % (n / wc, n / wt))
print("  ratio: Windows under Wine at %.2fx the Linux tool's packets per CPU-second" % (c / wc))
PY
