"""Black-box test harness: runs the built service binary and talks to it.

Each Service gets its own temporary HOME and TMPDIR, so logs, the default
socket and data files never touch the real machine. Only loopback and Unix
sockets are used.
"""

import base64
import http.client
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import api_document

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = os.environ.get("WF_BINARY", os.path.join(ROOT, "build", "wrenfold-helper"))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class UnixHTTPConnection(http.client.HTTPConnection):
    def __init__(self, path, timeout=30):
        super().__init__("localhost", timeout=timeout)
        self.unix_path = path

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(self.timeout)
        s.connect(self.unix_path)
        self.sock = s


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return "Response(%d, %r)" % (self.status, self.body[:300])


class Service:
    """The service under test. Use as a context manager or call stop()."""

    def __init__(self, listen="tcp", args=(), env=None, home=None, start=True, name=None):
        self.tmp = tempfile.mkdtemp(prefix="wf-e2e-")
        self.home = home or os.path.join(self.tmp, "home")
        self.tmpdir = os.path.join(self.tmp, "tmp")
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(self.tmpdir, exist_ok=True)
        self.listen = listen
        self.port = free_port() if listen == "tcp" else None
        self.app_name = name or "tolvenmark"
        self.socket_path = os.path.join(self.tmpdir, "wrenfold-helper.sock")
        self.env = dict(os.environ)
        self.env.update({"HOME": self.home, "TMPDIR": self.tmpdir})
        if env:
            self.env.update(env)
        self.args = list(args)
        self.proc = None
        if start:
            self.start()

    # -- process -------------------------------------------------------------
    def command(self):
        cmd = [BINARY]
        if self.listen is not None:
            cmd += ["-listen", self.listen]
        if self.port is not None:
            cmd += ["-port", str(self.port)]
        if self.app_name != "tolvenmark":
            cmd += ["-name", self.app_name]
        return cmd + self.args

    def start(self, wait=True):
        self.stdout = open(os.path.join(self.tmp, "stdout.txt"), "ab")
        self.stderr = open(os.path.join(self.tmp, "stderr.txt"), "ab")
        self.proc = subprocess.Popen(self.command(), env=self.env, stdout=self.stdout,
                                     stderr=self.stderr, stdin=subprocess.DEVNULL,
                                     cwd=self.tmp)
        if wait:
            self.wait_ready()
        return self

    def wait_ready(self, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("service exited with %s: %s" %
                                     (self.proc.returncode, self.output()))
            try:
                if self.request("GET", "/health", timeout=2).status == 200:
                    return
            except OSError:
                pass
            time.sleep(0.05)
        raise AssertionError("service did not become ready: " + self.output())

    def stop(self, sig=signal.SIGINT, timeout=40):
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stdout.close()
        self.stderr.close()
        self.check_sanitizers()
        return self.proc.returncode

    def kill9(self):
        self.proc.kill()
        self.proc.wait()
        self.stdout.close()
        self.stderr.close()
        self.check_sanitizers()

    def cleanup(self):
        try:
            self.stop()
        finally:
            shutil.rmtree(self.tmp, ignore_errors=True)

    # In a sanitizer build (make test-asan / test-tsan) a report goes to the
    # service's standard error; a test whose service printed one fails even
    # when every answer looked right.
    SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                         "WARNING: ThreadSanitizer", "runtime error: ")

    def check_sanitizers(self):
        try:
            with open(os.path.join(self.tmp, "stderr.txt"), encoding="utf-8",
                      errors="replace") as f:
                text = f.read()
        except FileNotFoundError:
            return
        for marker in self.SANITIZER_MARKERS:
            at = text.find(marker)
            if at >= 0:
                raise AssertionError("sanitizer report from the service:\n" +
                                     text[max(0, at - 200):at + 6000])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()

    # -- outputs -------------------------------------------------------------
    @property
    def log_path(self):
        return os.path.join(self.home, ".local", "share", self.app_name, "logs",
                            "wrenfold.helper.log")

    def read_log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def log_text(self):
        """The log once every line logged before the call is written.

        The service hands records to a writer thread, so a line logged by a
        request may reach the file just after its answer. A request for a
        unique path adds an access-log line behind everything queued; once
        that line is in the file, so is every earlier one.
        """
        if self.proc is not None and self.proc.poll() is None:
            self._barriers = getattr(self, "_barriers", 0) + 1
            marker = "/.log-barrier-%d" % self._barriers
            try:
                self.request("GET", marker, timeout=5)
            except OSError:
                return self.read_log()  # unreachable (socket removed, stopping)
            deadline = time.time() + 5
            while time.time() < deadline:
                text = self.read_log()
                if marker in text:
                    return text
                time.sleep(0.005)
        return self.read_log()

    def wait_log(self, text, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.read_log():
                return True
            time.sleep(0.05)
        raise AssertionError("log line %r not seen; log:\n%s" % (text, self.read_log()[-3000:]))

    def output(self):
        out = ""
        for name in ("stdout.txt", "stderr.txt"):
            try:
                with open(os.path.join(self.tmp, name), encoding="utf-8", errors="replace") as f:
                    out += "--- %s\n%s" % (name, f.read()[-3000:])
            except FileNotFoundError:
                pass
        return out

    # -- HTTP ----------------------------------------------------------------
    def connection(self, timeout=30):
        if self.listen == "tcp":
            return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        return UnixHTTPConnection(self.socket_path, timeout=timeout)

    def request(self, method, path, body=None, raw=None, headers=None, timeout=30):
        """Sends one request and returns its answer, which must be one that
        docs/openapi.yaml describes for the route (api_document.py)."""
        hdrs = dict(headers or {})
        data = raw
        if body is not None:
            data = json.dumps(body).encode()
            hdrs.setdefault("Content-Type", "application/json")
        if isinstance(data, str):
            data = data.encode()
        conn = self.connection(timeout)
        try:
            conn.request(method, path, body=data, headers=hdrs)
            r = conn.getresponse()
            answer = Response(r.status, dict(r.getheaders()), r.read())
        finally:
            conn.close()
        api_document.document().check_answer(method, path, answer.status, answer.headers,
                                             b"" if method == "HEAD" else answer.body)
        return answer

    def ws_connect(self, path, headers=None, timeout=10, rcvbuf=None):
        """A WebSocket client; `rcvbuf` sets SO_RCVBUF before connecting (TCP),
        which bounds the receive window the service sees."""
        if self.listen == "tcp":
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if rcvbuf is not None:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            sock.settimeout(timeout)
            sock.connect(("127.0.0.1", self.port))
            host = "127.0.0.1:%d" % self.port
        else:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.settimeout(timeout)
            sock.connect(self.socket_path)
            host = "localhost"
        return WebSocketClient(sock, path, host, dict(headers or {}), check=True)


class WebSocketRefused(Exception):
    def __init__(self, status, body):
        super().__init__("upgrade refused: %d %r" % (status, body))
        self.status = status
        self.body = body


class WebSocketClient:
    """A minimal RFC 6455 client: text messages, ping, close.

    With `check`, a refused upgrade and every text message received must be
    what docs/openapi.yaml describes for the route."""

    def __init__(self, sock, path, host, headers, check=False):
        self.sock = sock
        self.buf = b""
        self.check = api_document.document().ws_message_checker(path) if check else None
        key = base64.b64encode(os.urandom(16)).decode()
        lines = ["GET %s HTTP/1.1" % path, "Host: %s" % headers.pop("Host", host),
                 "Upgrade: websocket", "Connection: Upgrade",
                 "Sec-WebSocket-Key: %s" % key, "Sec-WebSocket-Version: 13"]
        lines += ["%s: %s" % kv for kv in headers.items()]
        sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = self._read_until(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1])
        if status != 101:
            length = 0
            for line in head.split(b"\r\n")[1:]:
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":", 1)[1])
            body = self._read_exact(length)
            sock.close()
            if check:
                fields = dict(line.decode("latin-1").split(":", 1)
                              for line in head.split(b"\r\n")[1:] if b":" in line)
                api_document.document().check_answer(
                    "GET", path, status, {k.strip(): v.strip() for k, v in fields.items()}, body)
            raise WebSocketRefused(status, body)

    def _read_until(self, marker):
        while marker not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buf += chunk
        head, self.buf = self.buf.split(marker, 1)
        return head

    def _read_exact(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(max(65536, n - len(self.buf)))
            if not chunk:
                raise ConnectionError("closed")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _send_frame(self, opcode, payload=b""):
        mask = os.urandom(4)
        n = len(payload)
        header = bytes([0x80 | opcode])
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def recv_frame(self, timeout=None):
        if timeout is not None:
            self.sock.settimeout(timeout)
        b0, b1 = self._read_exact(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self._read_exact(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self._read_exact(8))[0]
        return b0 & 0x0F, self._read_exact(n)

    def recv_text(self, timeout=10):
        """The next text message as a string (control frames are answered)."""
        while True:
            op, payload = self.recv_frame(timeout)
            if op == 1:
                text = payload.decode("utf-8")
                if self.check:
                    self.check(text)
                return text
            if op == 9:
                self._send_frame(10, payload)
            elif op == 8:
                raise ConnectionError("closed by server")

    def recv_json(self, timeout=10):
        return json.loads(self.recv_text(timeout))

    def ping(self, payload=b"p"):
        self._send_frame(9, payload)

    def send_text(self, text):
        self._send_frame(1, text.encode())

    def close(self, code=1000, reason=b""):
        try:
            self._send_frame(8, struct.pack(">H", code) + reason)
        except OSError:
            pass

    def shutdown(self):
        try:
            self.sock.close()
        except OSError:
            pass


class ServiceTestCase(unittest.TestCase):
    """Cases that share one service, started before the first case of the
    class and cleaned up after the last (also when set-up fails half-way).

    `service_options` are Service's arguments. With `init_store` the store is
    initialised first in a folder of its own, `cls.dir`. The service is
    `cls.s` (and `cls.svc`).
    """

    service_options = {"listen": "tcp"}
    init_store = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dir = None
        if cls.init_store:
            cls.dir = tempfile.mkdtemp(prefix="wf-store-e2e-")
            cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        cls.s = cls.svc = Service(**cls.service_options)
        cls.addClassCleanup(cls.s.cleanup)
        if cls.init_store:
            r = cls.s.request("POST", "/store/init", body={"dataDir": cls.dir})
            assert r.status == 200, r


# -- running a suite -----------------------------------------------------------
# Each suite is one ctest test, so "Passed" alone would hide cases that
# skipped, or a suite that skipped them all. run_suite prints the counts and
# the reason of every skip. CI runs as root on a machine with network
# namespaces and ::1: there a skip for want of one of these means a case
# quietly stopped testing, so under CI it fails the suite.
CI_PROVIDES = (
    ("root", re.compile(r"\broot\b", re.I)),
    ("network namespaces", re.compile(r"network namespace|\bnetns\b|\bunshare\b", re.I)),
    ("::1", re.compile(r"::1\b|ipv6 loopback", re.I)),
)

# Exit status of a suite whose every case skipped (ctest's SKIP_RETURN_CODE),
# so ctest lists it as not run instead of passed.
ALL_SKIPPED = 77


def ci_provided(reason):
    """What CI provides that a skip's `reason` says was missing, or None."""
    for what, pattern in CI_PROVIDES:
        if pattern.search(reason):
            return what
    return None


def under_ci(environ=None, euid=None):
    environ = os.environ if environ is None else environ
    euid = os.geteuid() if euid is None else euid
    return environ.get("CI") == "true" and euid == 0


class _CountingResult(unittest.TextTestResult):
    """Counts cases, not subtests: a case with a failed subtest is failed."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.passed = 0
        self.failed_ids = []
        self.skips = []  # (case id, reason)

    def _failed(self, test):
        test = getattr(test, "test_case", test)  # a subtest's own case
        if test.id() not in self.failed_ids:
            self.failed_ids.append(test.id())

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed += 1

    def addExpectedFailure(self, test, err):
        super().addExpectedFailure(test, err)
        self.passed += 1

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._failed(test)

    def addError(self, test, err):
        super().addError(test, err)
        self._failed(test)

    def addUnexpectedSuccess(self, test):
        super().addUnexpectedSuccess(test)
        self._failed(test)

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)  # a skipped subtest goes to addSkip
        if err is not None:
            self._failed(test)

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self.skips.append((test.id(), reason))


def run_suite(name, stream=None, ci=None, results_dir=None):
    """Runs the unittest module `name`; prints "name: N passed, N failed,
    N skipped" and each skip's reason. Returns the exit status: 1 when a case
    failed, or (under CI) skipped for want of something CI provides;
    ALL_SKIPPED when every case skipped; else 0."""
    stream = stream or sys.stderr
    ci = under_ci() if ci is None else ci
    tests = unittest.defaultTestLoader.loadTestsFromName(name)
    result = unittest.TextTestRunner(stream=stream, verbosity=2,
                                     resultclass=_CountingResult).run(tests)
    lines = ["%s: %d passed, %d failed, %d skipped" %
             (name, result.passed, len(result.failed_ids), len(result.skips))]
    lines += ["  skipped %s: %s" % skip for skip in result.skips]
    ci_failures = [(case, reason, ci_provided(reason)) for case, reason in result.skips
                   if ci and ci_provided(reason)]
    lines += ["  fails under CI: %s skipped (%s), but CI provides %s" % f for f in ci_failures]
    text = "\n".join(lines) + "\n"
    stream.write(text)
    stream.flush()
    if results_dir:
        os.makedirs(results_dir, exist_ok=True)
        with open(os.path.join(results_dir, name + ".txt"), "w", encoding="utf-8") as f:
            f.write(text)
    if result.failed_ids or ci_failures or not result.wasSuccessful():
        return 1
    if result.skips and result.passed == 0:
        return ALL_SKIPPED
    return 0
