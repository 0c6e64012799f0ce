"""POST /network/test of wrenfold-helper.exe under Wine against servers on
loopback, which Linux and Wine share: TCP connects through Asio on Wine's
completion ports, HEAD requests through Wine's WinHTTP. The answers are the
Linux suite's (the same target table, tests/e2e/peers.py)."""

import os
import shutil
import signal
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

import wine

wine.e2e_harness()  # puts tests/e2e on the import path, after this folder
from peers import (FullListener, MixedTargets, Server, closed_port,  # noqa: E402
                             has_ipv6_loopback, listener)

RESULT_KEYS = ["address", "port", "type", "success", "responseTime"]


class NetworkTestBase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.svc = wine.WineService().start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.cleanup()

    def setUp(self):
        self.closers = []

    def tearDown(self):
        for close in reversed(self.closers):
            close()

    def keep(self, thing, close=None):
        self.closers.append(close or thing.close)
        return thing

    def run_test(self, targets, timeout=None, http_timeout=120):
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
            self.assertGreater(result["responseTime"], 0)
            self.assertEqual(keys[5:], ["details"] if result["success"] else ["error"], result)
        return data


class MethodTests(NetworkTestBase):
    def test_each_method_against_local_servers(self):
        open_port = self.keep(listener()).getsockname()[1]
        closed = closed_port()
        web500 = self.keep(Server(status=500))
        custom = self.keep(Server(status=599))
        loop = self.keep(Server(loop=True))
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
            {"address": "nothere.invalid", "port": web500.port, "type": "http"},
        ]
        data = self.run_test(targets)
        res = data["results"]
        self.assertEqual(res[0]["details"], "TCP connection successful to 127.0.0.1:%d" % open_port)
        self.assertEqual(res[1]["error"], "dial tcp 127.0.0.1:%d: connect: connection refused" % closed)
        self.assertTrue(res[2]["success"])
        self.assertEqual(res[3]["details"], "Successfully connected to port %d" % open_port)
        self.assertEqual(res[4]["error"], "Unable to connect to any common ports")
        self.assertEqual(res[5]["details"], "HTTP HEAD response: 500 500 Internal Server Error")
        self.assertEqual(res[6]["details"], "HTTP HEAD response: 500 500 Broken Thing")
        self.assertEqual(res[7]["error"],
                         'Head "http://127.0.0.1:%d/loop": stopped after 10 redirects' % loop.port)
        self.assertFalse(res[8]["success"])
        self.assertTrue(res[8]["error"].startswith('Head "https://127.0.0.1:%d": ' % web500.port),
                        res[8])
        self.assertEqual(res[9]["error"], "Unsupported test type: PING")
        self.assertEqual(res[10]["error"], "dial tcp: address 70000: invalid port")
        self.assertEqual(res[11]["error"], 'Head "http://nothere.invalid:%d": dial tcp: lookup '
                                           'nothere.invalid: no such host' % web500.port)
        self.assertEqual(data["summary"], {"total": 12, "success": 5, "failed": 7,
                                           "successRate": 5 / 12 * 100})
        log = self.svc.log()
        self.assertIn("Starting network connectivity test for 12 targets with timeout 5s", log)
        self.assertIn("Network test completed: 5/12 targets successful", log)

    def test_bad_bodies_and_the_timeout_texts(self):
        cases = [
            ({}, "Key: 'TestRequest.Targets' Error:Field validation for 'Targets' failed on the "
                 "'required' tag"),
            ({"targets": []}, "At least one target must be specified"),
            ({"targets": [{"address": "127.0.0.1"}, {"address": ""}]},
             "Target 1: address cannot be empty"),
        ]
        for body, message in cases:
            with self.subTest(body=body):
                r = self.svc.request("POST", "/network/test", body)
                self.assertEqual((r.status, r.json()), (400, {"code": 400, "data": None,
                                                              "message": message}))
        closed = closed_port()
        one = [{"address": "127.0.0.1", "port": closed, "type": "tcp"}]
        self.run_test(one, timeout=90)
        self.run_test(one, timeout=-4)
        # The largest timeout a count of nanoseconds holds, not a wrapped one.
        self.run_test(one, timeout=2 ** 62)
        log = self.svc.log()
        self.assertIn("for 1 targets with timeout 1m30s", log)
        self.assertIn("for 1 targets with timeout 5s", log)
        self.assertIn("for 1 targets with timeout 2562047h47m16s", log)

    def test_untrusted_certificate_is_refused(self):
        if shutil.which("openssl") is None:
            self.skipTest("openssl is not installed")
        tmp = tempfile.mkdtemp(prefix="wf-wine-tls-")
        self.keep(tmp, lambda: shutil.rmtree(tmp, ignore_errors=True))
        cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        tls = self.keep(Server(tls=ctx))
        res = self.run_test([{"address": "127.0.0.1", "port": tls.port, "type": "https"}])
        # Wine's WinHTTP completes the handshake, finds no trusted root for
        # the certificate (its check answers ERROR_WINHTTP_SECURE_INVALID_CA)
        # and then reports the channel error instead, without the secure-
        # failure notice Windows sends; the texts for those flags are unit
        # tests (nettest text_test).
        self.assertEqual(res["results"][0]["error"],
                         'Head "https://127.0.0.1:%d": TLS handshake failed' % tls.port)

    def test_ipv6_loopback_targets(self):
        if not has_ipv6_loopback():
            self.skipTest("this host has no ::1")
        open_port = self.keep(listener("::1")).getsockname()[1]
        web = self.keep(Server(host="::1", status=204))
        closed = closed_port()
        res = self.run_test([
            {"address": "::1", "port": open_port, "type": "tcp"},
            {"address": "::1", "port": web.port, "type": "http"},
            {"address": "[::1]", "port": open_port, "type": "ping"},
            {"address": "::1", "port": closed, "type": "tcp"},
        ])["results"]
        self.assertEqual(res[0]["details"], "TCP connection successful to [::1]:%d" % open_port)
        self.assertEqual(res[1]["details"], "HTTP HEAD response: 204 204 No Content")
        self.assertEqual(res[2]["details"], "Successfully connected to port %d" % open_port)
        self.assertEqual(res[3]["error"], "dial tcp [::1]:%d: connect: connection refused" % closed)


class TimeoutTests(NetworkTestBase):
    def test_one_second_timeout(self):
        full = self.keep(FullListener())
        ep = "127.0.0.1:%d" % full.port
        hang = self.keep(listener())
        res = self.run_test([
            {"address": "127.0.0.1", "port": full.port, "type": "tcp"},
            {"address": "127.0.0.1", "port": full.port, "type": "ping"},
            {"address": "127.0.0.1", "port": full.port, "type": "http"},
            {"address": "127.0.0.1", "port": hang.getsockname()[1], "type": "http"},
        ], timeout=1)["results"]
        self.assertEqual(res[0]["error"], "dial tcp %s: i/o timeout" % ep)
        self.assertEqual(res[1]["error"], "Unable to connect to any common ports")
        self.assertTrue(res[2]["error"].startswith('Head "http://%s": ' % ep), res[2])
        self.assertIn("timed out", res[3]["error"])
        for r in res:
            self.assertGreaterEqual(r["responseTime"], 900_000_000, r)
            self.assertLess(r["responseTime"], 5_000_000_000, r)


class ScaleTests(NetworkTestBase):
    def test_thousand_targets_of_every_outcome(self):
        mixed = self.keep(MixedTargets(1000))
        # 100 redirect loops are 1,100 requests to one Python server through
        # Wine's sockets: on a loaded 2-core machine that took over 3 s. Only
        # the never-answering kind is meant to reach the deadline.
        data = self.run_test(mixed.targets(), timeout=10)
        mixed.check(self, data["results"])
        self.assertEqual(data["summary"]["success"], mixed.successes())
        self.assertEqual(data["summary"]["failed"], 1000 - mixed.successes())


class ShutdownTests(unittest.TestCase):
    def test_ctrl_c_cancels_tests_in_flight(self):
        """Ctrl+C must not wait out targets with long timeouts: they answer
        with the cancellation text and the service exits."""
        svc = wine.WineService().start()
        self.addCleanup(svc.cleanup)
        full = FullListener()
        self.addCleanup(full.close)
        hang = listener()
        self.addCleanup(hang.close)
        opened = listener()
        self.addCleanup(opened.close)
        open_port = opened.getsockname()[1]
        targets = [
            {"address": "127.0.0.1", "port": full.port, "type": "tcp"},
            {"address": "127.0.0.1", "port": hang.getsockname()[1], "type": "http"},
            {"address": "127.0.0.1", "port": open_port, "type": "tcp"},
        ]
        answer = {}

        def call():
            try:
                answer["r"] = svc.request("POST", "/network/test",
                                          {"targets": targets, "timeout": 120}, timeout=150)
            except BaseException as e:  # reported by the main thread
                answer["error"] = e

        caller = threading.Thread(target=call)
        caller.start()
        deadline = time.monotonic() + 30
        while "Starting network connectivity test for 3 targets" not in svc.output():
            self.assertLess(time.monotonic(), deadline, svc.output())
            time.sleep(0.1)
        time.sleep(0.5)  # the targets are under way
        started = time.monotonic()
        svc.proc.send_signal(signal.SIGINT)
        svc.proc.wait(timeout=60)
        self.assertLess(time.monotonic() - started, 30)
        caller.join(timeout=30)
        self.assertFalse(caller.is_alive())
        if "error" in answer:
            raise answer["error"]
        self.assertEqual(answer["r"].status, 200, answer["r"])
        res = answer["r"].json()["data"]["results"]
        cancelled = "test cancelled: the service is shutting down"
        self.assertEqual([r.get("error") for r in res], [cancelled, cancelled, None])
        self.assertEqual(res[2]["details"], "TCP connection successful to 127.0.0.1:%d" % open_port)


if __name__ == "__main__":
    unittest.main()
