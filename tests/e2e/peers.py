"""Loopback servers for the connectivity tests, shared by the Linux suite
(test_nettest.py), the Windows suite under Wine (tests/windows) and
bench/nettest_wine.sh: listening and closed ports, HTTP servers answering a
status or redirecting in a loop, a listener whose accept queue is full, and
MixedTargets, a table of targets of every outcome with the answer each must
get on every platform."""

import http.server
import os
import socket
import threading
import time


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def listener(host="127.0.0.1", backlog=4096, port=0):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port))
    s.listen(backlog)
    return s


def closed_port():
    """A free port below the kernel's ephemeral range: a connect to a closed
    port inside it can be given that same port as its own local port and
    then connects to itself (a TCP self-connect), which the tables of
    hundreds of connects here would meet now and then."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except OSError:
        low = 32768
    start = low - 1 - (os.getpid() % 2000)  # parallel suites start apart
    for port in range(start, 1024, -1):
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
        finally:
            s.close()
        return port
    raise OSError("no free port below %d" % low)


class Handler(http.server.BaseHTTPRequestHandler):
    """HEAD /500 answers 500; /custom answers 500 with its own reason phrase;
    /loop redirects to itself; anything else 200."""

    def do_HEAD(self):
        if self.path == "/loop" or self.server.loop:
            self.send_response(302)
            self.send_header("Location", "/loop")
        elif self.server.status == 599:
            self.send_response(500, "Broken Thing")
        else:
            self.send_response(self.server.status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 4096
    daemon_threads = True

    def __init__(self, host="127.0.0.1", status=200, loop=False, tls=None, port=0):
        if ":" in host:
            self.address_family = socket.AF_INET6
        self.status = status
        self.loop = loop
        super().__init__((host, port), Handler)
        if tls is not None:
            self.socket = tls.wrap_socket(self.socket, server_side=True)
        self.port = self.server_address[1]
        self.thread = threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.05})
        self.thread.start()

    def handle_error(self, request, client_address):
        pass  # refused TLS handshakes and resets are expected here

    def close(self):
        self.shutdown()
        self.server_close()
        self.thread.join()


class FullListener:
    """A listener whose accept queue is full: the kernel drops further SYNs,
    so connects to it hang until the client gives up."""

    def __init__(self):
        self.sock = listener(backlog=0)
        self.port = self.sock.getsockname()[1]
        self.fillers = []
        for _ in range(2):
            c = socket.socket()
            c.setblocking(False)
            c.connect_ex(("127.0.0.1", self.port))
            self.fillers.append(c)
        time.sleep(0.1)

    def close(self):
        for c in self.fillers:
            c.close()
        self.sock.close()


class MixedTargets:
    """`count` targets in ten kinds, round robin, on servers of its own:
    TCP to an open port (by address and by "localhost"), to a closed port,
    HEAD answered 200 and 500, HEAD redirected in a loop, a ping that
    connects, HEAD to a server that never answers (timed out), a ping that
    finds nothing, an unsupported type. `check` holds every platform to the
    same answers. Use as a context manager, or close()."""

    KINDS = 10

    def __init__(self, count=1000):
        self.count = count
        self._closers = []
        self.open = self._keep(listener())
        self.open_port = self.open.getsockname()[1]
        self.closed = closed_port()
        self.hang = self._keep(listener())  # accepts into its queue, never answers
        self.hang_port = self.hang.getsockname()[1]
        self.ok = Server(status=200)
        self._closers.append(self.ok.close)
        self.err = Server(status=500)
        self._closers.append(self.err.close)
        self.loop = Server(loop=True)
        self._closers.append(self.loop.close)

    def _keep(self, sock):
        self._closers.append(sock.close)
        return sock

    def close(self):
        for close in reversed(self._closers):
            close()
        self._closers = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _kind(self, kind):
        """(target, expected) of one kind; expected is ("details", text),
        ("error", text) or ("error-prefix", prefix, word)."""
        a = "127.0.0.1"
        if kind == 0:
            return ({"address": a, "port": self.open_port, "type": "tcp"},
                    ("details", "TCP connection successful to %s:%d" % (a, self.open_port)))
        if kind == 1:
            return ({"address": "localhost", "port": self.open_port, "type": "tcp"},
                    ("details", "TCP connection successful to localhost:%d" % self.open_port))
        if kind == 2:
            return ({"address": a, "port": self.closed, "type": "tcp"},
                    ("error", "dial tcp %s:%d: connect: connection refused" % (a, self.closed)))
        if kind == 3:
            return ({"address": a, "port": self.ok.port, "type": "http"},
                    ("details", "HTTP HEAD response: 200 200 OK"))
        if kind == 4:
            return ({"address": a, "port": self.err.port, "type": "http"},
                    ("details", "HTTP HEAD response: 500 500 Internal Server Error"))
        if kind == 5:
            return ({"address": a, "port": self.loop.port, "type": "http"},
                    ("error", 'Head "http://%s:%d/loop": stopped after 10 redirects'
                     % (a, self.loop.port)))
        if kind == 6:
            return ({"address": "localhost", "port": self.open_port, "type": "ping"},
                    ("details", "Successfully connected to port %d" % self.open_port))
        if kind == 7:
            return ({"address": a, "port": self.hang_port, "type": "http"},
                    ("error-prefix", 'Head "http://%s:%d": ' % (a, self.hang_port), "timed out"))
        if kind == 8:
            return ({"address": a, "port": self.closed, "type": "ping"},
                    ("error", "Unable to connect to any common ports"))
        return ({"address": a, "port": self.open_port, "type": "PING"},
                ("error", "Unsupported test type: PING"))

    def targets(self):
        return [self._kind(i % self.KINDS)[0] for i in range(self.count)]

    def successes(self):
        return sum(1 for i in range(self.count) if self._kind(i % self.KINDS)[1][0] == "details")

    def check(self, case, results):
        """Asserts through the unittest.TestCase `case` that every result
        got its kind's answer."""
        case.assertEqual(len(results), self.count)
        for i, r in enumerate(results):
            target, want = self._kind(i % self.KINDS)
            case.assertEqual((r["address"], r["port"], r["type"]),
                             (target["address"], target["port"], target["type"]), i)
            if want[0] == "details":
                case.assertEqual((r["success"], r.get("details")), (True, want[1]), (i, r))
            elif want[0] == "error":
                case.assertEqual((r["success"], r.get("error")), (False, want[1]), (i, r))
            else:
                case.assertFalse(r["success"], (i, r))
                case.assertTrue(r["error"].startswith(want[1]), (i, r))
                case.assertIn(want[2], r["error"], (i, r))
