#!/usr/bin/env bash
# Installs what the build and the tests need from Debian 12's packages, with
# WITH_BENCH=1 also what the benchmarks need, with WITH_WINDOWS=1 also the
# Windows cross-build and Wine (make windows, make windows-test), with
# WITH_DEB_SRC=1 source-package entries beside the binary ones (for the
# import scripts under third_party/, never for a build). Checks
# first with one dpkg-query call and does nothing when every package is
# present, so the Makefile can run it before every build. Uses sudo only when not root.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build ccache pkg-config make
  # checked builds (make check-thread-safety, test-tsan) and make fuzz
  clang-14 libclang-rt-14-dev
  libboost1.81-dev nlohmann-json3-dev libsqlite3-dev libfmt-dev
  libpcap-dev libndpi-dev libcurl4-openssl-dev libglib2.0-dev
  # tests
  libgtest-dev libgmock-dev python3 openssl ca-certificates iproute2 procps
  gsettings-desktop-schemas libglib2.0-bin systemd
  # privileges (make install-privileges and its tests): setcap/getcap, and
  # Duktape's shell, the engine polkitd runs its rules in
  libcap2-bin duktape
  # e2e answers checked against docs/openapi.yaml (JSON Schema 2020-12)
  python3-jsonschema python3-yaml
)
# The document's lint and the TypeScript client test (tests/e2e/ts_client,
# npm packages pinned by its package-lock.json) need Node.js 20.19 or later
# and npm. The machine may carry its own; Debian 12's (Node 18) is only the
# fallback for npm: the test then takes a pinned Node.js 20 from the npm
# registry into its own folder, since @redocly/cli 2 does not run on Node 18.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)
if [[ "${WITH_BENCH:-0}" == 1 ]]; then
  packages+=(curl socat sqlite3 wrk nginx-light hyperfine libndpi-bin tcpreplay tshark iperf3
             tcpdump golang-go)
fi

if [[ "${WITH_WINDOWS:-0}" == 1 ]]; then
  # libgnutls30: Wine's bcrypt.dll (the Windows nDPI's QUIC decryption) uses it.
  packages+=(g++-mingw-w64-x86-64-posix wine wine64 libgnutls30)
fi

run() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }

# Source entries mirror Debian's binary ones exactly (same archives, suites
# and keys), so a source package is the one its binary packages were built
# from. Other archives are left out: they need not carry sources.
if [[ "${WITH_DEB_SRC:-0}" == 1 ]]; then
  packages+=(dpkg-dev)
  src_list=/etc/apt/sources.list.d/wrenfold-deb-src
  if [[ ! -f $src_list.sources && ! -f $src_list.list ]]; then
    shopt -s nullglob
    deb822=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
                  /debian-archive-keyring/ && /Types:[^\n]*deb/ {
                    sub(/Types:[^\n]*/, "Types: deb-src"); print }' /etc/apt/sources.list.d/*.sources)
    legacy=$(grep -hs '^deb .*/debian' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
             sed 's/^deb /deb-src /' || true)
    [[ -z $deb822$legacy ]] && { echo "no Debian archive entries to mirror as deb-src" >&2; exit 1; }
    [[ -n $deb822 ]] && printf '%s\n' "$deb822" | run tee "$src_list.sources" >/dev/null
    [[ -n $legacy ]] && printf '%s\n' "$legacy" | run tee "$src_list.list" >/dev/null
    run apt-get update
  fi
fi

# One query for all packages; unknown names print nothing and count as missing.
declare -A installed=()
while read -r name status; do
  [[ $status == ii ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [[ -n ${installed[$p]:-} ]] || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

echo "Installing: ${missing[*]}"
run apt-get update
run env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
