"""The optional privilege grant, end to end: the binary installed by
scripts/install.sh, run as a user other than root, captures on loopback only
after scripts/install-privileges.sh gave it its capabilities, and its
start-up line says which facilities it has. Creating the user and setting
file capabilities need root; without it the suite skips (a failure under
CI, which runs as root)."""

import os
import pwd
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from harness import BINARY, ROOT, Service

USER = "wf-e2e-captest"
PREFIX = "/opt/wrenfold"


def dns_query(name):
    q = struct.pack("!HHHHHH", 0x5151, 0x0100, 1, 0, 0, 0)
    for label in name.split("."):
        q += bytes([len(label)]) + label.encode()
    return q + b"\x00" + struct.pack("!HH", 1, 1)


class UserService(Service):
    """The installed binary, started as `uid` through setpriv (which sets no
    no-new-privileges flag, so file capabilities apply as on a desktop)."""

    def __init__(self, binary, uid, gid):
        self.binary, self.uid, self.gid = binary, uid, gid
        super().__init__(listen="tcp", start=False)
        for d in (self.tmp, self.home, self.tmpdir):
            os.chown(d, uid, gid)
        self.start()

    def command(self):
        cmd = super().command()
        cmd[0] = self.binary
        return ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid,
                "--clear-groups", "--"] + cmd


@unittest.skipUnless(os.geteuid() == 0, "creating a user and granting capabilities need root")
class CapabilityGrantTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.created_user = False
        try:
            pwd.getpwnam(USER)
        except KeyError:
            subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                            "/usr/sbin/nologin", USER], check=True)
            cls.created_user = True
        pw = pwd.getpwnam(USER)
        cls.uid, cls.gid = pw.pw_uid, pw.pw_gid
        cls.destdir = tempfile.mkdtemp(prefix="wf-e2e-install-")
        os.chmod(cls.destdir, 0o755)  # the user reaches the binary through it
        cls.env = dict(os.environ, DESTDIR=cls.destdir, PREFIX=PREFIX)
        cls.binary = cls.destdir + PREFIX + "/bin/wrenfold-helper"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.destdir, ignore_errors=True)
        if cls.created_user:
            subprocess.run(["userdel", USER], check=False)

    def script(self, name, *args):
        r = subprocess.run(["bash", os.path.join(ROOT, "scripts", name), *args], env=self.env,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout

    def capture_attempt(self):
        """Starts the installed binary as the user, tries a loopback capture
        and returns (start-up privileges line, /pcap/start answer, names
        the capture counted under DNS)."""
        svc = UserService(self.binary, self.uid, self.gid)
        try:
            line = [l for l in svc.log_text().splitlines() if " Privileges: " in l]
            answer = svc.request("POST", "/pcap/start", body={"interface": "lo"}).json()
            names = {}
            if answer["code"] == 200:
                for _ in range(100):
                    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                        s.sendto(dns_query("grant.example"), ("127.0.0.1", 53))
                    stats = svc.request("GET", "/pcap/status").json()["data"].get("stats", {})
                    names = stats.get("DNS", {})
                    if "grant.example" in names:
                        break
                    time.sleep(0.1)
                svc.request("POST", "/pcap/stop")
            return line, answer, names
        finally:
            svc.stop()
            svc.cleanup()

    def test_capture_as_a_user_needs_the_grant_and_the_log_says_so(self):
        self.script("install.sh", BINARY)
        with open(self.destdir + PREFIX + "/lib/systemd/user/wrenfold-helper.service") as f:
            self.assertIn("\nExecStart=%s/bin/wrenfold-helper\n" % PREFIX, f.read())

        line, answer, _ = self.capture_attempt()
        self.assertEqual(len(line), 1, line)
        self.assertIn("Privileges: packet capture unavailable (no cap_net_raw)", line[0])
        self.assertEqual(answer["code"], 500, answer)
        self.assertIn("permission", answer["message"])

        out = self.script("install-privileges.sh")
        self.assertIn("cap_net_admin,cap_net_raw=ep", out)
        rule = self.destdir + "/etc/polkit-1/rules.d/50-wrenfold-helper.rules"
        with open(rule) as got, open(os.path.join(ROOT, "packaging/polkit/50-wrenfold-helper.rules")) as want:
            self.assertEqual(got.read(), want.read())

        line, answer, names = self.capture_attempt()
        self.assertEqual(len(line), 1, line)
        self.assertIn("Privileges: packet capture available (cap_net_raw), DNS changes left to "
                      "systemd-resolved's polkit policy", line[0])
        self.assertEqual(answer, {"code": 200, "data": None, "message": "pcap started"})
        self.assertIn("grant.example", names)


if __name__ == "__main__":
    unittest.main()
