#!/usr/bin/env bash
# Cross-builds build-win/wrenfold-helper.exe and wrenfold-pcap-stats.exe (or
# in $WIN_BUILD_DIR) with mingw-w64. Run through `make windows`, which installs the packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${WIN_BUILD_DIR:-build-win}
jobs=${JOBS:-$(nproc)}

# The header-only dependencies, each linked into a folder of their own: the
# cross compiler searches only this folder and the mingw tree, never
# /usr/include, where glibc's headers would shadow the mingw ones.
inc=$out/include
mkdir -p "$inc"
for tree in boost nlohmann fmt pcap; do
  [[ -d /usr/include/$tree ]] || { echo "missing /usr/include/$tree: run WITH_WINDOWS=1 scripts/install-deps.sh" >&2; exit 1; }
  [[ -e $inc/$tree ]] || ln -s "/usr/include/$tree" "$inc/$tree"
done

if [[ ! -f $out/build.ninja ]]; then
  cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DWF_WIN_INCLUDE="$(cd "$inc" && pwd)"
fi
ninja -C "$out" -j "$jobs" wrenfold-helper wrenfold-pcap-stats record_args powershell_standin net_standin idle tcp_relay
