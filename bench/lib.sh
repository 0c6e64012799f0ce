# Set-up and measuring helpers the benchmark scripts share. Sourced, never
# run: `source "$ROOT/bench/lib.sh"` after `set -euo pipefail`.

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The scripts' Python parts import their timing helpers (timing.py) from here.
export PYTHONPATH="$BENCH_DIR${PYTHONPATH:+:$PYTHONPATH}"

# Builds the Go peers named (bench/peers/NAME.go) into OUT when missing or
# older than their source; Go's cache goes to OUT/go-cache.
build_go_peers() {  # out-dir name...
  local out=$1 peer
  shift
  export GOCACHE=$out/go-cache GO111MODULE=off
  for peer in "$@"; do
    if [[ ! -x $out/$peer || $BENCH_DIR/peers/$peer.go -nt $out/$peer ]]; then
      go build -o "$out/$peer" "$BENCH_DIR/peers/$peer.go"
    fi
  done
}

# A free TCP port on 127.0.0.1 (bound once by the kernel, then let go).
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# n distinct free ports on 127.0.0.1, separated by spaces.
free_ports() {  # n
  python3 -c '
import socket, sys
socks = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in socks: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))' "$1"
}

# Waits until something accepts on 127.0.0.1:port; fails after `tries`
# attempts `pause` seconds apart.
wait_port() {  # port [tries, default 100] [pause, default 0.05]
  for _ in $(seq "${2:-100}"); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep "${3:-0.05}"
  done
  echo "nothing listens on $1" >&2
  return 1
}

# CPU seconds (user + system, reaped children included) of a process.
cpu_seconds() {  # pid
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15 + $16 + $17) / hz }' "/proc/$1/stat"
}

# The bytes and seconds the receiving side counted, from iperf3's JSON
# report on standard input: "bytes seconds".
iperf_received() {
  python3 -c 'import json,sys; d=json.load(sys.stdin)["end"]["sum_received"]; print(int(d["bytes"]), d["seconds"])'
}
# Gbit/s of BYTES in SECONDS, two decimals.
gbit_per_s() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.2f", b * 8 / s / 1e9 }'; }
# CPU seconds per gigabyte moved: (AFTER - BEFORE) over BYTES, three decimals.
cpu_per_gigabyte() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.3f", (a - b) / (n / 1e9) }'; }

# Connections per second (forward_load cps in OUT, SECONDS each) through
# every path named, to the echo port the associative array AT gives for it,
# with 1 and then 4 clients: fills the caller's associative array `rate`
# (keys path-clients).
measure_cps() {  # out-dir seconds at-array-name path...
  local out=$1 dur=$2 path clients
  local -n at=$3
  shift 3
  for clients in 1 4; do
    for path in "$@"; do
      rate[$path-$clients]=$("$out/forward_load" cps -addr "127.0.0.1:${at[$path]}" -clients "$clients" -seconds "$dur")
      sleep 0.5
    done
  done
}

# a / b with two decimals; "-" when b is not positive.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# The smaller of two numbers, as Python prints it.
min_of() { python3 -c "print(min($1, $2))"; }

# A scratch folder in `work` and a list `pids` of background processes: at
# exit every one of them is killed and the folder removed.
scratch_with_pids() {
  work=$(mktemp -d)
  pids=()
  trap kill_pids_and_scratch EXIT
}
kill_pids_and_scratch() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# The forwarding targets: an iperf3 server and a Go echo server
# (forward_load, built in OUT) on free ports. Sets iperf_port and echo_port;
# both processes join `pids`.
start_forward_targets() {  # out-dir
  iperf_port=$(free_port)
  echo_port=$(free_port)
  iperf3 -s -B 127.0.0.1 -p "$iperf_port" >/dev/null 2>&1 &
  pids+=($!)
  "$1/forward_load" echo -listen "127.0.0.1:$echo_port" &
  pids+=($!)
}

# The Linux service on 127.0.0.1:PORT, its home and temporary folder in
# $work. Sets svc_pid, which joins `pids`.
start_tcp_service() {  # binary port
  mkdir -p "$work/home" "$work/tmp"
  HOME=$work/home TMPDIR=$work/tmp "$1" -listen tcp -port "$2" >/dev/null 2>&1 &
  svc_pid=$!
  pids+=($svc_pid)
}

# Wine without a display, in the prefix of a Windows build folder.
wine_env() {  # win-build-dir
  export WINEPREFIX=$1/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
}
# Creates $WINEPREFIX when it does not exist yet.
wine_prefix_init() {
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
}

# Starts the Linux service on a free TCP port with its home and temporary
# folder in a scratch folder and the desktop settings on GIO's keyfile
# backend there (the machine's settings are not touched); waits until
# /health answers. Sets `work`, `port` and `svc_pid`; stops the service and
# removes the folder at exit.
start_keyfile_service() {  # binary
  work=$(mktemp -d)
  trap stop_keyfile_service EXIT
  port=$(free_port)
  mkdir -p "$work/home" "$work/tmp" "$work/config"
  export GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME="$work/config"
  HOME="$work/home" TMPDIR="$work/tmp" "$1" -listen tcp -port "$port" >/dev/null 2>&1 &
  svc_pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
}
stop_keyfile_service() {
  [[ -n "${svc_pid:-}" ]] && kill "$svc_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}

# Writes DIR/nginx.conf: one nginx worker answering 200 to anything on
# 127.0.0.1 at each port given, its pid, logs and temporary files in DIR
# (DIR/nginx/logs must exist). Start it with `nginx -c DIR/nginx.conf -p
# DIR/nginx`; it leaves its pid in DIR/nginx.pid.
write_nginx_conf() {  # dir port...
  local dir=$1 p
  shift
  {
    cat <<CONF
worker_processes 1;
worker_rlimit_nofile 30000;
pid $dir/nginx.pid;
error_log $dir/nginx/logs/error.log;
events { worker_connections 20000; }
http {
  access_log off;
  client_body_temp_path $dir/nginx/body;
  proxy_temp_path $dir/nginx/proxy;
  fastcgi_temp_path $dir/nginx/fastcgi;
  uwsgi_temp_path $dir/nginx/uwsgi;
  scgi_temp_path $dir/nginx/scgi;
  server {
CONF
    for p in "$@"; do echo "    listen 127.0.0.1:$p backlog=8192;"; done
    cat <<'CONF'
    location / { return 200; }
  }
}
CONF
  } >"$dir/nginx.conf"
}

# Builds DIR/big.pcap, about 1,000,000 packets, from the sample captures in
# PCAP_DIR: tcprewrite --seed maps every address through a seeded function,
# so each copy carries its own distinct flows (16 copies, then 76 copies of
# those). Sets PACKETS to its packet count (not printed: in a command
# substitution a failing step would not stop the script).
build_large_capture() {  # pcap-dir dir
  local pcaps=$1 dir=$2 f i=0 s
  for f in "$pcaps"/*.pcap "$pcaps"/*.pcapng; do
    i=$((i + 1))
    editcap -F pcap "$f" "$dir/part$i.pcap"
  done
  mergecap -a -F pcap -w "$dir/base.pcap" "$dir"/part*.pcap
  for s in $(seq 1 16); do tcprewrite --seed=$s -i "$dir/base.pcap" -o "$dir/s$s.pcap"; done
  mergecap -a -F pcap -w "$dir/mid.pcap" "$dir"/s*.pcap
  for s in $(seq 101 176); do tcprewrite --seed=$s -i "$dir/mid.pcap" -o "$dir/m$s.pcap"; done
  mergecap -a -F pcap -w "$dir/big.pcap" "$dir"/m*.pcap
  rm -f "$dir"/part*.pcap "$dir"/s*.pcap "$dir"/m*.pcap
  PACKETS=$(capinfos -c -M "$dir/big.pcap" | awk -F: '/Number of packets/ {gsub(/ /, "", $2); print $2}')
}

# Runs a command under /usr/bin/time, its output in DIR/out.NAME; prints
# "wall_seconds cpu_seconds max_rss_kb" (CPU = user + system).
measure() {  # dir name command...
  local dir=$1 name=$2
  shift 2
  /usr/bin/time -f "%e %U %S %M" -o "$dir/time.$name" "$@" >"$dir/out.$name" 2>/dev/null
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$dir/time.$name"
}

# Sets `runner` to the command that runs a Python script from standard input
# with the arguments after it: in a private network namespace with lo up when
# one can be created (root), so the machine's other sockets weigh on nothing
# measured; else plain python3.
python_runner() {
  runner=(python3 -)
  if [[ $(id -u) -eq 0 ]] && unshare --net true 2>/dev/null; then
    runner=(unshare --net sh -c 'ip link set lo up && exec python3 - "$@"' sh)
    echo "running in a private network namespace"
  fi
}
