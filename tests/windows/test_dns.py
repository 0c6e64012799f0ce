"""The /dns routes of wrenfold-helper.exe under Wine. netstat and netsh are
recording stand-ins (tools/net_standin.cc, copied under those names first in
PATH) that print Windows' own output formats, chosen per test; the adapter
list is Wine's real GetAdaptersAddresses, whose adapters are the Linux
host's interfaces under their Linux names, so the loopback adapter holding
127.0.0.1 is "lo"."""

import json
import os
import shutil
import tempfile
import unittest

import wine

NET_STANDIN_EXE = os.path.join(wine.BUILD_DIR, "net_standin.exe")
LOOPBACK_ADAPTER = "lo"

# `netstat -r` as Windows prints it. The first default route's gateway is
# On-link (a line with letters, passed over); the second names the adapter
# address; a third default route must lose to it; the persistent-routes
# section's line never qualifies (it ends in a word).
NETSTAT_ROUTES = """\
===========================================================================
Interface List
  1...........................Software Loopback Interface 1
 12...00 15 5d 01 02 03 ......Intel(R) Ethernet Connection
===========================================================================

IPv4 Route Table
===========================================================================
Active Routes:
Network Destination        Netmask          Gateway       Interface  Metric
          0.0.0.0          0.0.0.0         On-link          10.8.0.2    281
          0.0.0.0          0.0.0.0        192.0.2.1    {address}     25
          0.0.0.0          0.0.0.0        192.0.2.1     192.0.2.77     50
        127.0.0.0        255.0.0.0         On-link         127.0.0.1    331
===========================================================================
Persistent Routes:
  Network Address          Netmask  Gateway Address  Metric
          0.0.0.0          0.0.0.0        192.0.2.1  Default
===========================================================================
"""

NETSTAT_NO_DEFAULT = """\
IPv4 Route Table
===========================================================================
Active Routes:
Network Destination        Netmask          Gateway       Interface  Metric
        127.0.0.0        255.0.0.0         On-link         127.0.0.1    331
===========================================================================
"""

NETSH_ROUTES = """\

Publish  Type      Met  Prefix                    Idx  Gateway/Interface Name
-------  --------  ---  ------------------------  ---  ------------------------
No       Manual    0    0.0.0.0/0                  12  192.0.2.1
No       System    256  127.0.0.0/8                 1  Loopback Pseudo-Interface 1

"""

NETSH_STATIC_DNS = """\

Configuration for interface "{name}"
    Statically Configured DNS Servers:    1.1.1.1
                                          8.8.8.8
    Register with which suffix:           Primary only

"""

NETSH_DHCP_DNS = """\

Configuration for interface "{name}"
    DNS servers configured through DHCP:  192.0.2.53
    Register with which suffix:           Primary only

"""

NETSH_DHCP_NONE = """\

Configuration for interface "{name}"
    DNS servers configured through DHCP:  None
    Register with which suffix:           Primary only

"""

NETSH_INTERFACES = """\

Admin State    State          Type             Interface Name
-------------------------------------------------------------------------
Enabled        Connected      Dedicated        Local Area Connection
Disabled       Disconnected   Dedicated        Wi-Fi

"""

FAILED_OUTPUT = "The filename, directory name, or volume label syntax is incorrect.\r\n"


def crlf(text):
    return text.replace("\n", "\r\n")


class DnsTest(unittest.TestCase):
    """One service for the class; each test sets the tools' outputs."""

    @classmethod
    def setUpClass(cls):
        cls.tools = tempfile.mkdtemp(prefix="wf-wine-net-")
        for name in ("netstat.exe", "netsh.exe"):
            shutil.copy(NET_STANDIN_EXE, os.path.join(cls.tools, name))
        cls.outputs = os.path.join(cls.tools, "outputs")
        os.mkdir(cls.outputs)
        cls.record = os.path.join(cls.tools, "calls.txt")
        cls.svc = wine.WineService(env={
            "WINEPATH": wine.windows_path(cls.tools),
            "STANDIN_DIR": wine.windows_path(cls.outputs),
            "STANDIN_RECORD": wine.windows_path(cls.record),
        }).start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.cleanup()
        shutil.rmtree(cls.tools, ignore_errors=True)

    def setUp(self):
        for name in os.listdir(self.outputs):
            os.remove(os.path.join(self.outputs, name))
        open(self.record, "w").close()
        self.tool("netstat", "-r", NETSTAT_ROUTES.format(address="127.0.0.1"))
        for key in ("interface-ip-set-dns", "interface-ip-add-dns"):
            self.tool("netsh", key, "Ok.\n")

    def tool(self, program, key, output, exit_code=0):
        """What `program` prints (with Windows line ends) and exits with when
        its leading arguments join to `key`."""
        stem = os.path.join(self.outputs, "%s.%s" % (program, key))
        with open(stem + ".out", "wb") as f:
            f.write(crlf(output).encode())
        if exit_code:
            with open(stem + ".exit", "w") as f:
                f.write(str(exit_code))

    def calls(self):
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def answer(self, method, path, body=None):
        r = self.svc.request(method, path, body)
        envelope = r.json()
        return r.status, envelope["message"], envelope["data"]

    def log(self):
        return self.svc.log()

    def test_set_runs_netsh_once_per_server_on_the_default_adapter(self):
        self.assertEqual(self.answer("POST", "/dns/set", {"primaryDns": "1.1.1.1"}),
                         (200, "DNS has been set successfully", None))
        self.assertEqual(self.calls(), [
            ["netstat", "-r"],
            ["netsh", "interface", "ip", "set", "dns", "name=" + LOOPBACK_ADAPTER, "static", "1.1.1.1"],
        ])
        open(self.record, "w").close()
        self.assertEqual(
            self.answer("POST", "/dns/set", {"primaryDns": "1.1.1.1", "secondaryDns": "2001:db8::53"}),
            (200, "DNS has been set successfully", None))
        self.assertEqual(self.calls()[1:], [
            ["netsh", "interface", "ip", "set", "dns", "name=lo", "static", "1.1.1.1"],
            ["netsh", "interface", "ip", "add", "dns", "name=lo", "2001:db8::53", "index=2"],
        ])
        log = self.log()
        for line in ["Received DNS set request",
                     "Setting DNS: primary=1.1.1.1, secondary=2001:db8::53",
                     "Getting default network interface",
                     "Found default interface IP: 127.0.0.1",
                     "Found default interface: lo (IP: 127.0.0.1)",
                     "Setting DNS for interface lo: primary=1.1.1.1, secondary=2001:db8::53",
                     "Primary DNS set successfully: Ok.",
                     "Secondary DNS set successfully: Ok.",
                     "Successfully set DNS for interface: lo",
                     "Successfully set DNS"]:
            self.assertIn(line, log)

    def test_set_refuses_bad_servers_before_any_tool(self):
        cases = [
            ({"primaryDns": "1.1.1.1", "secondaryDns": "x"},
             "Invalid secondary DNS: invalid DNS server IP address"),
            ({"primaryDns": "01.1.1.1"}, "Invalid primary DNS: invalid DNS server IP address"),
            ({"primaryDns": ""}, "Key: 'SetDnsRequest.PrimaryDns' Error:Field validation for "
                                 "'PrimaryDns' failed on the 'required' tag"),
            (b"", "EOF"),
        ]
        for body, message in cases:
            with self.subTest(body=body):
                self.assertEqual(self.answer("POST", "/dns/set", body), (400, message, None))
        self.assertEqual(self.calls(), [])

    def test_tool_failures_answer_500_with_the_wrapped_reason(self):
        """Each step's failure, in the order the steps run."""
        cases = [
            ("netstat", "-r", FAILED_OUTPUT, 1,
             "Failed to set DNS: failed to get default interface: failed to get routing table: "
             "exit status 1",
             "Failed to get routing table: exit status 1, output: " + FAILED_OUTPUT.strip()),
            ("netstat", "-r", NETSTAT_NO_DEFAULT, 0,
             "Failed to set DNS: failed to get default interface: no default route found",
             "No default route found in routing table"),
            ("netsh", "interface-ip-set-dns", FAILED_OUTPUT, 1,
             "Failed to set DNS: failed to set primary DNS: exit status 1",
             "Failed to set primary DNS: exit status 1, output: " + FAILED_OUTPUT.strip()),
            ("netsh", "interface-ip-add-dns", "The object already exists.\n", 1,
             "Failed to set DNS: failed to set secondary DNS: exit status 1",
             "Failed to set secondary DNS: exit status 1, output: The object already exists."),
        ]
        for program, key, output, code, message, line in cases:
            with self.subTest(step=program + " " + key):
                self.setUp()
                self.tool(program, key, output, code)
                body = {"primaryDns": "1.1.1.1", "secondaryDns": "8.8.8.8"}
                self.assertEqual(self.answer("POST", "/dns/set", body), (500, message, None))
                self.assertIn(line, self.log())
        # A failed second step leaves the first made: nothing is rolled back.
        self.assertEqual([c[:4] for c in self.calls()[1:]],
                         [["netsh", "interface", "ip", "set"], ["netsh", "interface", "ip", "add"]])

    def test_address_on_no_adapter_falls_back_to_netsh_routes(self):
        # 198.51.100.77 (documentation range) is on no adapter of this host.
        self.tool("netstat", "-r", NETSTAT_ROUTES.format(address="198.51.100.77"))
        self.tool("netsh", "interface-ipv4-show-route", NETSH_ROUTES)
        self.tool("netsh", "interface-ip-set-dns", "Ok.\n")
        self.assertEqual(self.answer("POST", "/dns/auto", {}),
                         (200, "Auto DNS has been set successfully", None))
        # The fallback's answer is the last field of netsh's default route:
        # here its gateway, as netsh prints it.
        self.assertEqual(self.calls(), [
            ["netstat", "-r"],
            ["netsh", "interface", "ipv4", "show", "route"],
            ["netsh", "interface", "ip", "set", "dns", "name=192.0.2.1", "source=dhcp"],
        ])
        self.assertIn("Auto DNS set successfully: Ok.", self.log())

        self.tool("netsh", "interface-ipv4-show-route", FAILED_OUTPUT, 1)
        self.assertEqual(self.answer("POST", "/dns/auto", {}), (
            500, "Failed to set auto DNS: failed to get default interface: failed to find "
                 "interface with IP 198.51.100.77", None))
        self.assertIn("Failed to find interface with IP 198.51.100.77", self.log())

    def test_auto(self):
        self.tool("netsh", "interface-ip-set-dns", "Ok.\n")
        self.assertEqual(self.answer("POST", "/dns/auto", {"ignored": 1}),
                         (200, "Auto DNS has been set successfully", None))
        self.assertEqual(self.calls()[1], ["netsh", "interface", "ip", "set", "dns", "name=lo",
                                           "source=dhcp"])
        self.assertEqual(self.answer("POST", "/dns/auto", b""), (400, "EOF", None))
        self.assertEqual(self.answer("POST", "/dns/auto", b"[1]")[0], 400)
        self.tool("netsh", "interface-ip-set-dns", FAILED_OUTPUT, 1)
        self.assertEqual(self.answer("POST", "/dns/auto", {}),
                         (500, "Failed to set auto DNS: failed to set auto DNS: exit status 1", None))
        log = self.log()
        self.assertIn("Setting auto DNS for interface: lo", log)
        self.assertIn("Failed to set auto DNS: exit status 1, output: " + FAILED_OUTPUT.strip(), log)

    def test_status_reads_netsh_for_the_named_interface(self):
        cases = [
            (NETSH_STATIC_DNS, False, ["1.1.1.1", "8.8.8.8"]),
            (NETSH_DHCP_DNS, True, ["192.0.2.53"]),
            (NETSH_DHCP_NONE, True, None),
        ]
        name = "Local Area Connection"
        for output, auto, servers in cases:
            with self.subTest(servers=servers):
                self.tool("netsh", "interface-ip-show-dns", output.format(name=name))
                self.assertEqual(
                    self.answer("GET", "/dns/status/Local%20Area%20Connection"),
                    (200, "DNS status retrieved successfully",
                     {"interfaceName": name, "isAuto": auto, "dnsServers": servers}))
        self.assertEqual(self.calls()[-1],
                         ["netsh", "interface", "ip", "show", "dns", "name=" + name])
        self.assertIn("DNS status retrieved: &{InterfaceName:Local Area Connection IsAuto:true "
                      "DNSServers:[192.0.2.53]}", self.log())

        before = len(self.calls())
        self.assertEqual(self.answer("GET", "/dns/status/a;b"),
                         (400, "interface name contains illegal characters", None))
        self.assertEqual(len(self.calls()), before)
        self.tool("netsh", "interface-ip-show-dns", "The interface is not known.\n", 1)
        self.assertEqual(self.answer("GET", "/dns/status/eth9"),
                         (500, "Failed to get DNS status: failed to get DNS status: exit status 1",
                          None))
        self.assertIn("Failed to get DNS status: exit status 1, output: The interface is not known.",
                      self.log())

    def test_interfaces_list_netsh_table(self):
        self.tool("netsh", "interface-show-interface", NETSH_INTERFACES)
        self.assertEqual(self.answer("GET", "/dns/interfaces"), (
            200, "Network interfaces retrieved successfully", [
                {"name": "Local Area Connection", "displayName": "Local Area Connection",
                 "isActive": True},
                {"name": "Wi-Fi", "displayName": "Wi-Fi", "isActive": False},
            ]))
        self.assertEqual(self.calls(), [["netsh", "interface", "show", "interface"]])
        self.assertIn("Found 2 network interfaces", self.log())

        self.tool("netsh", "interface-show-interface", "\n")
        self.assertEqual(self.answer("GET", "/dns/interfaces"),
                         (200, "Network interfaces retrieved successfully", None))
        self.tool("netsh", "interface-show-interface", FAILED_OUTPUT, 1)
        self.assertEqual(self.answer("GET", "/dns/interfaces"), (
            500, "Failed to list network interfaces: failed to list network interfaces: "
                 "exit status 1", None))


if __name__ == "__main__":
    unittest.main()
