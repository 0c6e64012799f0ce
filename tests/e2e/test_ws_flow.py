"""WebSocket subscribers of a flooding child: slow but steady readers keep
their subscription."""

import socket
import time
import unittest

from harness import Service

LINE = "x" * 200


class SlowReaderTests(unittest.TestCase):
    def setUp(self):
        # The Unix socket keeps the kernel's buffering small (about 200 KiB),
        # so the service's own queue is what the reader's pace acts on.
        self.svc = Service(listen="socket")
        self.addCleanup(self.svc.cleanup)

    def read_steadily(self, ws, rate, seconds):
        """Reads raw bytes at `rate` bytes/s; returns the count, or -1 if the
        service closed the connection."""
        sock = ws.sock
        sock.setblocking(True)
        sock.settimeout(5)
        got = len(ws.buf)
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            allowed = int(rate * (time.monotonic() - start)) - got
            if allowed <= 0:
                time.sleep(0.01)
                continue
            try:
                chunk = sock.recv(min(allowed, 65536))
            except (ConnectionError, socket.timeout):
                return -1
            if not chunk:
                return -1
            got += len(chunk)
        return got

    def test_steady_slow_readers_are_not_dropped(self):
        for rate in (256 << 10, 1 << 20):
            with self.subTest(rate=rate):
                name = "flood%d" % rate
                ws = self.svc.ws_connect("/process/%s/ws" % name)
                self.addCleanup(ws.shutdown)
                self.svc.wait_log("WebSocket connection established for process: %s" % name)
                r = self.svc.request("POST", "/process/start", body={
                    "name": name, "command": "sh", "args": ["-c", "exec yes " + LINE]})
                self.assertEqual(r.status, 200, r.json())
                got = self.read_steadily(ws, rate, 6)
                log = self.svc.log_text()
                # Once it stops reading, the reader may be dropped: close it first.
                ws.shutdown()
                self.svc.request("POST", "/process/stop", body={"processId": name})
                self.assertNotEqual(got, -1, "the service dropped a reader taking %d B/s" % rate)
                self.assertGreater(got, rate * 4)
                self.assertNotIn("Failed to send message to WebSocket", log)


if __name__ == "__main__":
    unittest.main()
