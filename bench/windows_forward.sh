#!/usr/bin/env bash
# Port forwarding of the Windows build under Wine against the Linux build's
# forwarder and a direct connection, on the same machine in the same run:
#
#  - throughput of 1 and 8 streams (iperf3, DURATION seconds each) and the
#    CPU seconds per gigabyte moved (the relaying process; under Wine also the
#    wine server, which carries part of every socket call);
#  - connections per second of a connect / send 1 KiB / read the echo / close
#    loop with 1 and 4 clients (bench/peers/forward_load.go).
#
# No target ratio: the figures show what Wine's socket emulation costs next to
# the same relay code on Linux (which splices; the Windows build copies).
#
#   bench/windows_forward.sh   (BUILD_DIR ./build, WIN_BUILD_DIR ./build-win;
#                               DURATION seconds per measurement, default 5)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/lib.sh"
BUILD=${BUILD_DIR:-$ROOT/build}
WIN_BUILD=${WIN_BUILD_DIR:-$ROOT/build-win}
BIN=$BUILD/wrenfold-helper
EXE=$WIN_BUILD/wrenfold-helper.exe
RELAY_EXE=$WIN_BUILD/tcp_relay.exe
OUT=$ROOT/bench/out
DUR=${DURATION:-5}
mkdir -p "$OUT"

[[ -x $BIN ]] || { echo "missing $BIN: make build first" >&2; exit 1; }
[[ -f $EXE && -f $RELAY_EXE ]] || { echo "missing $EXE or $RELAY_EXE: make windows first" >&2; exit 1; }
for tool in go iperf3 curl; do
  command -v "$tool" >/dev/null || WITH_BENCH=1 bash "$ROOT/scripts/install-deps.sh"
done

build_go_peers "$OUT" forward_load

wine_env "$WIN_BUILD"
wine_prefix_init

scratch_with_pids

# The targets: an iperf3 server and a Go echo server.
start_forward_targets "$OUT"

# The Linux build.
linux_api=$(free_port)
start_tcp_service "$BIN" "$linux_api"
linux_pid=$svc_pid

# The Windows build, its API reached through the relay in its prefix (it
# serves only Windows processes of its user).
wine_api=$(free_port)
wine "$EXE" -port "$wine_api" -name "wf-bench-$$" >"$work/wine.out" 2>&1 &
wine_pid=$!
pids+=($wine_pid)
wine "$RELAY_EXE" 0 "$wine_api" >"$work/relay.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 600); do grep -q "listening on" "$work/relay.out" && break; sleep 0.1; done
relay_port=$(awk '/listening on/ { print $3 }' "$work/relay.out" | tr -d '\r')
# This prefix's wine server works in a folder named server-DEV-INODE (the
# prefix's, in hex).
server_dir=$(printf "server-%x-%x" "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
wineserver_pid=
for p in $(pgrep wineserver || true); do
  [[ $(readlink "/proc/$p/cwd" 2>/dev/null) == */"$server_dir" ]] && wineserver_pid=$p
done

start_forwarder() {  # api-port id local remote
  for _ in $(seq 100); do
    curl -sf -m 20 -X POST "http://127.0.0.1:$1/nvr/start" -H 'Content-Type: application/json' \
      -d "{\"id\":\"$2\",\"localPort\":$3,\"remoteHost\":\"127.0.0.1\",\"remotePort\":$4}" >/dev/null && return 0
    sleep 0.3
  done
  echo "could not start forwarder $2 on $1" >&2
  return 1
}
linux_iperf=$(free_port); linux_echo=$(free_port); wine_iperf=$(free_port); wine_echo=$(free_port)
wait_port "$linux_api" 600 0.1
start_forwarder "$linux_api" iperf "$linux_iperf" "$iperf_port"
start_forwarder "$linux_api" echo "$linux_echo" "$echo_port"
start_forwarder "$relay_port" iperf "$wine_iperf" "$iperf_port"
start_forwarder "$relay_port" echo "$wine_echo" "$echo_port"
for p in "$linux_iperf" "$linux_echo" "$wine_iperf" "$wine_echo"; do wait_port "$p" 600 0.1; done

declare -A iperf_at=([direct]=$iperf_port [linux]=$linux_iperf [wine]=$wine_iperf)
declare -A echo_at=([direct]=$echo_port [linux]=$linux_echo [wine]=$wine_echo)
declare -A relay_pid=([linux]=$linux_pid [wine]=$wine_pid)
paths=(direct linux wine)

declare -A gbps cpu_per_gb server_per_gb
for streams in 1 8; do
  for path in "${paths[@]}"; do
    pid=${relay_pid[$path]:-}
    before=0 sbefore=0
    [[ -n $pid ]] && before=$(cpu_seconds "$pid")
    [[ $path == wine && -n $wineserver_pid ]] && sbefore=$(cpu_seconds "$wineserver_pid")
    json=$(iperf3 -c 127.0.0.1 -p "${iperf_at[$path]}" -P "$streams" -t "$DUR" -J)
    read -r bytes secs < <(iperf_received <<<"$json")
    gbps[$path-$streams]=$(gbit_per_s "$bytes" "$secs")
    cpu_per_gb[$path-$streams]="-" server_per_gb[$path-$streams]="-"
    if [[ -n $pid ]]; then
      cpu_per_gb[$path-$streams]=$(cpu_per_gigabyte "$(cpu_seconds "$pid")" "$before" "$bytes")
    fi
    if [[ $path == wine && -n $wineserver_pid ]]; then
      server_per_gb[$path-$streams]=$(cpu_per_gigabyte "$(cpu_seconds "$wineserver_pid")" "$sbefore" "$bytes")
    fi
  done
done

declare -A rate
measure_cps "$OUT" "$DUR" echo_at "${paths[@]}"

echo "Forwarder throughput (iperf3, ${DUR}s each), Gbit/s; CPU s per GB of the relaying process (wine: + wine server):"
printf "  %-8s %10s %8s %8s %10s %8s %8s\n" path "1 stream" "cpu/GB" "+server" "8 streams" "cpu/GB" "+server"
for path in "${paths[@]}"; do
  printf "  %-8s %10s %8s %8s %10s %8s %8s\n" "$path" "${gbps[$path-1]}" "${cpu_per_gb[$path-1]}" \
    "${server_per_gb[$path-1]}" "${gbps[$path-8]}" "${cpu_per_gb[$path-8]}" "${server_per_gb[$path-8]}"
done
for s in 1 8; do
  echo "  $s stream(s): wine/linux $(ratio "${gbps[wine-$s]}" "${gbps[linux-$s]}")," \
       "wine/direct $(ratio "${gbps[wine-$s]}" "${gbps[direct-$s]}")"
done
echo "Connections per second through the forwarder (connect, 1 KiB echo, close; ${DUR}s each):"
printf "  %-8s %12s %12s\n" path "1 client" "4 clients"
for path in "${paths[@]}"; do
  printf "  %-8s %12s %12s\n" "$path" "${rate[$path-1]}" "${rate[$path-4]}"
done
for c in 1 4; do
  echo "  $c client(s): wine/linux $(ratio "${rate[wine-$c]}" "${rate[linux-$c]}")"
done
