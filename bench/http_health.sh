#!/usr/bin/env bash
# GET /health over TCP keep-alive: our service against nginx serving the same
# body with `return 200` and its default access log, in the same run.
# Prints requests/s and p99 latency at 16 and 128 connections, the ratios, and
# the service's peak RSS under that load.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${WF_BINARY:-build/wrenfold-helper}
DURATION=${DURATION:-10s}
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
HOME="$work/home" TMPDIR="$work/tmp" "$BIN" -listen tcp -port "$svc_port" >/dev/null 2>&1 &
svc_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$svc_port/health" >/dev/null && break; sleep 0.1; done
body=$(curl -s "http://127.0.0.1:$svc_port/health")

# nginx answers the same JSON body (same length) with its default access log.
mkdir -p "$work/nginx/logs"
cat > "$work/nginx.conf" <<CONF
worker_processes auto;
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
nginx -c "$work/nginx.conf" -p "$work/nginx"
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$ngx_port/health" >/dev/null && break; sleep 0.1; done

run_wrk() { # url conns -> "rps p99_ms"
  local out
  out=$(wrk -t2 -c"$2" -d"$DURATION" --latency "$1")
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v=v*1000}; print v}' <<<"$out")
  echo "$rps $p99"
}

printf "%-6s %-8s %12s %10s\n" conns server req/s p99_ms
status=0
for c in 16 128; do
  read -r s_rps s_p99 < <(run_wrk "http://127.0.0.1:$svc_port/health" "$c")
  read -r n_rps n_p99 < <(run_wrk "http://127.0.0.1:$ngx_port/health" "$c")
  printf "%-6s %-8s %12s %10s\n" "$c" service "$s_rps" "$s_p99" "$c" nginx "$n_rps" "$n_p99"
  ratio=$(awk -v a="$s_rps" -v b="$n_rps" 'BEGIN {printf "%.2f", a/b}')
  echo "   ratio service/nginx req/s: $ratio (target >= 1.00); p99 service ${s_p99} ms vs nginx ${n_p99} ms"
done
rss=$(awk '/VmHWM/ {print $2}' "/proc/$svc_pid/status")
echo "service peak RSS: $((rss / 1024)) MB (target < 30 MB)"
exit $status
