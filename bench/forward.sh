#!/usr/bin/env bash
# Port forwarding on loopback: the service's forwarder against a direct
# connection, socat (TCP-LISTEN,fork) and a Go relay with io.Copy
# (bench/peers/forward_relay.go), all measured in the same run.
#
#  - throughput of 1 and 8 streams (iperf3, DURATION seconds each) and the relay's
#    CPU seconds per gigabyte moved (user + system, children included);
#  - connections per second of a connect / send 1 KiB / read the echo /
#    close loop with 1 and 4 clients (bench/peers/forward_load.go).
#
# Targets: throughput >= 0.7x direct and >= 1.3x the Go relay; connections
# per second >= 2x the Go relay.
#
#   bench/forward.sh    (BUILD_DIR defaults to ./build; SERVICE_BIN overrides
#                        the binary; DURATION seconds per measurement, default 5)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/lib.sh"
BUILD=${BUILD_DIR:-$ROOT/build}
BIN=${SERVICE_BIN:-$BUILD/wrenfold-helper}
OUT=$ROOT/bench/out
DUR=${DURATION:-5}
mkdir -p "$OUT"

[[ -x $BIN ]] || { echo "missing $BIN: build first" >&2; exit 1; }
for tool in go iperf3 socat; do
  command -v "$tool" >/dev/null || WITH_BENCH=1 bash "$ROOT/scripts/install-deps.sh"
done

build_go_peers "$OUT" forward_relay forward_load

scratch_with_pids

# The targets: an iperf3 server and a Go echo server.
start_forward_targets "$OUT"

# The service, with one forwarder per target.
api_port=$(free_port)
start_tcp_service "$BIN" "$api_port"
wait_port "$api_port"
start_forwarder() {  # id local remote
  curl -sf -X POST "http://127.0.0.1:$api_port/nvr/start" -H 'Content-Type: application/json' \
    -d "{\"id\":\"$1\",\"localPort\":$2,\"remoteHost\":\"127.0.0.1\",\"remotePort\":$3}" >/dev/null
}
ours_iperf=$(free_port); ours_echo=$(free_port)
start_forwarder bench-iperf "$ours_iperf" "$iperf_port"
start_forwarder bench-echo "$ours_echo" "$echo_port"

# socat and the Go relay, one process per target each.
declare -A relay_pid
socat_iperf=$(free_port); socat_echo=$(free_port)
socat "TCP-LISTEN:$socat_iperf,bind=127.0.0.1,fork,reuseaddr" "TCP:127.0.0.1:$iperf_port" &
relay_pid[socat-iperf]=$!; pids+=($!)
socat "TCP-LISTEN:$socat_echo,bind=127.0.0.1,fork,reuseaddr,backlog=4096" "TCP:127.0.0.1:$echo_port" &
relay_pid[socat-echo]=$!; pids+=($!)
go_iperf=$(free_port); go_echo=$(free_port)
"$OUT/forward_relay" -listen "127.0.0.1:$go_iperf" -target "127.0.0.1:$iperf_port" &
relay_pid[go-iperf]=$!; pids+=($!)
"$OUT/forward_relay" -listen "127.0.0.1:$go_echo" -target "127.0.0.1:$echo_port" &
relay_pid[go-echo]=$!; pids+=($!)
relay_pid[ours-iperf]=$svc_pid
relay_pid[ours-echo]=$svc_pid
for p in "$ours_iperf" "$ours_echo" "$socat_iperf" "$socat_echo" "$go_iperf" "$go_echo"; do
  wait_port "$p"
done

declare -A iperf_at=([direct]=$iperf_port [ours]=$ours_iperf [socat]=$socat_iperf [go]=$go_iperf)
declare -A echo_at=([direct]=$echo_port [ours]=$ours_echo [socat]=$socat_echo [go]=$go_echo)
paths=(direct ours socat go)

declare -A gbps cpu_per_gb
for streams in 1 8; do
  for path in "${paths[@]}"; do
    pid=${relay_pid[$path-iperf]:-}
    before=0
    [[ -n $pid ]] && before=$(cpu_seconds "$pid")
    json=$(iperf3 -c 127.0.0.1 -p "${iperf_at[$path]}" -P "$streams" -t "$DUR" -J)
    sleep 0.3  # socat's children exit and are reaped
    read -r bytes secs < <(iperf_received <<<"$json")
    gbps[$path-$streams]=$(gbit_per_s "$bytes" "$secs")
    if [[ -n $pid ]]; then
      after=$(cpu_seconds "$pid")
      cpu_per_gb[$path-$streams]=$(cpu_per_gigabyte "$after" "$before" "$bytes")
    else
      cpu_per_gb[$path-$streams]="-"
    fi
  done
done

declare -A rate
measure_cps "$OUT" "$DUR" echo_at "${paths[@]}"

echo "Throughput through the relay (iperf3, ${DUR}s each), Gbit/s and relay CPU s per GB:"
printf "  %-8s %12s %10s %12s %10s\n" path "1 stream" "cpu/GB" "8 streams" "cpu/GB"
for path in "${paths[@]}"; do
  printf "  %-8s %12s %10s %12s %10s\n" "$path" "${gbps[$path-1]}" "${cpu_per_gb[$path-1]}" \
    "${gbps[$path-8]}" "${cpu_per_gb[$path-8]}"
done
for s in 1 8; do
  echo "  $s stream(s): ours/direct $(ratio "${gbps[ours-$s]}" "${gbps[direct-$s]}") (target >= 0.70)," \
       "ours/go $(ratio "${gbps[ours-$s]}" "${gbps[go-$s]}") (target >= 1.30)," \
       "ours/socat $(ratio "${gbps[ours-$s]}" "${gbps[socat-$s]}")"
done
echo "Connections per second (connect, 1 KiB echo, close; ${DUR}s each):"
printf "  %-8s %12s %12s\n" path "1 client" "4 clients"
for path in "${paths[@]}"; do
  printf "  %-8s %12s %12s\n" "$path" "${rate[$path-1]}" "${rate[$path-4]}"
done
for c in 1 4; do
  echo "  $c client(s): ours/go $(ratio "${rate[ours-$c]}" "${rate[go-$c]}") (target >= 2.00)," \
       "ours/socat $(ratio "${rate[ours-$c]}" "${rate[socat-$c]}")," \
       "ours/direct $(ratio "${rate[ours-$c]}" "${rate[direct-$c]}")"
done
