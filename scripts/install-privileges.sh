#!/usr/bin/env bash
# Grants the installed binary what the privileged routes need, in the
# standard ways (README.md, "Privileges"); run as root after every install,
# since a replaced binary loses its capabilities. Run by
# `make install-privileges`.
#  - capture (/pcap/start, /pcap/reload): file capabilities cap_net_raw and
#    cap_net_admin on the binary, so the desktop user's service opens raw
#    sockets without running as root;
#  - DNS changes (/dns/set, /dns/auto): the polkit rule of packaging/polkit/,
#    which lets the group "wrenfold" use systemd-resolved's set-dns-servers
#    and revert actions; the group is created when missing (not under a
#    DESTDIR: a package does that in its install script), and $GRANT_USER,
#    when set, is added to it.
# Environment: DESTDIR, PREFIX, BINDIR, POLKITDIR, GRANT_USER.
set -euo pipefail
cd "$(dirname "$0")/.."
PREFIX=${PREFIX:-/usr/local}
BINDIR=${BINDIR:-$PREFIX/bin}
POLKITDIR=${POLKITDIR:-/etc/polkit-1/rules.d}
DESTDIR=${DESTDIR:-}
group=wrenfold
binary=$DESTDIR$BINDIR/wrenfold-helper

[[ -x $binary ]] || { echo "install-privileges: $binary is not installed (make install)" >&2; exit 1; }
command -v setcap >/dev/null || { echo "install-privileges: setcap missing (package libcap2-bin)" >&2; exit 1; }
setcap cap_net_raw,cap_net_admin+ep "$binary"
echo "$(getcap "$binary")"
install -Dm644 packaging/polkit/50-wrenfold-helper.rules "$DESTDIR$POLKITDIR/50-wrenfold-helper.rules"
echo "installed $DESTDIR$POLKITDIR/50-wrenfold-helper.rules (group $group)"
if [[ -z $DESTDIR ]]; then
  getent group "$group" >/dev/null || groupadd --system "$group"
  if [[ -n ${GRANT_USER:-} ]]; then
    usermod -aG "$group" "$GRANT_USER"
    echo "added $GRANT_USER to $group (effective at the user's next login)"
  fi
fi
