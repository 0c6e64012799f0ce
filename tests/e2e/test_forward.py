"""Port forwarding through the built binary: the /nvr routes, relays to
local servers the tests start, the log lines, and the shutdown step."""

import hashlib
import os
import resource
import selectors
import signal
import socket
import threading
import time
import unittest

from harness import Service
from peers import (EchoServer, FullListener, connect, echo_round, eventually,
                   free_port, non_loopback_address, read_to_end)


class ForwardTests(unittest.TestCase):
    def setUp(self):
        self.svc = Service(listen="tcp")
        self.echo = EchoServer()
        self.sockets = []

    def tearDown(self):
        for s in self.sockets:
            s.close()
        self.svc.cleanup()
        self.echo.close()

    def client(self, port, host="127.0.0.1"):
        s = connect(port, host)
        self.sockets.append(s)
        return s

    def start(self, fid, local_port, remote_port, remote_host="127.0.0.1"):
        r = self.svc.request("POST", "/nvr/start", {
            "id": fid, "localPort": local_port, "remoteHost": remote_host,
            "remotePort": remote_port})
        self.assertEqual(r.json(), {"code": 200, "data": {"success": True},
                                    "message": "Port forwarder started successfully"})

    def status(self, *ids):
        r = self.svc.request("POST", "/nvr/status", {"ids": list(ids)})
        self.assertEqual(r.status, 200, r)
        return r.json()["data"]["data"]

    def lines_in_order(self, lines):
        log = self.svc.log_text()
        at = 0
        for line in lines:
            found = log.find(line, at)
            self.assertNotEqual(found, -1, "%r not found after offset %d in:\n%s" %
                                (line, at, log[-4000:]))
            at = found + len(line)

    def test_relay_counts_and_stop_with_open_relays(self):
        port = free_port()
        self.start("cam1", port, self.echo.port)
        a, b = self.client(port), self.client(port)
        self.assertTrue(echo_round(a, b"hello") and echo_round(b, b"world"))
        self.assertEqual(self.status("cam1", "none", "cam1"), {
            "cam1": {"isRunning": True, "activeConnections": 2},
            "none": {"isRunning": False, "activeConnections": 0}})
        self.svc.wait_log("Successfully retrieved status for 2 port forwarders")

        r = self.svc.request("POST", "/nvr/stop", {"id": "cam1"})
        self.assertEqual(r.json(), {"code": 200, "data": {"success": True},
                                    "message": "Port forwarder stopped successfully"})
        self.assertEqual(read_to_end(a), b"")
        self.assertEqual(read_to_end(b), b"")
        client_text = "127.0.0.1:%d" % a.getsockname()[1]
        target = "127.0.0.1:%d" % self.echo.port
        self.lines_in_order([
            "[NVR] 启动端口转发: cam1 (%s -> localhost:%d)" % (target, port),
            "[PortForwarder] Port forwarder started: localhost:%d -> %s" % (port, target),
            "[NVR] 端口转发已启动: cam1",
            "Successfully started port forwarder: cam1",
            "[PortForwarder] New client connection from " + client_text,
            "[PortForwarder] Connected to remote server " + target,
            "[NVR] 停止端口转发: cam1",
            "[PortForwarder] Stopping port forwarder...",
        ])
        log = self.svc.log_text()
        stop_part = log[log.index("Stopping port forwarder..."):log.index("Port forwarder stopped")]
        self.assertEqual(stop_part.count("[PortForwarder] Connection error: read tcp "), 2, stop_part)
        self.assertEqual(stop_part.count("use of closed network connection"), 2, stop_part)
        self.assertEqual(stop_part.count("[PortForwarder] Client connection closed: "), 2, stop_part)
        self.assertIn("Client connection closed: " + client_text, stop_part)
        self.lines_in_order(["[PortForwarder] Port forwarder stopped", "[NVR] 端口转发已停止: cam1",
                             "Successfully stopped port forwarder: cam1"])
        self.assertEqual(self.status("cam1"), {"cam1": {"isRunning": False,
                                                        "activeConnections": 0}})
        r = self.svc.request("POST", "/nvr/stop", {"id": "cam1"})
        self.assertEqual((r.status, r.json()["message"]), (404, "Forwarder not found"))
        self.svc.wait_log("Port forwarder not found: cam1")

    def test_payload_unchanged_both_ways_across_half_close(self):
        # The target reads until the client's end of stream, then answers
        # the digest of what it got and 50 MB of its own.
        upload = os.urandom(50 << 20)
        answer = os.urandom(50 << 20)
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(30)

        def target():
            conn, _ = listener.accept()
            with conn:
                digest = hashlib.sha256()
                while True:
                    chunk = conn.recv(1 << 20)
                    if not chunk:
                        break
                    digest.update(chunk)
                conn.sendall(digest.digest() + answer)

        t = threading.Thread(target=target, daemon=True)
        t.start()
        port = free_port()
        self.start("big", port, listener.getsockname()[1])
        c = self.client(port)
        c.settimeout(60)
        received = []
        reader = threading.Thread(target=lambda: received.append(read_to_end(c)), daemon=True)
        reader.start()
        c.sendall(upload)
        c.shutdown(socket.SHUT_WR)
        reader.join(60)
        t.join(60)
        listener.close()
        got = received[0]
        self.assertEqual(got[:32], hashlib.sha256(upload).digest(), "upload changed on the way")
        self.assertEqual(hashlib.sha256(got[32:]).digest(), hashlib.sha256(answer).digest(),
                         "answer changed on the way back")

    def test_unreachable_target_fails_only_that_client(self):
        port, dead = free_port(), free_port()
        self.start("dead", port, dead)
        c = self.client(port)
        self.assertEqual(read_to_end(c), b"")
        target = "127.0.0.1:%d" % dead
        self.svc.wait_log("[PortForwarder] Failed to connect to remote server %s: dial tcp %s: "
                          "connect: Connection refused" % (target, target))
        self.svc.wait_log("[PortForwarder] Client connection closed: 127.0.0.1:%d" %
                          c.getsockname()[1])
        self.assertTrue(eventually(lambda: self.status("dead") == {
            "dead": {"isRunning": True, "activeConnections": 0}}))
        self.assertEqual(read_to_end(self.client(port)), b"")

    def test_restart_under_same_id(self):
        port, other = free_port(), free_port()
        self.start("cam", port, self.echo.port)
        held = self.client(port)
        self.assertTrue(echo_round(held, b"1"))
        self.start("cam", port, self.echo.port)  # same port: the old one went first
        self.assertEqual(read_to_end(held), b"")
        self.assertTrue(echo_round(self.client(port), b"2"))
        self.start("cam", other, self.echo.port)
        self.assertTrue(echo_round(self.client(other), b"3"))
        with self.assertRaises(ConnectionRefusedError):
            connect(port).close()
        self.assertEqual(self.status("cam")["cam"]["isRunning"], True)

    def test_client_on_non_loopback_address_cannot_connect(self):
        address = non_loopback_address()
        if address is None:
            self.skipTest("this host has no IPv4 address besides loopback")
        port = free_port()
        self.start("local", port, self.echo.port)
        self.assertTrue(echo_round(self.client(port), b"loopback works"))
        with self.assertRaises(ConnectionRefusedError):
            connect(port, address).close()

    def test_thousand_connection_burst(self):
        # This process holds both ends of 1,000 connections (clients and the
        # echo server's side).
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 4096:
            if hard != resource.RLIM_INFINITY and hard < 4096:
                self.skipTest("open-file limit %d is too low for 2,000 sockets" % hard)
            resource.setrlimit(resource.RLIMIT_NOFILE, (4096, hard))
            self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        port = free_port()
        self.start("burst", port, self.echo.port)
        payload = os.urandom(1024)
        clients = [self.client(port) for _ in range(1000)]
        for c in clients:
            c.sendall(payload)
        ok = sum(1 for c in clients if self._read_exactly(c, len(payload)) == payload)
        self.assertEqual(ok, 1000)
        self.assertEqual(self.status("burst")["burst"]["activeConnections"], 1000)
        for c in clients:
            c.close()
        self.sockets.clear()
        self.assertTrue(eventually(lambda: self.status("burst")["burst"]
                                   ["activeConnections"] == 0))

    @staticmethod
    def _read_exactly(sock, n):
        got = b""
        while len(got) < n:
            chunk = sock.recv(n - len(got))
            if not chunk:
                break
            got += chunk
        return got

    def test_route_errors(self):
        r = self.svc.request("POST", "/nvr/start", {"id": "x", "remoteHost": "h",
                                                    "remotePort": 1})
        self.assertEqual(r.status, 400)
        self.assertEqual(r.json()["message"], "Key: 'StartForwardRequest.LocalPort' "
                         "Error:Field validation for 'LocalPort' failed on the 'required' tag")
        self.svc.wait_log("Failed to parse start forward request: Key: ")
        r = self.svc.request("POST", "/nvr/status", {})
        self.assertEqual((r.status, r.json()["data"]), (400, None))
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            p = taken.getsockname()[1]
            r = self.svc.request("POST", "/nvr/start", {"id": "x", "localPort": p,
                                                        "remoteHost": "h", "remotePort": 1})
        self.assertEqual(r.status, 500)
        self.assertTrue(r.json()["message"].startswith(
            "Failed to start port forwarder: failed to start port forwarder: "
            "failed to listen on port %d: " % p), r)
        r = self.svc.request("POST", "/nvr/start-all", {"configs": [
            {"id": "x", "localPort": 1, "remoteHost": "h", "remotePort": 1, "enabled": True}]})
        self.assertEqual(r.status, 200)
        self.svc.wait_log("[NVR] 未找到端口转发实例: x")
        self.svc.wait_log("[NVR] 端口转发启动完成: 成功 0 个, 失败 1 个")
        r = self.svc.request("POST", "/nvr/stop-all")
        self.assertEqual(r.json()["message"], "All port forwarders stopped successfully")
        self.svc.wait_log("[NVR] 没有运行中的端口转发")

    def test_shutdown_with_relays_open(self):
        port = free_port()
        self.start("cam", port, self.echo.port)
        c = self.client(port)
        self.assertTrue(echo_round(c, b"open"))
        self.assertEqual(self.svc.stop(signal.SIGTERM), 0)
        self.assertEqual(read_to_end(c), b"")
        self.lines_in_order([
            "Cleaning up process manager...",
            "Cleaning up NVR manager...",
            "[NVR] 正在停止 1 个端口转发...",
            "[PortForwarder] Stopping port forwarder...",
            "[PortForwarder] Connection error: ",
            "[PortForwarder] Client connection closed: ",
            "[PortForwarder] Port forwarder stopped",
            "[NVR] 所有端口转发已停止",
            "Server shutdown completed",
        ])


# The flood tests run the service with a small open-file limit, so a flood of
# a few hundred connections reaches every limit. For 256 descriptors the
# documented limits (src/forward/limits.h) are: 128 reserved for the rest of
# the service, 128 for relays, so 64 relays in all and 48 per forwarder.
OPEN_FILES = 256
SERVICE_CAP = 64
FORWARDER_CAP = 48


class LimitedService(Service):
    def command(self):
        return ["prlimit", "--nofile=%d:%d" % (OPEN_FILES, OPEN_FILES), "--"] + \
            super().command()


def closed_by_peer(clients, expected, timeout=10):
    """Waits until `expected` of the clients read an end of stream (or a
    reset); returns those clients."""
    closed = []
    waiting = list(clients)
    deadline = time.time() + timeout
    while len(closed) < expected and time.time() < deadline:
        sel = selectors.DefaultSelector()
        for c in waiting:
            sel.register(c, selectors.EVENT_READ)
        for key, _ in sel.select(timeout=0.2):
            try:
                data = key.fileobj.recv(1)
            except OSError:
                data = b""
            if not data:
                closed.append(key.fileobj)
                waiting.remove(key.fileobj)
        sel.close()
    return closed


class ForwardFloodTests(unittest.TestCase):
    def setUp(self):
        self.svc = LimitedService(listen="tcp")
        self.target = FullListener()
        self.sockets = []

    def tearDown(self):
        for s in self.sockets:
            s.close()
        self.svc.cleanup()
        self.target.close()

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.svc.proc.pid))

    def start(self, fid):
        port = free_port()
        r = self.svc.request("POST", "/nvr/start", {
            "id": fid, "localPort": port, "remoteHost": "127.0.0.1",
            "remotePort": self.target.port})
        self.assertEqual(r.status, 200, r)
        return port

    def active(self, fid):
        r = self.svc.request("POST", "/nvr/status", {"ids": [fid]}, timeout=5)
        self.assertEqual(r.status, 200, r)
        return r.json()["data"]["data"][fid]["activeConnections"]

    def clients(self, port, n):
        out = [connect(port) for _ in range(n)]
        self.sockets += out
        return out

    def test_clients_leaving_take_their_dials_along(self):
        port = self.start("cam")
        baseline = self.descriptors()
        clients = self.clients(port, 40)
        self.assertTrue(eventually(lambda: self.active("cam") == 40))
        # Two per relay; the baseline may have counted an API connection
        # that was just closing.
        self.assertGreaterEqual(self.descriptors(), baseline + 75)
        for c in clients:
            c.close()
        self.assertTrue(eventually(lambda: self.active("cam") == 0, timeout=5),
                        "dials outlived their clients")
        self.assertTrue(eventually(lambda: self.descriptors() <= baseline, timeout=5),
                        "%d descriptors, %d before" % (self.descriptors(), baseline))

    def test_flood_is_capped_and_the_api_answers(self):
        a, b = self.start("a"), self.start("b")
        flood_a = self.clients(a, 100)
        closed = closed_by_peer(flood_a, 100 - FORWARDER_CAP)
        self.assertEqual(len(closed), 100 - FORWARDER_CAP)
        self.assertEqual(self.active("a"), FORWARDER_CAP)
        flood_b = self.clients(b, 100)
        closed = closed_by_peer(flood_b, 100 - (SERVICE_CAP - FORWARDER_CAP))
        self.assertEqual(len(closed), 100 - (SERVICE_CAP - FORWARDER_CAP))
        self.assertEqual(self.active("b"), SERVICE_CAP - FORWARDER_CAP)
        # Relays hold at most the budget; the reserve is left to the API.
        self.assertLessEqual(self.descriptors(), OPEN_FILES - 100)
        for _ in range(20):
            self.assertEqual(self.svc.request("GET", "/health", timeout=5).status, 200)
        r = self.svc.request("POST", "/nvr/stop", {"id": "b"}, timeout=5)
        self.assertEqual(r.status, 200, r)

        # One line per burst, however many connections it closed.
        log = self.svc.log_text()
        self.assertEqual(log.count("[PortForwarder] Connection limit of this forwarder "
                                   "reached (%d): closing new connections" % FORWARDER_CAP), 1,
                         log[-3000:])
        self.assertEqual(log.count("[PortForwarder] Connection limit of all forwarders "
                                   "reached (%d): closing new connections" % SERVICE_CAP), 1)
        self.assertIn("[PortForwarder] Closed %d connections over the limit" %
                      (100 - (SERVICE_CAP - FORWARDER_CAP)), log)
        # Once its clients have left, the forwarder takes new ones again and
        # sums up the burst.
        for c in flood_a:
            c.close()
        self.assertTrue(eventually(lambda: self.active("a") == 0, timeout=5))
        self.clients(a, 1)
        self.assertTrue(eventually(lambda: self.active("a") == 1, timeout=5))
        self.svc.wait_log("[PortForwarder] Closed %d connections over the limit" %
                          (100 - FORWARDER_CAP))


if __name__ == "__main__":
    unittest.main()
