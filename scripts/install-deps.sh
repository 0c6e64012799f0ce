#!/usr/bin/env bash
# Installs the build, test and benchmark dependencies from Debian 12's packages.
# Idempotent: when every package is already present it does nothing.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config make
  libboost1.81-dev nlohmann-json3-dev libsqlite3-dev sqlite3
  libpcap-dev libndpi-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev curl socat iproute2 procps python3
)
if [[ "${WITH_BENCH:-0}" == 1 ]]; then
  packages+=(wrk nginx-light hyperfine libndpi-bin tcpreplay tshark iperf3 tcpdump golang-go)
  # The machine may carry its own Node.js; Debian's is only the fallback.
  command -v node >/dev/null 2>&1 || packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
