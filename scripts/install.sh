#!/usr/bin/env bash
# Installs the service: the binary into $BINDIR and the systemd user unit
# into $UNITDIR, both under $DESTDIR (staging for a package), the unit's
# ExecStart pointed at the installed binary. Run by `make install`.
# Usage: install.sh BINARY   (environment: DESTDIR, PREFIX, BINDIR, UNITDIR)
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$1
PREFIX=${PREFIX:-/usr/local}
BINDIR=${BINDIR:-$PREFIX/bin}
UNITDIR=${UNITDIR:-$PREFIX/lib/systemd/user}
DESTDIR=${DESTDIR:-}

[[ -x $binary ]] || { echo "install: $binary is not built (make build)" >&2; exit 1; }
install -Dm755 "$binary" "$DESTDIR$BINDIR/wrenfold-helper"
unit=$(mktemp)
trap 'rm -f "$unit"' EXIT
sed "s|^ExecStart=.*|ExecStart=$BINDIR/wrenfold-helper|" packaging/systemd/wrenfold-helper.service >"$unit"
install -Dm644 "$unit" "$DESTDIR$UNITDIR/wrenfold-helper.service"
echo "installed $DESTDIR$BINDIR/wrenfold-helper and $DESTDIR$UNITDIR/wrenfold-helper.service"
# Replacing the binary drops capabilities granted to the old one.
echo "optional, as root: make install-privileges (README.md, \"Privileges\")"
