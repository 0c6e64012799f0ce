"""Connectivity tests through the built binary: POST /network/test against
servers these tests start on loopback (listening and closed ports, HTTP
servers answering 500 or redirecting in a loop, a TLS server with a
self-signed certificate, a listener whose accept queue is full so connects
hang without any packet leaving the machine)."""

import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import Service
from peers import (FullListener, MixedTargets, Server, closed_port, has_ipv6_loopback,
                             listener)

RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)$")
RESULT_KEYS = ["address", "port", "type", "success", "responseTime"]


class NetworkTestBase(unittest.TestCase):
    def setUp(self):
        self.svc = Service(listen="tcp")
        self.closers = [self.svc.cleanup]

    def tearDown(self):
        for close in reversed(self.closers):
            close()

    def serve(self, **kwargs):
        srv = Server(**kwargs)
        self.closers.append(srv.close)
        return srv

    def listen(self, host="127.0.0.1"):
        s = listener(host)
        self.closers.append(s.close)
        return s.getsockname()[1]

    def run_test(self, targets, timeout=None, http_timeout=60):
        body = {"targets": targets}
        if timeout is not None:
            body["timeout"] = timeout
        r = self.svc.request("POST", "/network/test", body, timeout=http_timeout)
        self.assertEqual(r.status, 200, r)
        envelope = r.json()
        self.assertEqual(envelope["message"], "Network connectivity test completed")
        data = envelope["data"]
        self.assertEqual(len(data["results"]), len(targets))
        for target, result in zip(targets, data["results"]):
            keys = list(result)
            self.assertEqual(keys[:5], RESULT_KEYS)
            self.assertEqual(result["address"], target["address"])
            self.assertEqual(result["port"], target.get("port", 0))
            self.assertEqual(result["type"], target.get("type", ""))
            self.assertIsInstance(result["responseTime"], int)
            self.assertGreater(result["responseTime"], 0)
            # Exactly one of the two texts, never an empty one.
            self.assertEqual(keys[5:], ["details"] if result["success"] else ["error"], result)
        return data


class ValidationTests(NetworkTestBase):
    def test_bad_bodies_answer_400_and_run_nothing(self):
        cases = [
            ({}, "Key: 'TestRequest.Targets' Error:Field validation for 'Targets' failed on the "
                 "'required' tag",
             "Failed to parse network test request: Key: 'TestRequest.Targets'"),
            ({"targets": []}, "At least one target must be specified",
             "No targets specified for network test"),
            ({"targets": [{"address": "127.0.0.1"}, {"address": "", "port": 80}, {"address": ""}]},
             "Target 1: address cannot be empty", "Target 1 has empty address"),
        ]
        for body, message, line in cases:
            with self.subTest(body=body):
                r = self.svc.request("POST", "/network/test", body)
                self.assertEqual(r.status, 400)
                self.assertEqual(r.json(), {"code": 400, "data": None, "message": message})
                self.svc.wait_log(line)
        r = self.svc.request("POST", "/network/test", raw="{\"targets\": [")
        self.assertEqual(r.json()["message"], "unexpected EOF")
        self.assertEqual(self.svc.log_text().count("Received network connectivity test request"), 4)
        self.assertNotIn("Starting network connectivity test", self.svc.log_text())


class MethodTests(NetworkTestBase):
    def test_each_method_against_local_servers(self):
        open_port = self.listen()
        closed = closed_port()
        web500 = self.serve(status=500)
        custom = self.serve(status=599)
        loop = self.serve(loop=True)
        targets = [
            {"address": "127.0.0.1", "port": open_port, "type": "tcp"},
            {"address": "127.0.0.1", "port": closed, "type": "tcp"},
            {"address": "127.0.0.1", "port": open_port},
            {"address": "localhost", "port": open_port, "type": "ping"},
            {"address": "127.0.0.1", "port": closed, "type": "ping"},
            {"address": "127.0.0.1", "port": web500.port, "type": "http"},
            {"address": "127.0.0.1", "port": custom.port, "type": "http"},
            {"address": "127.0.0.1", "port": loop.port, "type": "http"},
            {"address": "127.0.0.1", "port": web500.port, "type": "https"},
            {"address": "127.0.0.1", "port": open_port, "type": "PING"},
            {"address": "127.0.0.1", "port": 70000, "type": "tcp"},
        ]
        data = self.run_test(targets)
        res = data["results"]
        closed_ep = "127.0.0.1:%d" % closed
        self.assertEqual(res[0]["details"], "TCP connection successful to 127.0.0.1:%d" % open_port)
        self.assertEqual(res[1]["error"], "dial tcp %s: connect: connection refused" % closed_ep)
        self.assertTrue(res[2]["success"])  # port other than 0/80/443: tcp
        self.assertEqual(res[3]["details"], "Successfully connected to port %d" % open_port)
        self.assertEqual(res[4]["error"], "Unable to connect to any common ports")
        # Any answer is a success, whatever its status.
        self.assertEqual(res[5]["details"], "HTTP HEAD response: 500 500 Internal Server Error")
        self.assertEqual(res[6]["details"], "HTTP HEAD response: 500 500 Broken Thing")
        self.assertEqual(res[7]["error"],
                         'Head "http://127.0.0.1:%d/loop": stopped after 10 redirects' % loop.port)
        self.assertFalse(res[8]["success"])
        self.assertTrue(res[8]["error"].startswith('Head "https://127.0.0.1:%d": ' % web500.port),
                        res[8])
        self.assertEqual(res[9]["error"], "Unsupported test type: PING")
        self.assertEqual(res[10]["error"], "dial tcp: address 70000: invalid port")

        self.assertEqual(data["summary"], {"total": 11, "success": 5, "failed": 6,
                                           "successRate": 5 / 11 * 100})
        self.assertRegex(data["timestamp"], RFC3339)
        log = self.svc.log_text()
        self.assertIn("Starting network connectivity test for 11 targets with timeout 5s", log)
        self.assertIn("Network test completed: 5/11 targets successful", log)

    def test_success_rate_and_timeout_text(self):
        open_port = self.listen()
        closed = closed_port()
        r = self.svc.request("POST", "/network/test", {"timeout": 90, "targets": [
            {"address": "127.0.0.1", "port": open_port, "type": "tcp"},
            {"address": "127.0.0.1", "port": closed, "type": "tcp"},
            {"address": "127.0.0.1", "port": closed, "type": "tcp"}]})
        self.assertIn(b'"successRate":33.33333333333333}', r.body)
        self.svc.wait_log("for 3 targets with timeout 1m30s")
        r = self.svc.request("POST", "/network/test", {"timeout": -4, "targets": [
            {"address": "127.0.0.1", "port": closed, "type": "tcp"}]})
        self.assertIn(b'"successRate":0}', r.body)
        self.svc.wait_log("for 1 targets with timeout 5s")

    def test_certificate_failure_and_https_url_without_default_port(self):
        if shutil.which("openssl") is None:
            self.skipTest("openssl is not installed")
        tmp = tempfile.mkdtemp(prefix="wf-nettest-")
        self.closers.append(lambda: shutil.rmtree(tmp, ignore_errors=True))
        cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        tls = self.serve(tls=ctx)
        targets = [{"address": "127.0.0.1", "port": tls.port, "type": "https"},
                   {"address": "127.0.0.1", "port": tls.port, "type": "http"}]
        # Port 443 with an empty type means https to a URL without the port;
        # only when this test may take the port.
        on_443 = None
        try:
            on_443 = self.serve(tls=ctx, port=443)
            targets.append({"address": "127.0.0.1", "port": 443})
        except OSError:
            pass
        res = self.run_test(targets)["results"]
        self.assertEqual(
            res[0]["error"],
            'Head "https://127.0.0.1:%d": SSL certificate problem: self-signed certificate'
            % tls.port)
        self.assertFalse(res[1]["success"])
        if on_443 is not None:
            self.assertEqual(
                res[2]["error"],
                'Head "https://127.0.0.1": SSL certificate problem: self-signed certificate')

    def test_ipv6_loopback_targets(self):
        if not has_ipv6_loopback():
            self.skipTest("this host has no ::1")
        open_port = self.listen("::1")
        web = self.serve(host="::1", status=204)
        closed = closed_port()
        res = self.run_test([
            {"address": "::1", "port": open_port, "type": "tcp"},
            {"address": "::1", "port": web.port, "type": "http"},
            {"address": "::1", "port": open_port, "type": "ping"},
            {"address": "::1", "port": closed, "type": "tcp"},
        ])["results"]
        self.assertEqual(res[0]["details"], "TCP connection successful to [::1]:%d" % open_port)
        self.assertEqual(res[1]["details"], "HTTP HEAD response: 204 204 No Content")
        self.assertEqual(res[2]["details"], "Successfully connected to port %d" % open_port)
        self.assertEqual(res[3]["error"],
                         "dial tcp [::1]:%d: connect: connection refused" % closed)


class _NamespacedService(Service):
    """The service inside a named network namespace, reached over its Unix
    socket (which lives in the file system)."""

    def __init__(self, netns):
        self.netns = netns
        super().__init__(listen=None)

    def command(self):
        return ["ip", "netns", "exec", self.netns] + super().command()


# Listens on 127.0.0.1 at the ports named in argv (never accepting: a
# connect completes from the backlog), says so, and waits for stdin to close.
LISTEN_ON_PORTS = """
import socket, sys
held = []
for port in sys.argv[1:]:
    s = socket.socket()
    s.bind(("127.0.0.1", int(port)))
    s.listen(8)
    held.append(s)
print("listening", flush=True)
sys.stdin.read()
"""


def _ip(*args):
    return subprocess.run(["ip", *args], capture_output=True, text=True, timeout=20)


class CommonPortsTests(unittest.TestCase):
    """A ping without a port tries 80, 443, 22 and 53 in that order and names
    the first that accepts. Which of them listen is up to this test: the
    service runs in a network namespace of its own, where nothing else does."""

    def setUp(self):
        if os.geteuid() != 0 or shutil.which("ip") is None:
            self.skipTest("needs root and ip for a network namespace")
        self.ns = "wf-ping-%d" % os.getpid()
        r = _ip("netns", "add", self.ns)
        if r.returncode != 0:
            self.skipTest("network namespaces are not available: " + r.stderr)
        self.addCleanup(_ip, "netns", "del", self.ns)
        r = _ip("-n", self.ns, "link", "set", "lo", "up")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.svc = _NamespacedService(self.ns)
        self.addCleanup(self.svc.cleanup)

    def listen_in_namespace(self, ports):
        p = subprocess.Popen(["ip", "netns", "exec", self.ns, sys.executable, "-c",
                              LISTEN_ON_PORTS] + [str(port) for port in ports],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

        def stop():
            p.stdin.close()
            p.wait(20)
            p.stdout.close()
        self.addCleanup(stop)
        self.assertEqual(p.stdout.readline().strip(), "listening")
        return stop

    def test_first_listening_port_in_order_80_443_22_53(self):
        cases = [
            ((), None),
            ((53,), 53),
            ((22, 53), 22),
            ((443, 22, 53), 443),
            ((53, 22, 443, 80), 80),
            ((443, 53), 443),
        ]
        for listening, want in cases:
            with self.subTest(listening=listening):
                stop = self.listen_in_namespace(listening)
                r = self.svc.request("POST", "/network/test",
                                     {"targets": [{"address": "127.0.0.1"}], "timeout": 2})
                res = r.json()["data"]["results"][0]
                stop()
                self.assertEqual((res["port"], res["type"]), (0, ""))
                if want is None:
                    self.assertEqual((res["success"], res.get("error")),
                                     (False, "Unable to connect to any common ports"), res)
                else:
                    self.assertEqual((res["success"], res.get("details")),
                                     (True, "Successfully connected to port %d" % want), res)


class TimeoutTests(NetworkTestBase):
    def test_one_second_timeout_ends_in_about_a_second(self):
        full = FullListener()
        self.closers.append(full.close)
        ep = "127.0.0.1:%d" % full.port
        hang = listener()  # accepts into the queue but never answers HTTP
        self.closers.append(hang.close)
        started = time.monotonic()
        res = self.run_test([
            {"address": "127.0.0.1", "port": full.port, "type": "tcp"},
            {"address": "127.0.0.1", "port": full.port, "type": "ping"},
            {"address": "127.0.0.1", "port": full.port, "type": "http"},
            {"address": "127.0.0.1", "port": hang.getsockname()[1], "type": "http"},
        ], timeout=1)["results"]
        took = time.monotonic() - started
        self.assertEqual(res[0]["error"], "dial tcp %s: i/o timeout" % ep)
        self.assertEqual(res[1]["error"], "Unable to connect to any common ports")
        self.assertTrue(res[2]["error"].startswith('Head "http://%s": ' % ep), res[2])
        self.assertIn("timed out", res[3]["error"])
        for r in res:
            self.assertGreaterEqual(r["responseTime"], 900_000_000, r)
            self.assertLess(r["responseTime"], 3_000_000_000, r)
        self.assertLess(took, 4)
        self.svc.wait_log("with timeout 1s")


class ShutdownTests(NetworkTestBase):
    def test_stop_signal_cancels_tests_in_flight(self):
        """A stop signal must not wait out targets with long timeouts: the
        service ends them, answers the request with what it has, and exits
        well before its 30-second shutdown deadline."""
        full = FullListener()
        self.closers.append(full.close)
        hang = listener()  # accepts into the queue but never answers HTTP
        self.closers.append(hang.close)
        open_port = self.listen()
        targets = [
            {"address": "127.0.0.1", "port": full.port, "type": "tcp"},
            {"address": "127.0.0.1", "port": hang.getsockname()[1], "type": "http"},
            {"address": "127.0.0.1", "port": open_port, "type": "tcp"},
        ]
        answer = {}

        def call():
            try:
                answer["data"] = self.run_test(targets, timeout=120, http_timeout=150)
            except BaseException as e:  # reported by the main thread
                answer["error"] = e

        caller = threading.Thread(target=call)
        caller.start()
        self.svc.wait_log("Starting network connectivity test for 3 targets")
        time.sleep(0.3)  # the targets are under way
        self.svc.proc.send_signal(signal.SIGTERM)
        try:
            self.svc.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.fail("the service was still running 10 s after SIGTERM")
        caller.join(timeout=10)
        self.assertFalse(caller.is_alive())
        if "error" in answer:
            raise answer["error"]
        res = answer["data"]["results"]
        cancelled = "test cancelled: the service is shutting down"
        self.assertEqual([r.get("error") for r in res], [cancelled, cancelled, None])
        self.assertEqual(res[2]["details"],
                         "TCP connection successful to 127.0.0.1:%d" % open_port)
        self.assertEqual(answer["data"]["summary"]["failed"], 2)
        self.assertEqual(self.svc.proc.returncode, 0)


class ScaleTests(NetworkTestBase):
    def test_thousand_mixed_targets_in_one_request(self):
        open_ports = [self.listen() for _ in range(4)]
        closed = closed_port()
        web = self.serve(status=500)
        targets = []
        for i in range(1000):
            kind = i % 5
            if kind in (0, 1):
                targets.append({"address": "127.0.0.1", "port": open_ports[i % 4], "type": "tcp"})
            elif kind == 2:
                targets.append({"address": "127.0.0.1", "port": closed, "type": "tcp"})
            elif kind == 3:
                targets.append({"address": "127.0.0.1", "port": web.port, "type": "http"})
            else:
                targets.append({"address": "localhost", "port": open_ports[0], "type": "ping"})
        data = self.run_test(targets, timeout=10)
        for i, r in enumerate(data["results"]):
            kind = i % 5
            if kind == 2:
                self.assertIn("connection refused", r.get("error", ""), (i, r))
            else:
                self.assertTrue(r["success"], (i, r))
        self.assertEqual(data["summary"]["success"], 800)
        self.assertEqual(data["summary"]["failed"], 200)
        self.assertEqual(data["summary"]["successRate"], 80)

    def test_thousand_targets_of_every_outcome(self):
        # The same table and answers as the Windows suite under Wine.
        mixed = MixedTargets(1000)
        self.closers.append(mixed.close)
        # Room for the 1,100 requests of the redirect loops on a loaded
        # machine; only the never-answering kind is meant to reach it.
        data = self.run_test(mixed.targets(), timeout=10)
        mixed.check(self, data["results"])
        self.assertEqual(data["summary"]["success"], mixed.successes())


class LimitedService(Service):
    """The service started with a given open-file limit (soft:hard)."""

    def __init__(self, nofile, **kwargs):
        self.nofile = nofile
        super().__init__(**kwargs)

    def command(self):
        return ["prlimit", "--nofile=" + self.nofile, "--"] + super().command()


@unittest.skipIf(shutil.which("prlimit") is None, "prlimit is not installed")
class DescriptorTests(unittest.TestCase):
    def test_soft_limit_is_raised_to_the_hard_limit(self):
        with LimitedService("256:4096", listen="tcp") as svc:
            with open("/proc/%d/limits" % svc.proc.pid) as f:
                line = [l for l in f if l.startswith("Max open files")][0]
            self.assertEqual(line.split()[3:5], ["4096", "4096"])

    def test_running_out_of_descriptors_fails_targets_not_the_service(self):
        # Connects to a full accept queue stay pending and hold their sockets.
        with LimitedService("200:200", listen="tcp") as svc:
            full = FullListener()
            web = Server(status=200)
            try:
                ep = "127.0.0.1:%d" % full.port
                targets = ([{"address": "127.0.0.1", "port": full.port, "type": "tcp"}] * 600 +
                           [{"address": "127.0.0.1", "port": web.port, "type": "http"}] * 100)
                r = svc.request("POST", "/network/test", {"targets": targets, "timeout": 1},
                                timeout=60)
                self.assertEqual(r.status, 200, r)
                res = r.json()["data"]["results"]
                self.assertEqual(len(res), 700)
                errors = [x.get("error", "") for x in res]
                self.assertIn("dial tcp %s: socket: too many open files" % ep, errors[:600])
                self.assertIn("dial tcp %s: i/o timeout" % ep, errors[:600])
                self.assertTrue(any("socket: too many open files" in e for e in errors[600:]))
                for x in res:
                    self.assertTrue(x["success"] or "too many open files" in x["error"] or
                                    "i/o timeout" in x["error"], x)
                # The service goes on answering once the sockets are closed.
                self.assertEqual(svc.request("GET", "/health").status, 200)
                again = svc.request("POST", "/network/test", {"targets": [
                    {"address": "127.0.0.1", "port": web.port, "type": "http"}] * 20})
                self.assertEqual(again.json()["data"]["summary"]["success"], 20, again)
            finally:
                web.close()
                full.close()


if __name__ == "__main__":
    unittest.main()
