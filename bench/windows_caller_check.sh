#!/usr/bin/env bash
# What the Windows build's caller check costs under Wine: GET /health
# requests per second of the service with the check and of the same source
# built without it (build-win-nocheck, -DWF_BENCH_NO_CALLER_CHECK=ON; a
# benchmark build only, never one to ship), in the same run.
#
# Both are reached through tcp_relay.exe in the service's prefix (the check
# serves only Windows processes of the service's user; a Linux client is
# refused): wrk over 16 keep-alive connections (the check runs once per
# connection) and wrk with "Connection: close" over 4 connections (each
# request a new relay connection, so one check per request).
#
#   bench/windows_caller_check.sh   (WIN_BUILD_DIR ./build-win, DURATION 10s)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/lib.sh"
WIN_BUILD=${WIN_BUILD_DIR:-$ROOT/build-win}
NOCHECK_BUILD=${WIN_BUILD}-nocheck
DUR=${DURATION:-10s}
RELAY_EXE=$WIN_BUILD/tcp_relay.exe

[[ -f $WIN_BUILD/wrenfold-helper.exe && -f $RELAY_EXE ]] || { echo "make windows first" >&2; exit 1; }
command -v wrk >/dev/null || WITH_BENCH=1 bash "$ROOT/scripts/install-deps.sh"

# The build without the check: same sources and options, one define on one file.
if [[ ! -f $NOCHECK_BUILD/build.ninja ]]; then
  cmake -S "$ROOT" -B "$NOCHECK_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DWF_WIN_INCLUDE="$(cd "$WIN_BUILD/include" && pwd)" \
    -DWF_BENCH_NO_CALLER_CHECK=ON >/dev/null
fi
ninja -C "$NOCHECK_BUILD" -j "${JOBS:-2}" wrenfold-helper >/dev/null

wine_env "$WIN_BUILD"
wine_prefix_init

scratch_with_pids

rps() { awk '/^Requests\/sec:/ { printf "%.0f", $2 }'; }

declare -A keepalive close
for build in check nocheck; do
  exe=$WIN_BUILD/wrenfold-helper.exe
  [[ $build == nocheck ]] && exe=$NOCHECK_BUILD/wrenfold-helper.exe
  api=$(free_port)
  wine "$exe" -port "$api" -name "wf-bench-$build-$$" >"$work/$build.out" 2>&1 &
  svc=$!
  pids+=($svc)
  wine "$RELAY_EXE" 0 "$api" >"$work/$build.relay" 2>/dev/null &
  relay=$!
  pids+=($relay)
  for _ in $(seq 600); do grep -q "listening on" "$work/$build.relay" && break; sleep 0.1; done
  port=$(awk '/listening on/ { print $3 }' "$work/$build.relay" | tr -d '\r')
  for _ in $(seq 300); do curl -sf -m 20 "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.2; done
  # A Linux client straight at the service: refused only with the check.
  direct=$(curl -s -o /dev/null -w '%{http_code}' -m 20 "http://127.0.0.1:$api/health")
  echo "$build: a Linux client straight at the service gets $direct"
  keepalive[$build]=$(wrk -t 2 -c 16 -d "$DUR" "http://127.0.0.1:$port/health" | rps)
  close[$build]=$(wrk -t 2 -c 4 -d "$DUR" -H "Connection: close" "http://127.0.0.1:$port/health" | rps)
  kill "$relay" "$svc" 2>/dev/null || true
  wait "$relay" "$svc" 2>/dev/null || true
done

echo "GET /health under Wine through the relay, requests/s (${DUR} each):"
printf "  %-34s %12s %12s %8s\n" "" "with check" "without" "ratio"
printf "  %-34s %12s %12s %8s\n" "keep-alive, 16 connections" "${keepalive[check]}" "${keepalive[nocheck]}" \
  "$(ratio "${keepalive[check]}" "${keepalive[nocheck]}")"
printf "  %-34s %12s %12s %8s\n" "new connection per request, 4" "${close[check]}" "${close[nocheck]}" \
  "$(ratio "${close[check]}" "${close[nocheck]}")"
