#!/usr/bin/env bash
# GET /health over TCP keep-alive: our service against nginx serving the same
# body with `return 200` and its default access log, in the same run.
# Prints requests/s, p99 latency and server CPU time per request (user+system
# time of the server's processes from /proc, read before and after each wrk
# run, divided by the requests wrk reports) at 16 and 128 connections, the
# ratios, and the service's peak RSS under that load.
# PIN=1 pins each server (nginx with one worker) to core 0 and wrk to the
# other cores, so CPU per request is compared on one core. ROUNDS=N runs
# the two servers alternately N times and prints the medians.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${WF_BINARY:-build/wrenfold-helper}
DURATION=${DURATION:-10s}
PIN=${PIN:-0}
ROUNDS=${ROUNDS:-1}  # more rounds: medians of alternating runs, steadier figures
server_cpu=() wrk_cpu=()
if [[ "$PIN" == 1 ]]; then
  last=$(($(nproc) - 1))
  ((last >= 1)) || { echo "PIN=1 needs at least two cores" >&2; exit 2; }
  server_cpu=(taskset -c 0) wrk_cpu=(taskset -c "1-$last")
fi
command -v wrk >/dev/null && command -v nginx >/dev/null || WITH_BENCH=1 bash scripts/install-deps.sh

work=$(mktemp -d)
cleanup() {
  [[ -n "${svc_pid:-}" ]] && kill "$svc_pid" 2>/dev/null || true
  [[ -f "$work/nginx.pid" ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
svc_port=$(free_port)
ngx_port=$(free_port)

mkdir -p "$work/home" "$work/tmp"
HOME="$work/home" TMPDIR="$work/tmp" "${server_cpu[@]}" "$BIN" -listen tcp -port "$svc_port" >/dev/null 2>&1 &
svc_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$svc_port/health" >/dev/null && break; sleep 0.1; done
body=$(curl -s "http://127.0.0.1:$svc_port/health")

# nginx answers the same JSON body (same length) with its default access log.
mkdir -p "$work/nginx/logs"
cat > "$work/nginx.conf" <<CONF
worker_processes $([[ "$PIN" == 1 ]] && echo 1 || echo auto);
pid $work/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log $work/nginx/logs/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$ngx_port;
    location /health { default_type "application/json; charset=utf-8"; return 200 '$body'; }
  }
}
CONF
"${server_cpu[@]}" nginx -c "$work/nginx.conf" -p "$work/nginx"
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$ngx_port/health" >/dev/null && break; sleep 0.1; done

# CPU ticks (user+system, all threads) of the given processes and their children.
cpu_ticks() {
  local total=0 pid t
  for pid in "$@"; do
    for t in $(cat "/proc/$pid/task/"*/children 2>/dev/null) ; do total=$((total + $(cpu_ticks "$t"))); done
    # Fields after the ")" closing the command name: utime and stime are the 12th and 13th.
    total=$((total + $(sed 's/.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}')))
  done
  echo "$total"
}
hz=$(getconf CLK_TCK)

run_wrk() { # url conns pid -> "rps p99_ms cpu_us_per_request"
  local out before after
  before=$(cpu_ticks "$3")
  out=$("${wrk_cpu[@]}" wrk -t2 -c"$2" -d"$DURATION" --latency "$1")
  after=$(cpu_ticks "$3")
  local rps p99 reqs
  reqs=$(awk '/requests in/ {print $1}' <<<"$out")
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v=v*1000}; print v}' <<<"$out")
  echo "$rps $p99 $(awk -v t=$((after - before)) -v hz="$hz" -v n="$reqs" 'BEGIN {printf "%.2f", t * 1e6 / hz / n}')"
}

ngx_pid=$(cat "$work/nginx.pid")
[[ "$PIN" == 1 ]] && echo "pinned: servers on core 0, wrk on cores 1-$last"
printf "%-6s %-8s %12s %10s %14s\n" conns server req/s p99_ms cpu_us/req
status=0
median() { tr ' ' '\n' | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
for c in 16 128; do
  # Alternating rounds, so a slow spell of the machine hits both servers.
  s_rps=() s_p99=() s_cpu=() n_rps=() n_p99=() n_cpu=()
  for _ in $(seq "$ROUNDS"); do
    read -r a b d < <(run_wrk "http://127.0.0.1:$svc_port/health" "$c" "$svc_pid")
    s_rps+=("$a") s_p99+=("$b") s_cpu+=("$d")
    read -r a b d < <(run_wrk "http://127.0.0.1:$ngx_port/health" "$c" "$ngx_pid")
    n_rps+=("$a") n_p99+=("$b") n_cpu+=("$d")
  done
  s=("$(median <<<"${s_rps[*]}")" "$(median <<<"${s_p99[*]}")" "$(median <<<"${s_cpu[*]}")")
  n=("$(median <<<"${n_rps[*]}")" "$(median <<<"${n_p99[*]}")" "$(median <<<"${n_cpu[*]}")")
  printf "%-6s %-8s %12s %10s %14s\n" "$c" service "${s[@]}" "$c" nginx "${n[@]}"
  ((ROUNDS > 1)) && echo "   service cpu_us/req by round: ${s_cpu[*]}; nginx: ${n_cpu[*]}"
  ratio=$(awk -v a="${s[0]}" -v b="${n[0]}" 'BEGIN {printf "%.2f", a/b}')
  cpu_ratio=$(awk -v a="${s[2]}" -v b="${n[2]}" 'BEGIN {printf "%.2f", a/b}')
  echo "   ratio service/nginx req/s: $ratio (target >= 1.00); p99 service ${s[1]} ms vs nginx ${n[1]} ms"
  echo "   ratio service/nginx CPU per request: $cpu_ratio (target <= 1.00)"
done
rss=$(awk '/VmHWM/ {print $2}' "/proc/$svc_pid/status")
echo "service peak RSS: $((rss / 1024)) MB (target < 30 MB)"
exit $status
