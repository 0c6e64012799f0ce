"""Port forwarding in the Windows build under Wine: the /nvr routes, relays
between Linux clients and Linux targets the tests start (the forwarded ports
are not the API: any local program may use them, as on Linux), half-close,
IPv6, stops that never wait for a peer or a dial, start-all and stop-all."""

import hashlib
import os
import socket
import threading
import time
import unittest

import wine


wine.e2e_harness()  # puts the e2e folder on the import path
import peers as fw  # noqa: E402


class NvrTest(wine.SharedServiceTest):
    def setUp(self):
        self.echo = fw.EchoServer()
        self.sockets = []

    def tearDown(self):
        for s in self.sockets:
            s.close()
        self.svc.request("POST", "/nvr/stop-all")
        self.echo.close()

    def client(self, port, host="127.0.0.1"):
        s = fw.connect(port, host)
        s.settimeout(60)
        self.sockets.append(s)
        return s

    def start(self, fid, local_port, remote_port, remote_host="127.0.0.1"):
        r = self.svc.request("POST", "/nvr/start", {
            "id": fid, "localPort": local_port, "remoteHost": remote_host, "remotePort": remote_port})
        self.assertEqual(r.json(), {"code": 200, "data": {"success": True},
                                    "message": "Port forwarder started successfully"})

    def status(self, *ids):
        r = self.svc.request("POST", "/nvr/status", {"ids": list(ids)})
        self.assertEqual(r.status, 200, r)
        return r.json()["data"]["data"]

    def wait_output(self, text, after=0, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            at = self.svc.output().find(text, after)
            if at != -1:
                return at + len(text)
            time.sleep(0.05)
        self.fail("%r not in the service's output after offset %d:\n%s"
                  % (text, after, self.svc.output()[-3000:]))

    def lines_in_order(self, lines, after=0):
        for line in lines:
            after = self.wait_output(line, after)
        return after

    def test_payload_unchanged_both_ways_across_half_close(self):
        # The target reads until the client's end of stream, then answers
        # the digest of what it got and 50 MB of its own: the client's
        # half-close must reach it while the way back stays open.
        upload = os.urandom(50 << 20)
        answer = os.urandom(50 << 20)
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(120)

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
        port = wine.free_port()
        self.start("big", port, listener.getsockname()[1])
        c = self.client(port)
        c.settimeout(180)
        received = []
        reader = threading.Thread(target=lambda: received.append(fw.read_to_end(c)), daemon=True)
        reader.start()
        c.sendall(upload)
        c.shutdown(socket.SHUT_WR)
        reader.join(180)
        t.join(180)
        listener.close()
        self.assertTrue(received, "the answer did not end within 180 s")
        got = received[0]
        self.assertEqual(got[:32], hashlib.sha256(upload).digest(), "upload changed on the way")
        self.assertEqual(len(got) - 32, len(answer))
        self.assertEqual(hashlib.sha256(got[32:]).digest(), hashlib.sha256(answer).digest(),
                         "answer changed on the way back")

    def test_stop_with_connections_open(self):
        port = wine.free_port()
        self.start("cam1", port, self.echo.port)
        a, b = self.client(port), self.client(port)
        self.assertTrue(fw.echo_round(a, b"hello") and fw.echo_round(b, b"world"))
        self.assertEqual(self.status("cam1", "none"), {
            "cam1": {"isRunning": True, "activeConnections": 2},
            "none": {"isRunning": False, "activeConnections": 0}})
        mark = len(self.svc.output())
        r = self.svc.request("POST", "/nvr/stop", {"id": "cam1"})
        self.assertEqual(r.json(), {"code": 200, "data": {"success": True},
                                    "message": "Port forwarder stopped successfully"})
        self.assertEqual(fw.read_to_end(a), b"")
        self.assertEqual(fw.read_to_end(b), b"")
        end = self.lines_in_order(["[NVR] 停止端口转发: cam1", "[PortForwarder] Stopping port forwarder...",
                                   "[PortForwarder] Port forwarder stopped", "[NVR] 端口转发已停止: cam1"],
                                  mark)
        stop_part = self.svc.output()[mark:end]
        self.assertEqual(stop_part.count("use of closed network connection"), 2, stop_part)
        self.assertIn("Client connection closed: 127.0.0.1:%d" % a.getsockname()[1], stop_part)
        self.assertEqual(self.status("cam1"), {"cam1": {"isRunning": False, "activeConnections": 0}})
        # The port is free again at once: the same id starts on it.
        self.start("cam1", port, self.echo.port)
        self.assertTrue(fw.echo_round(self.client(port), b"again"))

    def test_stop_never_waits_for_a_dial(self):
        stalled = fw.FullListener()
        self.addCleanup(stalled.close)
        port = wine.free_port()
        self.start("stalled", port, stalled.port)
        clients = [self.client(port) for _ in range(5)]
        self.assertTrue(fw.eventually(
            lambda: self.status("stalled")["stalled"]["activeConnections"] == 5, timeout=20))
        started = time.monotonic()
        r = self.svc.request("POST", "/nvr/stop", {"id": "stalled"})
        self.assertEqual(r.status, 200, r)
        # The dials hang for minutes; the stop cancelled them.
        self.assertLess(time.monotonic() - started, 30)
        for c in clients:
            self.assertEqual(fw.read_to_end(c), b"")
        self.wait_output("dial tcp 127.0.0.1:%d: operation was canceled" % stalled.port)

    def test_loopback_listeners_and_ipv6_targets(self):
        if not fw.has_ipv6_loopback():
            self.skipTest("this host has no ::1")
        echo6 = socket.socket(socket.AF_INET6)
        echo6.bind(("::1", 0))
        echo6.listen(8)
        self.addCleanup(echo6.close)

        def serve():
            for _ in range(2):
                try:
                    conn, _ = echo6.accept()
                except OSError:
                    return
                with conn:
                    data = conn.recv(1024)
                    conn.sendall(b"v6:" + data)

        threading.Thread(target=serve, daemon=True).start()
        # A bare and a bracketed IPv6 literal both dial ::1; clients come in
        # on both loopback listeners.
        for i, (host, client_host) in enumerate([("::1", "127.0.0.1"), ("[::1]", "::1")]):
            with self.subTest(remote=host, via=client_host):
                port = wine.free_port()
                self.start("v6-%d" % i, port, echo6.getsockname()[1], host)
                c = self.client(port, client_host)
                c.sendall(b"ping")
                self.assertEqual(c.recv(1024), b"v6:ping")
        address = fw.non_loopback_address()
        if address is not None:
            with self.assertRaises(ConnectionRefusedError):
                fw.connect(port, address).close()

    def test_start_all_and_stop_all(self):
        ports = {fid: wine.free_port() for fid in ("a", "b")}
        for fid, port in ports.items():
            self.start(fid, port, self.echo.port)
        held = {fid: self.client(port) for fid, port in ports.items()}
        for c in held.values():
            self.assertTrue(fw.echo_round(c, b"x"))
        mark = len(self.svc.output())
        # Start-all starts only kept forwarders: both run already, "c" is not
        # kept, "d" is not enabled.
        configs = [{"id": fid, "localPort": port, "remoteHost": "127.0.0.1", "remotePort": self.echo.port,
                    "enabled": True} for fid, port in ports.items()]
        configs += [{"id": "c", "localPort": 1, "remoteHost": "h", "remotePort": 1, "enabled": True},
                    {"id": "d", "localPort": 1, "remoteHost": "h", "remotePort": 1, "enabled": False}]
        r = self.svc.request("POST", "/nvr/start-all", {"configs": configs})
        self.assertEqual(r.status, 200, r)
        self.lines_in_order(["[NVR] 准备启动 3 个端口转发服务",
                             "[NVR] 启动端口转发失败 a: port forwarder is already running",
                             "[NVR] 启动端口转发失败 b: port forwarder is already running",
                             "[NVR] 未找到端口转发实例: c",
                             "[NVR] 端口转发启动完成: 成功 0 个, 失败 3 个"], mark)
        self.assertEqual(self.status("a", "b"), {fid: {"isRunning": True, "activeConnections": 1}
                                                 for fid in ports})

        r = self.svc.request("POST", "/nvr/stop-all")
        self.assertEqual(r.json()["message"], "All port forwarders stopped successfully")
        for c in held.values():
            self.assertEqual(fw.read_to_end(c), b"")
        self.lines_in_order(["[NVR] 准备停止 2 个端口转发服务", "[NVR] 端口转发停止成功: a",
                             "[NVR] 端口转发停止成功: b", "[NVR] 端口转发停止完成: 成功 2 个, 失败 0 个"], mark)
        self.assertEqual(self.status("a", "b"), {fid: {"isRunning": False, "activeConnections": 0}
                                                 for fid in ports})
        for port in ports.values():
            with self.assertRaises(ConnectionRefusedError):
                fw.connect(port).close()


class NvrShutdownTest(unittest.TestCase):
    def test_ctrl_c_stops_forwarders_with_relays_open(self):
        echo = fw.EchoServer()
        self.addCleanup(echo.close)
        with wine.WineService() as svc:
            port = wine.free_port()
            r = svc.request("POST", "/nvr/start", {"id": "cam", "localPort": port,
                                                   "remoteHost": "127.0.0.1", "remotePort": echo.port})
            self.assertEqual(r.status, 200, r)
            c = fw.connect(port)
            self.addCleanup(c.close)
            self.assertTrue(fw.echo_round(c, b"open"))
            self.assertEqual(svc.stop(), 0)
            self.assertEqual(fw.read_to_end(c), b"")
            out, at = svc.output(), 0
            for line in ["Cleaning up process manager...", "Cleaning up NVR manager...",
                         "[NVR] 正在停止 1 个端口转发...", "[PortForwarder] Stopping port forwarder...",
                         "[PortForwarder] Client connection closed: ", "[PortForwarder] Port forwarder stopped",
                         "[NVR] 所有端口转发已停止", "Server shutdown completed"]:
                found = out.find(line, at)
                self.assertNotEqual(found, -1, "%r missing after %d in:\n%s" % (line, at, out[-3000:]))
                at = found + len(line)


if __name__ == "__main__":
    unittest.main()
