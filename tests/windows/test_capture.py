"""Capture on Windows under Wine: the offline classifier against the Linux
one, live capture through Wine's wpcap.dll (which wraps the host's libpcap)
on the loopback device, and the texts of a machine without the driver."""

import json
import os
import socket
import ssl
import subprocess
import threading
import time
import unittest

import wine

FIXTURES = os.path.join(wine.ROOT, "tests", "fixtures", "pcap")
WIN_TOOL = os.path.join(wine.BUILD_DIR, "wrenfold-pcap-stats.exe")
LINUX_TOOL = os.path.join(os.environ.get("WF_LINUX_BUILD_DIR", os.path.join(wine.ROOT, "build")),
                          "wrenfold-pcap-stats")


def samples():
    return sorted(f for f in os.listdir(FIXTURES) if f.endswith((".pcap", ".pcapng")))


def run_windows_tool(args):
    p = subprocess.run(["wine", WIN_TOOL] + args, env=wine.wine_env(), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=300)
    return p.returncode, p.stdout, p.stderr


def run_linux_tool(args):
    p = subprocess.run([LINUX_TOOL] + args, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=300)
    return p.returncode, p.stdout, p.stderr


class OfflineToolTest(unittest.TestCase):
    """The same engine on both platforms: byte-identical output."""

    def setUp(self):
        self.assertTrue(os.path.exists(LINUX_TOOL), "missing %s: build the Linux tool" % LINUX_TOOL)

    def test_packets_output_identical_on_every_sample(self):
        names = samples()
        self.assertGreaterEqual(len(names), 10)
        for name in names:
            with self.subTest(name=name):
                path = os.path.join(FIXTURES, name)
                # One local address, so directions differ between packets.
                args = ["--packets", "--local", "127.0.0.1", "--local", "192.168.1.13", path]
                want = run_linux_tool(args)
                got = run_windows_tool(args[:-1] + [wine.windows_path(path)])
                self.assertEqual(want[0], 0, want[2])
                self.assertEqual(got[0], 0, got[2])
                self.assertGreater(len(want[1]), 0)
                self.assertEqual(got[1], want[1])

    def test_counters_and_errors_match(self):
        path = os.path.join(FIXTURES, "quic-29.pcap")
        want = run_linux_tool(["--local", "10.9.0.1", path])
        got = run_windows_tool(["--local", "10.9.0.1", wine.windows_path(path)])
        self.assertEqual(got[:2], want[:2])
        self.assertEqual(json.loads(got[1])["stats"], {"QUIC": {"localhost": 6}})
        missing = "/nonexistent/x.pcap"
        code, out, err = run_windows_tool([missing])
        self.assertEqual((code, out), (1, b""))
        self.assertEqual(err, b"wrenfold-pcap-stats: /nonexistent/x.pcap: No such file or directory\n")


def loopback_device():
    """Wine names a host interface's capture device after its index."""
    return "\\Device\\NPF_{%08X-0000-0000-0000-4E6574446576}" % socket.if_nametoindex("lo")


class Listeners:
    """A UDP listener (DNS queries) and a TCP listener (HTTP, TLS) on
    127.0.0.1 that read and drop what arrives; bounded by stop()."""

    def __init__(self):
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.tcp.bind(("127.0.0.1", 0))
        self.tcp.listen(16)
        self.tcp.settimeout(0.2)
        self.stopping = False
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stopping:
            try:
                conn, _ = self.tcp.accept()
            except OSError:
                continue
            conn.settimeout(1)
            try:
                conn.recv(65536)
            except OSError:
                pass
            conn.close()

    def stop(self):
        self.stopping = True
        self.thread.join(timeout=5)
        self.udp.close()
        self.tcp.close()

    def dns_queries(self, name, count, port=None):
        """DNS queries to `port` (default: the UDP listener's)."""
        labels = b"".join(bytes([len(p)]) + p.encode() for p in name.split("."))
        for i in range(count):
            query = bytes([0x12, i, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0]) + labels + b"\x00\x00\x01\x00\x01"
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.sendto(query, ("127.0.0.1", port or self.udp.getsockname()[1]))

    def http_request(self, host):
        with socket.create_connection(("127.0.0.1", self.tcp.getsockname()[1]), timeout=5) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: " + host.encode() + b"\r\nUser-Agent: t\r\n\r\n")
            time.sleep(0.1)

    def tls_client_hello(self, server_name):
        ctx = ssl.create_default_context()
        with socket.create_connection(("127.0.0.1", self.tcp.getsockname()[1]), timeout=5) as s:
            try:
                ctx.wrap_socket(s, server_hostname=server_name)
            except (ssl.SSLError, OSError):
                pass  # the listener never answers: only the ClientHello matters


def wait_for(predicate, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    return predicate()


class LiveCaptureTest(unittest.TestCase):
    """Start, count known traffic, reload with another filter, stop, start
    again. The loopback device is shared with whatever else runs on the
    machine (a busy one carries hundreds of thousands of frames a minute),
    so every run filters on the test's own listeners."""

    def test_loopback_capture_lifecycle(self):
        device = loopback_device()
        listeners = Listeners()
        self.addCleanup(listeners.stop)
        dns_port = listeners.udp.getsockname()[1]
        tcp_port = listeners.tcp.getsockname()[1]
        # DNS goes to port 53 as in the Linux suite (nothing needs to listen:
        # the query is seen on its way); HTTP and TLS to the TCP listener.
        both = "udp port 53 or tcp port %d" % tcp_port
        with wine.WineService() as svc:
            def status():
                return svc.request("GET", "/pcap/status").json()["data"]

            r = svc.request("POST", "/pcap/start", {"interface": device, "bpfFilter": both})
            self.assertEqual((r.status, r.json()["message"]), (200, "pcap started"), r)
            st = status()
            self.assertEqual((st["running"], st["interface"], st["bpfFilter"]), (True, device, both))
            # Wine's adapter for the host's lo: friendly name and description.
            self.assertEqual((st["interfaceName"], st["description"]), ("lo", "lo"))
            # A second start changes nothing.
            r = svc.request("POST", "/pcap/start", {"interface": "other", "bpfFilter": "tcp"})
            self.assertEqual(r.json()["message"], "pcap started")
            self.assertEqual((status()["interface"], status()["bpfFilter"]), (device, both))

            def counted():
                stats = status().get("stats", {})
                tls = [l for l, keys in stats.items() if l.startswith("TLS") and "a.example" in keys]
                ok = ("shop.example" in stats.get("DNS", {})
                      and "shop.example" in stats.get("HTTP", {}) and tls)
                return stats if ok else None

            # As the Linux suite: traffic again until all three are counted
            # (the first packets may pass before the capture reads).
            stats = None
            for _ in range(30):
                listeners.dns_queries("shop.example", 1, port=53)
                listeners.http_request("shop.example")
                listeners.tls_client_hello("a.example")
                stats = wait_for(counted, timeout=1)
                if stats:
                    break
            self.assertIsNotNone(stats, str(status())[:2000])
            # Only the test's traffic passed the filter.
            self.assertLessEqual({l.split(".")[0] for l in stats}, {"DNS", "HTTP", "TLS", "unknown"},
                                 stats)
            self.assertGreater(status()["captured"], 5)

            # Reload with a filter: only the DNS listener's traffic counts.
            flt = "udp port %d" % dns_port
            r = svc.request("POST", "/pcap/reload", {"interface": device, "bpfFilter": flt})
            self.assertEqual((r.status, r.json()["message"]), (200, "pcap reloaded"), r)
            st = status()
            self.assertEqual((st["running"], st["bpfFilter"], st["captured"]), (True, flt, 0))
            time.sleep(0.5)
            listeners.http_request("shop.example")
            listeners.dns_queries("a.example", 4)
            # Off port 53 nDPI names nothing: the destination is the key.
            want = {"unknown": {"127.0.0.1:%d" % dns_port: 4}}
            self.assertTrue(wait_for(lambda: status().get("stats") == want), str(status())[:2000])
            self.assertEqual(status()["captured"], 4)

            # An invalid filter: libpcap's text, and the capture stays stopped.
            r = svc.request("POST", "/pcap/reload", {"interface": device, "bpfFilter": "port nope"})
            self.assertEqual(r.status, 500)
            self.assertTrue(r.json()["message"].startswith("Failed to reload pcap: "), r)
            self.assertFalse(status()["running"])

            # Start again, stop: the status keeps the last run.
            r = svc.request("POST", "/pcap/start", {"interface": device, "bpfFilter": flt})
            self.assertEqual(r.json()["message"], "pcap started")
            time.sleep(0.5)
            listeners.dns_queries("shop.example", 2)
            again = {"unknown": {"127.0.0.1:%d" % dns_port: 2}}
            self.assertTrue(wait_for(lambda: status().get("stats") == again), str(status())[:2000])
            r = svc.request("POST", "/pcap/stop")
            self.assertEqual((r.status, r.json()["message"]), (200, "pcap stopped"))
            st = status()
            self.assertEqual((st["running"], st["interface"], st["bpfFilter"], st["captured"]),
                             (False, device, flt, 2))
            self.assertEqual(st["stats"], again)

    def test_unknown_device_gives_libpcap_text(self):
        with wine.WineService() as svc:
            r = svc.request("POST", "/pcap/start", {"interface": "\\Device\\NPF_{nothere}"})
            self.assertEqual(r.status, 500)
            self.assertTrue(r.json()["message"].startswith("Failed to start pcap: "), r)
            self.assertGreater(len(r.json()["message"]), len("Failed to start pcap: "))
            st = svc.request("GET", "/pcap/status").json()["data"]
            # A GUID no adapter has: no names; nothing runs.
            self.assertEqual((st["running"], st["interfaceName"], st["description"]), (False, "", ""))


class WithoutDriverTest(unittest.TestCase):
    """A machine without the capture driver: Wine's own wpcap.dll is
    disabled."""

    def test_without_wpcap(self):
        with wine.WineService(disabled_dlls=["wpcap"]) as svc:
            r = svc.request("POST", "/pcap/start", {})
            self.assertEqual((r.status, r.json()["message"]), (500, "Failed to start pcap: no devices found"))
            r = svc.request("POST", "/pcap/start", {"interface": "eth0"})
            self.assertEqual((r.status, r.json()["message"]),
                             (500, "Failed to start pcap: couldn't load wpcap.dll"))
            r = svc.request("POST", "/pcap/reload", {"interface": "eth0"})
            self.assertEqual((r.status, r.json()["message"]),
                             (500, "Failed to reload pcap: couldn't load wpcap.dll"))
            r = svc.request("POST", "/pcap/start", b"{")
            self.assertEqual((r.status, r.json()["message"]), (400, "unexpected EOF"))
            self.assertEqual(svc.request("POST", "/pcap/stop").json()["message"], "pcap stopped")
            status = svc.request("GET", "/pcap/status").json()["data"]
            # The requested device is shown as its own friendly name: the
            # listing failed.
            self.assertEqual(status, {"running": False, "interface": "", "interfaceName": "eth0",
                                      "description": "", "bpfFilter": "",
                                      "since": "0001-01-01T00:00:00Z", "captured": 0})


if __name__ == "__main__":
    unittest.main()
