#!/usr/bin/env bash
# Checks the systemd user unit as a desktop user's manager would load it:
# `systemd-analyze --user verify` against a private HOME whose
# ~/.local/bin/wrenfold-helper is the freshly built binary. Any warning
# (unknown key, unparsable value) fails the check, as does a unit that would
# not restart on failure or not log to the journal.
# Usage: verify_systemd_unit.sh UNIT_FILE BINARY
set -euo pipefail
unit=$1 binary=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/wf-unit-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.local/bin" "$work/run"
chmod 700 "$work/run"
ln -s "$(realpath "$binary")" "$work/home/.local/bin/wrenfold-helper"
cp "$unit" "$work/wrenfold-helper.service"

out=$(HOME=$work/home XDG_RUNTIME_DIR=$work/run \
      systemd-analyze --user --man=no verify "$work/wrenfold-helper.service" 2>&1) || {
  echo "systemd-analyze verify failed:"; echo "$out"; exit 1; }
if [[ -n $out ]]; then
  echo "systemd-analyze verify reported:"; echo "$out"; exit 1
fi

for want in '^Restart=on-failure$' '^StandardOutput=journal$' '^WantedBy=default.target$'; do
  grep -q "$want" "$unit" || { echo "$unit: no line matching $want"; exit 1; }
done
echo "ok: $unit"
