"""WebSocket subscribers of a flooding child: slow but steady readers keep
their subscription, a reader that stops reading is dropped."""

import socket
import time
import unittest

from harness import Service

LINE = "x" * 200
DROPPED = "Failed to send message to WebSocket"


def read_steadily(ws, rate, seconds):
    """Reads raw bytes at `rate` bytes/s for `seconds`; returns the count, or
    -1 if the service closed the connection."""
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


def start_flood(svc, name):
    r = svc.request("POST", "/process/start", body={
        "name": name, "command": "sh", "args": ["-c", "exec yes " + LINE]})
    if r.status != 200:
        raise AssertionError("start failed: %r" % r.json())


class SlowReaderTests(unittest.TestCase):
    def setUp(self):
        # The Unix socket keeps the kernel's buffering small (about 200 KiB),
        # so the service's own queue is what the reader's pace acts on.
        self.svc = Service(listen="socket")
        self.addCleanup(self.svc.cleanup)

    def test_steady_slow_readers_are_not_dropped(self):
        for rate in (128 << 10, 256 << 10, 1 << 20):
            with self.subTest(rate=rate):
                name = "flood%d" % rate
                ws = self.svc.ws_connect("/process/%s/ws" % name)
                self.addCleanup(ws.shutdown)
                self.svc.wait_log("WebSocket connection established for process: %s" % name)
                start_flood(self.svc, name)
                got = read_steadily(ws, rate, 6)
                log = self.svc.log_text()
                # Once it stops reading, the reader may be dropped: close it first.
                ws.shutdown()
                self.svc.request("POST", "/process/stop", body={"processId": name})
                self.assertNotEqual(got, -1, "the service dropped a reader taking %d B/s" % rate)
                self.assertGreater(got, rate * 4)
                self.assertFalse(DROPPED in log, log[-1500:])


class TcpReaderTests(unittest.TestCase):
    """Readers over TCP with a small receive buffer. The kernel's send buffer
    in front of such a reader grows to megabytes and takes new bytes in
    large steps, so the service sees a steady reader's progress only in the
    bytes its socket accepts, long before a whole batch of messages is out."""

    RCVBUF = 64 << 10

    def setUp(self):
        self.svc = Service(listen="tcp")
        self.addCleanup(self.svc.cleanup)

    def subscribe(self, name):
        ws = self.svc.ws_connect("/process/%s/ws" % name, rcvbuf=self.RCVBUF)
        self.addCleanup(ws.shutdown)
        self.svc.wait_log("WebSocket connection established for process: %s" % name)
        return ws

    def test_steady_readers_are_kept_at_any_pace(self):
        for rate in (128 << 10, 512 << 10):
            with self.subTest(rate=rate):
                name = "tcpflood%d" % rate
                ws = self.subscribe(name)
                start_flood(self.svc, name)
                got = read_steadily(ws, rate, 6)
                status = self.svc.request("GET", "/process/" + name).json()
                log = self.svc.log_text()
                ws.shutdown()
                self.svc.request("POST", "/process/stop", body={"processId": name})
                self.assertNotEqual(got, -1, "the service dropped a reader taking %d B/s" % rate)
                self.assertGreater(got, rate * 4)
                self.assertFalse(DROPPED in log, log[-1500:])
                self.assertEqual(status["data"]["status"], "running", status)

    def test_a_reader_that_stops_reading_is_dropped(self):
        name = "tcpstalled"
        ws = self.subscribe(name)
        start_flood(self.svc, name)
        started = time.monotonic()
        self.svc.wait_log(DROPPED + ": subscriber stopped reading", timeout=20)
        # Not before the stall window (1 s) has passed without progress.
        self.assertGreater(time.monotonic() - started, 1.0)
        # The connection is closed: what the kernel still holds drains, then
        # the stream ends.
        ws.sock.settimeout(5)
        total = 0
        for _ in range(100000):
            try:
                chunk = ws.sock.recv(1 << 20)
            except ConnectionError:
                break
            if not chunk:
                break
            total += len(chunk)
        else:
            self.fail("the connection stayed open after %d bytes" % total)
        # The child itself runs on without subscribers.
        status = self.svc.request("GET", "/process/" + name).json()
        self.assertEqual(status["data"]["status"], "running", status)
        self.svc.request("POST", "/process/stop", body={"processId": name})


if __name__ == "__main__":
    unittest.main()
