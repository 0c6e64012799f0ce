"""Live capture through the built binary: the /pcap routes, and real HTTP,
TLS and DNS traffic on the loopback interface classified into the status
counters. Capturing needs root; those tests skip otherwise."""

import http.server
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import unittest

from harness import Service

ZERO_TIME = "0001-01-01T00:00:00Z"


def dns_query(name, qid=0x4242):
    q = struct.pack(">HHHHHH", qid, 0x0100, 1, 0, 0, 0)
    for label in name.split("."):
        q += bytes([len(label)]) + label.encode()
    return q + b"\x00\x00\x01\x00\x01"


class _Quiet(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"ok"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def send_http(host):
    server = http.server.HTTPServer(("127.0.0.1", 0), _Quiet)
    t = threading.Thread(target=server.handle_request, daemon=True)
    t.start()
    try:
        with socket.create_connection(server.server_address, timeout=5) as c:
            c.sendall(("GET /index.html HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n"
                       % host).encode())
            while c.recv(4096):
                pass
    finally:
        t.join(5)
        server.server_close()


def send_tls_client_hello(server_name):
    """A real TLS ClientHello with SNI to a local listener that never answers
    with TLS; the handshake fails, the ClientHello has been sent."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def serve():
        conn, _ = listener.accept()
        with conn:
            conn.settimeout(5)
            try:
                conn.recv(65536)
            except OSError:
                pass

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    ctx = ssl.create_default_context()
    try:
        with socket.create_connection(listener.getsockname(), timeout=5) as raw:
            try:
                with ctx.wrap_socket(raw, server_hostname=server_name):
                    pass
            except (ssl.SSLError, OSError):
                pass
    finally:
        t.join(5)
        listener.close()


def send_dns(name):
    # Nothing needs to listen: capture sees the query on its way.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(dns_query(name), ("127.0.0.1", 53))


class CaptureRouteTests(unittest.TestCase):
    def test_status_before_start_and_idle_stop(self):
        with Service() as svc:
            r = svc.request("GET", "/pcap/status")
            self.assertEqual(r.status, 200)
            self.assertEqual(
                r.body,
                b'{"code":200,"data":{"running":false,"interface":"","interfaceName":"",'
                b'"description":"","bpfFilter":"","since":"0001-01-01T00:00:00Z",'
                b'"captured":0},"message":"pcap status"}')
            r = svc.request("POST", "/pcap/stop")
            self.assertEqual(r.json(), {"code": 200, "data": None, "message": "pcap stopped"})
            r = svc.request("POST", "/pcap/start", raw="")
            self.assertEqual(r.json(), {"code": 400, "data": None, "message": "EOF"})
            r = svc.request("POST", "/pcap/reload", raw='{"bpfFilter": true}')
            self.assertEqual(r.status, 400)
            self.assertEqual(r.json()["message"], "json: cannot unmarshal bool into field "
                             "StartConfig.bpfFilter of type string")


@unittest.skipUnless(os.geteuid() == 0, "live capture needs root")
class LiveCaptureTests(unittest.TestCase):
    def wait_for(self, svc, check, resend, rounds=60):
        status = None
        for _ in range(rounds):
            status = svc.request("GET", "/pcap/status").json()["data"]
            if check(status.get("stats", {})):
                return status
            resend()
            time.sleep(0.1)
        self.fail("expected counts not seen; status: %r" % status)

    def test_http_tls_and_dns_on_loopback(self):
        with Service() as svc:
            r = svc.request("POST", "/pcap/start", body={"interface": "lo"})
            self.assertEqual(r.json(), {"code": 200, "data": None, "message": "pcap started"})
            status = svc.request("GET", "/pcap/status").json()["data"]
            self.assertTrue(status["running"])
            self.assertEqual(status["interface"], "lo")
            self.assertNotEqual(status["since"], ZERO_TIME)

            # A second start keeps the running capture's settings.
            r = svc.request("POST", "/pcap/start", body={"interface": "eth0", "bpfFilter": "tcp"})
            self.assertEqual(r.json()["message"], "pcap started")
            status = svc.request("GET", "/pcap/status").json()["data"]
            self.assertEqual((status["interface"], status["bpfFilter"]), ("lo", ""))

            def traffic():
                send_http("shop.example")
                send_tls_client_hello("a.example")
                send_dns("dns.example")

            def seen(stats):
                tls = [l for l, keys in stats.items() if l.startswith("TLS") and "a.example" in keys]
                return ("shop.example" in stats.get("HTTP", {}) and tls and
                        "dns.example" in stats.get("DNS", {}))

            traffic()
            status = self.wait_for(svc, seen, traffic)
            self.assertGreater(status["captured"], 0)

            r = svc.request("POST", "/pcap/stop")
            self.assertEqual(r.json(), {"code": 200, "data": None, "message": "pcap stopped"})
            after = svc.request("GET", "/pcap/status").json()["data"]
            self.assertFalse(after["running"])
            self.assertEqual(after["interface"], "lo")
            self.assertEqual(after["since"], status["since"])
            self.assertIn("shop.example", after["stats"]["HTTP"])

    def test_bad_filter_and_missing_device(self):
        with Service() as svc:
            r = svc.request("POST", "/pcap/start", body={"interface": "lo", "bpfFilter": "port ((("})
            self.assertEqual(r.status, 500)
            self.assertTrue(r.json()["message"].startswith("Failed to start pcap: "), r.json())
            self.assertIn("syntax error", r.json()["message"])
            self.assertFalse(svc.request("GET", "/pcap/status").json()["data"]["running"])

            r = svc.request("POST", "/pcap/reload", body={"interface": "nosuchdev0"})
            self.assertEqual(r.status, 500)
            self.assertTrue(r.json()["message"].startswith("Failed to reload pcap: nosuchdev0: "),
                            r.json())

    def test_reload_and_shutdown_while_running(self):
        svc = Service()
        try:
            r = svc.request("POST", "/pcap/reload", body={"interface": "lo", "bpfFilter": "udp"})
            self.assertEqual(r.json()["message"], "pcap reloaded")
            self.wait_for(svc, lambda stats: "dns.example" in stats.get("DNS", {}),
                          lambda: send_dns("dns.example"))
            r = svc.request("POST", "/pcap/reload", body={"interface": "lo", "bpfFilter": "tcp"})
            self.assertEqual(r.json()["message"], "pcap reloaded")
            status = svc.request("GET", "/pcap/status").json()["data"]
            self.assertTrue(status["running"])
            self.assertEqual(status["bpfFilter"], "tcp")
            self.assertNotIn("DNS", status.get("stats", {}))  # fresh counters per run
            # The service stops the capture as part of its ordered shutdown.
            self.assertEqual(svc.stop(), 0)
        finally:
            svc.cleanup()


if __name__ == "__main__":
    unittest.main()


def _ip(*args):
    return subprocess.run(["ip", *args], capture_output=True, text=True, timeout=20)


class _NamespacedService(Service):
    """The service inside a named network namespace (reached over its Unix
    socket, which lives in the file system)."""

    def __init__(self, netns, **kw):
        self.netns = netns
        super().__init__(listen=None, **kw)

    def command(self):
        return ["ip", "netns", "exec", self.netns] + super().command()


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("ip"), "needs root and ip")
class NamespaceCaptureTests(unittest.TestCase):
    """Captures in a network namespace of the test's own, whose devices and
    addresses the test changes under the running service."""

    def setUp(self):
        self.ns = "wf-cap-gone-%d" % os.getpid()
        r = _ip("netns", "add", self.ns)
        if r.returncode != 0:
            self.skipTest("network namespaces are not available: " + r.stderr)
        self.addCleanup(_ip, "netns", "del", self.ns)
        for cmd in (["link", "set", "lo", "up"],
                    ["link", "add", "wfcap0", "type", "veth", "peer", "name", "wfcap1"],
                    ["addr", "add", "198.18.7.1/24", "dev", "wfcap0"],
                    ["link", "set", "wfcap0", "up"], ["link", "set", "wfcap1", "up"]):
            r = _ip("-n", self.ns, *cmd)
            self.assertEqual(r.returncode, 0, r.stderr)

    def status(self, svc):
        return svc.request("GET", "/pcap/status").json()["data"]

    def test_an_address_added_after_start_counts_as_local(self):
        svc = _NamespacedService(self.ns)
        self.addCleanup(svc.cleanup)
        r = svc.request("POST", "/pcap/start", body={"interface": "lo", "bpfFilter": "udp port 53"})
        self.assertEqual(r.json()["message"], "pcap started")
        # A VPN adapter's address coming up while the capture runs.
        r = _ip("-n", self.ns, "addr", "add", "198.18.7.9/32", "dev", "lo")
        self.assertEqual(r.returncode, 0, r.stderr)
        send = ("import socket,sys\n"
                "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                "s.bind(('198.18.7.9',0))\n"
                "s.sendto(bytes.fromhex(sys.argv[1]),('127.0.0.1',53))\n")
        query = dns_query("vpn.example").hex()
        stats = {}
        for _ in range(50):
            subprocess.run(["ip", "netns", "exec", self.ns, sys.executable, "-c", send, query],
                           check=True, timeout=20)
            stats = self.status(svc).get("stats", {})
            if "vpn.example" in stats.get("DNS", {}):
                break
            time.sleep(0.1)
        self.assertIn("vpn.example", stats.get("DNS", {}), stats)

    def test_capture_on_a_removed_device_ends_and_can_start_again(self):
        svc = _NamespacedService(self.ns)
        self.addCleanup(svc.cleanup)
        r = svc.request("POST", "/pcap/start", body={"interface": "wfcap0"})
        self.assertEqual(r.json(), {"code": 200, "data": None, "message": "pcap started"})
        self.assertTrue(self.status(svc)["running"])

        r = _ip("-n", self.ns, "link", "del", "wfcap0")  # takes its peer along
        self.assertEqual(r.returncode, 0, r.stderr)
        svc.wait_log("Capture on wfcap0 failed: ")
        status = None
        for _ in range(100):
            status = self.status(svc)
            if not status["running"]:
                break
            time.sleep(0.05)
        self.assertFalse(status["running"], status)
        self.assertEqual(status["interface"], "wfcap0")

        r = svc.request("POST", "/pcap/start", body={"interface": "lo"})
        self.assertEqual(r.json(), {"code": 200, "data": None, "message": "pcap started"})
        status = self.status(svc)
        self.assertTrue(status["running"])
        self.assertEqual(status["interface"], "lo")
        r = svc.request("POST", "/pcap/stop")
        self.assertEqual(r.json()["message"], "pcap stopped")
