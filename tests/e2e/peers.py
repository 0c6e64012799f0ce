"""Loopback peers shared by the Linux suites (test_nettest.py,
test_forward.py), the Windows suites under Wine (tests/windows) and
bench/windows_nettest.sh: listening and closed ports, a listener whose accept
queue is full, HTTP servers answering a status or redirecting in a loop,
MixedTargets (a table of connectivity targets of every outcome with the
answer each must get on every platform), and the forwarding set-ups: an echo
server that passes a half-close on, blocking clients and their reads."""

import http.server
import os
import re
import selectors
import socket
import subprocess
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


def free_port():
    """A port on 127.0.0.1 that the kernel just gave out and nothing holds
    now (each call a different one, within the ephemeral range)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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
    """A listener whose accept queue is full and which never accepts: the
    kernel drops further SYNs, so a connect or a dial to it hangs until the
    client gives up (the system, minutes later)."""

    def __init__(self):
        self.sock = listener(backlog=0)
        self.port = self.sock.getsockname()[1]
        self.fillers = []
        for _ in range(3):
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


def eventually(condition, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


def non_loopback_address():
    """An IPv4 address of this host other than loopback, or None."""
    try:
        out = subprocess.run(["ip", "-o", "-4", "addr", "show", "up"], capture_output=True,
                             text=True, timeout=10).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    for m in re.finditer(r"inet (\d+\.\d+\.\d+\.\d+)/", out):
        if not m.group(1).startswith("127."):
            return m.group(1)
    return None


class EchoServer:
    """Echoes many connections on one thread; passes a half-close on."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4096)
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]
        self.sel = selectors.DefaultSelector()
        self.sel.register(self.listener, selectors.EVENT_READ)
        self.pending = {}
        self.stopping = False
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _close(self, conn):
        self.sel.unregister(conn)
        self.pending.pop(conn, None)
        conn.close()

    def _loop(self):
        while not self.stopping:
            for key, events in self.sel.select(timeout=0.1):
                sock = key.fileobj
                if sock is self.listener:
                    try:
                        conn, _ = sock.accept()
                    except OSError:
                        continue
                    conn.setblocking(False)
                    self.pending[conn] = [b"", False]
                    self.sel.register(conn, selectors.EVENT_READ)
                    continue
                state = self.pending[sock]
                try:
                    if events & selectors.EVENT_READ and not state[1]:
                        data = sock.recv(65536)
                        if data:
                            state[0] += data
                        else:
                            state[1] = True
                    if state[0]:
                        n = sock.send(state[0])
                        state[0] = state[0][n:]
                except BlockingIOError:
                    pass
                except OSError:
                    self._close(sock)
                    continue
                if state[1] and not state[0]:
                    sock.shutdown(socket.SHUT_WR)
                    self._close(sock)
                    continue
                want = (0 if state[1] else selectors.EVENT_READ) | \
                    (selectors.EVENT_WRITE if state[0] else 0)
                self.sel.modify(sock, want)

    def close(self):
        self.stopping = True
        self.thread.join()
        for conn in list(self.pending):
            conn.close()
        self.listener.close()


def connect(port, host="127.0.0.1"):
    return socket.create_connection((host, port), timeout=10)


def echo_round(sock, data):
    sock.sendall(data)
    got = b""
    while len(got) < len(data):
        chunk = sock.recv(65536)
        if not chunk:
            break
        got += chunk
    return got == data


def read_to_end(sock):
    out = []
    while True:
        chunk = sock.recv(1 << 20)
        if not chunk:
            return b"".join(out)
        out.append(chunk)
