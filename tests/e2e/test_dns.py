"""DNS control through the built binary.

The service runs in a network namespace that the test creates (veth pairs,
a default route), so the default interface and the interface list are the
kernel's own, and systemd-resolved is stood in for by the recording
`resolvectl` script of tests/fixtures/dns, first on PATH. Nothing reaches
the machine's own DNS settings."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import ROOT, Service

FIXTURES = os.path.join(ROOT, "tests", "fixtures", "dns")
NETNS_SETUP = """
set -e
ip link set lo up
ip link add wfd0 type veth peer name wfd1
ip link set wfd0 up
ip link set wfd1 up
ip addr add 10.77.0.1/24 dev wfd0
ip link add wfd2 type veth peer name wfd3
if [ "$WF_DEFAULT_ROUTE" = 1 ]; then ip route add default via 10.77.0.2 dev wfd0 metric 50; fi
ip -o link show > "$WF_LINKS_OUT"
"""


def unshare_prefix():
    """The command prefix that runs a program in a new network namespace."""
    for prefix in (["unshare", "-n"], ["unshare", "-r", "-n"]):
        try:
            r = subprocess.run(prefix + ["ip", "link", "add", "t0", "type", "veth", "peer",
                                         "name", "t1"],
                               capture_output=True, timeout=30, stdin=subprocess.DEVNULL)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if r.returncode == 0:
            return prefix
    return None


PREFIX = unshare_prefix()


class NetnsService(Service):
    """The service as the only process of a fresh network namespace."""

    def command(self):
        return PREFIX + ["--", "sh", "-c", NETNS_SETUP + 'exec "$@"', "sh"] + super().command()


@unittest.skipIf(PREFIX is None, "network namespaces are not available")
class DnsTests(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="wf-e2e-dns-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = os.path.join(self.tmp, "home")
        self.state = os.path.join(self.tmp, "resolved")
        os.makedirs(os.path.join(self.state, "links"))
        # What the link's DHCP client gave it.
        self.write_state("links/wfd0", "10.77.0.2\n")
        self.write_state("links/wfd1", "")

    def write_state(self, name, text):
        with open(os.path.join(self.state, name), "w") as f:
            f.write(text)

    def read_state(self, name):
        try:
            with open(os.path.join(self.state, name)) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def take_calls(self):
        calls = [line.split("\t") for line in self.read_state("calls").splitlines()]
        self.write_state("calls", "")
        return calls

    def service(self, default_route=True):
        svc = NetnsService(listen=None, home=self.home, start=False)
        self.addCleanup(svc.cleanup)
        svc.env.update({
            "PATH": FIXTURES + os.pathsep + svc.env.get("PATH", "/usr/bin:/bin"),
            "WF_FAKE_RESOLVECTL_DIR": self.state,
            "WF_DEFAULT_ROUTE": "1" if default_route else "0",
            "WF_LINKS_OUT": os.path.join(svc.tmp, "links.txt"),
        })
        svc.start()
        return svc

    def call(self, svc, method, path, body=None, raw=None):
        r = svc.request(method, path, body, raw=raw)
        return r.status, r.json()

    def status(self, svc, link):
        code, answer = self.call(svc, "GET", "/dns/status/" + link)
        self.assertEqual((code, answer["message"]), (200, "DNS status retrieved successfully"))
        return answer["data"]

    def test_set_with_and_without_secondary_then_auto_gives_the_servers_back(self):
        svc = self.service()
        self.assertEqual(self.status(svc, "wfd0"),
                         {"interfaceName": "wfd0", "isAuto": True, "dnsServers": ["10.77.0.2"]})
        self.assertEqual(self.status(svc, "wfd1"),
                         {"interfaceName": "wfd1", "isAuto": True, "dnsServers": None})
        self.take_calls()

        ok = (200, {"code": 200, "data": None, "message": "DNS has been set successfully"})
        self.assertEqual(self.call(svc, "POST", "/dns/set",
                                   {"primaryDns": "1.1.1.1", "secondaryDns": "8.8.8.8"}), ok)
        self.assertEqual(self.take_calls(), [["dns", "--", "wfd0"],
                                             ["dns", "--", "wfd0", "1.1.1.1"],
                                             ["dns", "--", "wfd0", "1.1.1.1", "8.8.8.8"]])
        self.assertEqual(self.status(svc, "wfd0"),
                         {"interfaceName": "wfd0", "isAuto": False,
                          "dnsServers": ["1.1.1.1", "8.8.8.8"]})

        self.take_calls()
        self.assertEqual(self.call(svc, "POST", "/dns/set", {"primaryDns": "2001:4860:4860::8888"}),
                         ok)
        self.assertEqual(self.take_calls(), [["dns", "--", "wfd0", "2001:4860:4860::8888"]])
        self.assertEqual(self.status(svc, "wfd0")["dnsServers"], None)

        record = os.path.join(self.home, ".local", "share", "tolvenmark", "dns-links.json")
        with open(record) as f:
            self.assertEqual(f.read(), '{"links":{"wfd0":["10.77.0.2"]}}\n')

        self.take_calls()
        self.assertEqual(self.call(svc, "POST", "/dns/auto", {}),
                         (200, {"code": 200, "data": None,
                                "message": "Auto DNS has been set successfully"}))
        self.assertEqual(self.take_calls(), [["revert", "--", "wfd0"],
                                             ["dns", "--", "wfd0", "10.77.0.2"]])
        self.assertEqual(self.status(svc, "wfd0"),
                         {"interfaceName": "wfd0", "isAuto": True, "dnsServers": ["10.77.0.2"]})

        log = svc.log_text()
        for line in ["Received DNS set request",
                     "Setting DNS: primary=1.1.1.1, secondary=8.8.8.8",
                     "Found default interface: wfd0",
                     "Setting DNS for interface wfd0: primary=1.1.1.1, secondary=8.8.8.8",
                     "Primary DNS set successfully: \n",
                     "Secondary DNS set successfully: \n",
                     "Successfully set DNS for interface: wfd0",
                     "Successfully set DNS\n",
                     "Received DNS auto request", "Setting auto DNS for interface: wfd0",
                     "Successfully set auto DNS",
                     "Received DNS status request for interface: wfd0",
                     "DNS status retrieved: &{InterfaceName:wfd0 IsAuto:false "
                     "DNSServers:[1.1.1.1 8.8.8.8]}"]:
            self.assertIn(line, log)

    def test_set_auto_auto_keeps_the_links_own_servers(self):
        """A link without a change of ours is automatic already: auto leaves
        it alone, so what its DHCP client gave it stays, on a second auto in
        a row and on one at start-up."""
        svc = self.service()
        ok = (200, {"code": 200, "data": None, "message": "Auto DNS has been set successfully"})
        self.assertEqual(self.call(svc, "POST", "/dns/set", {"primaryDns": "1.1.1.1"})[0], 200)
        self.assertEqual(self.call(svc, "POST", "/dns/auto", {}), ok)
        self.assertEqual(self.read_state("links/wfd0"), "10.77.0.2\n")
        self.take_calls()
        self.assertEqual(self.call(svc, "POST", "/dns/auto", {}), ok)
        self.assertEqual(self.take_calls(), [])
        self.assertEqual(self.read_state("links/wfd0"), "10.77.0.2\n")
        self.assertIn("No DNS change to revert for interface: wfd0", svc.log_text())
        svc.stop()

        # At start-up, as clean-up, on a link the service never changed.
        again = self.service()
        self.assertEqual(self.call(again, "POST", "/dns/auto", {}), ok)
        self.assertEqual(self.take_calls(), [])
        self.assertEqual(self.read_state("links/wfd0"), "10.77.0.2\n")
        self.assertEqual(self.status(again, "wfd0"),
                         {"interfaceName": "wfd0", "isAuto": True, "dnsServers": ["10.77.0.2"]})

    def test_a_failing_second_run_keeps_the_primary_and_the_saved_servers(self):
        svc = self.service()
        self.write_state("fail", "dns\t--\twfd0\t1.1.1.1\t8.8.8.8\n")
        code, answer = self.call(svc, "POST", "/dns/set",
                                 {"primaryDns": "1.1.1.1", "secondaryDns": "8.8.8.8"})
        self.assertEqual((code, answer["message"]),
                         (500, "Failed to set DNS: failed to set secondary DNS: exit status 1"))
        self.assertEqual(self.read_state("links/wfd0"), "1.1.1.1\n")
        self.assertIn("Failed to set secondary DNS: exit status 1, output: Failed to set DNS "
                      "configuration: Access denied", svc.log_text())
        self.assertFalse(self.status(svc, "wfd0")["isAuto"])
        # A failing revert is the auto route's 500; the record stays for a retry.
        self.write_state("fail", "revert\t--\twfd0\n")
        code, answer = self.call(svc, "POST", "/dns/auto", {})
        self.assertEqual((code, answer["message"]),
                         (500, "Failed to set auto DNS: failed to set auto DNS: exit status 1"))
        self.write_state("fail", "")
        self.assertEqual(self.call(svc, "POST", "/dns/auto", {"ignored": 1})[0], 200)
        self.assertEqual(self.read_state("links/wfd0"), "10.77.0.2\n")

    def test_refusals_run_no_tool(self):
        svc = self.service()
        self.take_calls()
        cases = [
            ("POST", "/dns/set", {}, 400,
             "Key: 'SetDnsRequest.PrimaryDns' Error:Field validation for 'PrimaryDns' failed "
             "on the 'required' tag"),
            ("POST", "/dns/set", {"primaryDns": "01.1.1.1"}, 400,
             "Invalid primary DNS: invalid DNS server IP address"),
            ("POST", "/dns/set", {"primaryDns": "1.1.1.1", "secondaryDns": "x"}, 400,
             "Invalid secondary DNS: invalid DNS server IP address"),
            ("POST", "/dns/set", {"primaryDns": 1}, 400,
             "json: cannot unmarshal number into field SetDnsRequest.primaryDns of type string"),
            ("POST", "/dns/auto", "", 400, "EOF"),
            ("POST", "/dns/auto", "[]", 400,
             "json: cannot unmarshal array into value of type SetAutoDnsRequest"),
            ("GET", "/dns/status/a;b", None, 400, "interface name contains illegal characters"),
            ("GET", "/dns/status/x'", None, 400, "interface name contains illegal characters"),
        ]
        for method, path, body, status, message in cases:
            with self.subTest(path=path, body=body):
                raw = body if isinstance(body, str) else None
                got = self.call(svc, method, path, None if raw is not None else body, raw=raw)
                self.assertEqual(got, (status, {"code": status, "data": None,
                                                "message": message}))
        self.assertEqual(self.take_calls(), [])
        code, answer = self.call(svc, "GET", "/dns/status/eth9")
        self.assertEqual((code, answer["message"]),
                         (500, "Failed to get DNS status: failed to get DNS status: exit status 1"))

    def test_the_saved_servers_survive_a_restart(self):
        first = self.service()
        self.assertEqual(self.call(first, "POST", "/dns/set", {"primaryDns": "9.9.9.9"})[0], 200)
        first.stop()
        second = self.service()
        self.assertFalse(self.status(second, "wfd0")["isAuto"])
        self.assertEqual(self.call(second, "POST", "/dns/auto", {})[0], 200)
        self.assertEqual(self.read_state("links/wfd0"), "10.77.0.2\n")
        self.assertTrue(self.status(second, "wfd0")["isAuto"])

    def test_a_record_that_cannot_be_trusted_answers_500_and_is_kept(self):
        folder = os.path.join(self.home, ".local", "share", "tolvenmark")
        os.makedirs(folder, mode=0o700)
        record = os.path.join(folder, "dns-links.json")
        # An entry far past the record's limit, as a broken writer could leave.
        text = '{"links":{"wfd0":["10.77.0.2","%s"]}}\n' % ("1" * 200_000)
        with open(record, "w") as f:
            f.write(text)
        os.chmod(record, 0o600)
        svc = self.service()
        self.take_calls()
        cause = "DNS record %s: larger than 65536 bytes" % record
        for method, path, body, message in [
                ("POST", "/dns/auto", {}, "Failed to set auto DNS: failed to set auto DNS: "),
                ("POST", "/dns/set", {"primaryDns": "1.1.1.1"},
                 "Failed to set DNS: failed to save DNS servers: "),
                ("GET", "/dns/status/wfd0", None,
                 "Failed to get DNS status: failed to get DNS status: ")]:
            with self.subTest(path=path):
                self.assertEqual(self.call(svc, method, path, body),
                                 (500, {"code": 500, "data": None, "message": message + cause}))
        # Only the status read ran the tool; the link and the record are as they were.
        self.assertEqual(self.take_calls(), [["dns", "--", "wfd0"]])
        self.assertEqual(self.read_state("links/wfd0"), "10.77.0.2\n")
        with open(record) as f:
            self.assertEqual(f.read(), text)
        self.assertIn("Failed to set auto DNS: " + cause, svc.log_text())

        # Repaired by hand, the running service takes it up.
        with open(record, "w") as f:
            f.write('{"links":{"wfd0":["10.77.0.2"]}}\n')
        self.write_state("links/wfd0", "1.1.1.1\n")
        self.assertEqual(self.call(svc, "POST", "/dns/auto", {})[0], 200)
        self.assertEqual(self.read_state("links/wfd0"), "10.77.0.2\n")

    def test_interfaces_of_the_namespace_in_index_order(self):
        svc = self.service()
        expected = []
        with open(os.path.join(svc.tmp, "links.txt")) as f:
            for line in f:
                name = line.split(":")[1].strip().split("@")[0]
                if name != "lo":
                    expected.append(name)
        active = {"wfd0": True, "wfd1": True, "wfd2": False, "wfd3": False}
        code, answer = self.call(svc, "GET", "/dns/interfaces")
        self.assertEqual((code, answer["message"]), (200, "Network interfaces retrieved successfully"))
        self.assertEqual(answer["data"], [{"name": n, "displayName": n, "isActive": active[n]}
                                          for n in expected])
        self.assertEqual(sorted(expected), ["wfd0", "wfd1", "wfd2", "wfd3"])
        self.assertIn("Found 4 network interfaces", svc.log_text())

    def test_without_a_default_route(self):
        svc = self.service(default_route=False)
        cause = "failed to get default interface: no default route found"
        code, answer = self.call(svc, "POST", "/dns/set", {"primaryDns": "1.1.1.1"})
        self.assertEqual((code, answer["message"]), (500, "Failed to set DNS: " + cause))
        code, answer = self.call(svc, "POST", "/dns/auto", {})
        self.assertEqual((code, answer["message"]), (500, "Failed to set auto DNS: " + cause))
        self.assertIn("No default route found in routing table", svc.log_text())
        self.assertEqual(self.read_state("calls"), "")


if __name__ == "__main__":
    unittest.main()
