"""Runs the Windows build, wrenfold-helper.exe, under Wine for the tests.

One Wine prefix per build folder (build-win/wineprefix), initialised once
(`wineboot -i`, about 15-60 s) and reused by every later run; Wine runs
headless (no DISPLAY) and quiet (WINEDEBUG=-all). The service listens on
127.0.0.1, which Linux and Wine share, but it serves only Windows processes
of its own user: the tests' Linux clients (the standard library's HTTP
client, the e2e WebSocket client) reach it through tcp_relay.exe, a relay
running in the same prefix (WineService.port), and only tests of the caller
check itself connect to the service's own port (WineService.service_port).
"""

import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.environ.get("WF_WIN_BUILD_DIR", os.path.join(ROOT, "build-win"))
EXE = os.path.join(BUILD_DIR, "wrenfold-helper.exe")
PREFIX = os.path.join(BUILD_DIR, "wineprefix")
# The recording stand-in of tests/windows/tools, built with the .exe.
RECORD_ARGS_EXE = os.path.join(BUILD_DIR, "record_args.exe")
# The PowerShell stand-in of the system routes (tools/powershell_standin.cc).
POWERSHELL_STANDIN_EXE = os.path.join(BUILD_DIR, "powershell_standin.exe")
# The relay through which Linux clients reach the service (tests/windows/tools).
TCP_RELAY_EXE = os.path.join(BUILD_DIR, "tcp_relay.exe")
E2E_DIR = os.path.join(ROOT, "tests", "e2e")


def e2e_harness():
    """The Linux end-to-end harness module, for its WebSocket client. Its
    folder goes last on the import path: both folders hold test modules of
    the same names, and this folder's must stay the ones found."""
    if E2E_DIR not in sys.path:
        sys.path.append(E2E_DIR)
    import harness  # noqa: E402
    return harness


def api_document():
    """The API reference, as the e2e harness checks answers against it."""
    e2e_harness()
    import api_document as doc  # noqa: E402
    return doc.document()


def wine_env(disabled_dlls=()):
    """The environment for Wine; `disabled_dlls` are made to fail to load,
    as on a Windows machine that lacks them."""
    env = dict(os.environ)
    overrides = ";".join(["mscoree,mshtml="] + [name + "=" for name in disabled_dlls])
    env.update({"WINEPREFIX": PREFIX, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": overrides})
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def ensure_prefix(timeout=300):
    """Creates the Wine prefix once; returns the seconds it took (0 when it existed)."""
    if os.path.exists(os.path.join(PREFIX, "system.reg")):
        return 0.0
    start = time.monotonic()
    subprocess.run(["wineboot", "-i"], env=wine_env(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout, check=True)
    # wineboot returns before the wine server has written the registry.
    subprocess.run(["wineserver", "-w"], env=wine_env(), timeout=timeout, check=False)
    return time.monotonic() - start


def drive_c_path(windows_path):
    """The Linux path of a C:\\ path inside the prefix."""
    assert windows_path[:3].upper() == "C:\\", windows_path
    return os.path.join(PREFIX, "drive_c", *windows_path[3:].split("\\"))


def windows_path(linux_path):
    """The Windows path of a Linux path, through Wine's Z: drive."""
    return "Z:" + os.path.abspath(linux_path).replace("/", "\\")


def run(args, timeout=120, cwd=None):
    """Runs the .exe to its end; returns (exit status, stdout, stderr) as text."""
    p = subprocess.run(["wine", EXE] + list(args), env=wine_env(), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=timeout, cwd=cwd)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


class Relay:
    """tcp_relay.exe in a prefix (the service's unless `env` says otherwise),
    relaying 127.0.0.1:self.port to 127.0.0.1:target_port. Use as a context
    manager or call close()."""

    def __init__(self, target_port, env=None, timeout=60):
        self.proc = subprocess.Popen(["wine", TCP_RELAY_EXE, "0", str(target_port)],
                                     env=env or wine_env(), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # The first line names the port; a relay that dies first ends the read.
        line = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not line.endswith(b"\n"):
            chunk = self.proc.stdout.readline()
            if not chunk:
                break
            line += chunk
        if not line.startswith(b"listening on "):
            self.close()
            raise AssertionError("tcp_relay.exe did not start: %r" % line)
        self.port = int(line.split()[-1])

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Response:
    def __init__(self, status, body):
        self.status = status
        self.body = body

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return "Response(%d, %r)" % (self.status, self.body[:300])


class WineService:
    """wrenfold-helper.exe serving on a free port (service_port) under Wine,
    with its own application name (so its own log folder) and a working
    directory of its own, reached by the tests through a relay in the same
    prefix at self.port. Use as a context manager."""

    def __init__(self, name=None, port=None, disabled_dlls=(), env=None, args=()):
        self.name = name or "wf-" + uuid.uuid4().hex[:8]
        self.args = list(args)  # flags after -port and -name
        self.disabled_dlls = disabled_dlls
        self.env = dict(env or {})  # variables added to the service's environment
        self.service_port = port or free_port()
        self.port = None  # the relay's, once started
        self.relay = None
        self.cwd = tempfile.mkdtemp(prefix="wf-wine-")
        self.out_path = os.path.join(self.cwd, "stdout.txt")
        self.proc = None

    def start(self, timeout=90):
        self._out = open(self.out_path, "wb")
        self.proc = subprocess.Popen(
            ["wine", EXE, "-port", str(self.service_port), "-name", self.name] + self.args,
            env=dict(wine_env(self.disabled_dlls), **self.env),
            stdin=subprocess.DEVNULL, stdout=self._out, stderr=subprocess.STDOUT, cwd=self.cwd)
        if self.relay is None:
            self.relay = Relay(self.service_port)
            self.port = self.relay.port
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("service exited with %d:\n%s" % (self.proc.returncode, self.output()))
            try:
                if self.request("GET", "/health", timeout=15).status == 200:
                    return self
            except OSError:
                pass
            time.sleep(0.2)
        out = self.output()
        # A class whose setUpClass fails is never torn down: leave nothing running.
        self.stop()
        if self.relay is not None:
            self.relay.close()
            self.relay = None
        raise AssertionError("service did not answer within %ds:\n%s" % (timeout, out))

    def stop(self, timeout=60):
        """Ctrl+C (Wine turns SIGINT into the console's Ctrl+C event); returns the exit status."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self._out.close()
        code, self.proc = self.proc.returncode, None
        return code

    def cleanup(self):
        self.stop()
        if self.relay is not None:
            self.relay.close()
            self.relay = None
        log_dir = self.log_dir_windows()
        if log_dir:
            shutil.rmtree(drive_c_path(log_dir), ignore_errors=True)
        shutil.rmtree(self.cwd, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()

    def output(self):
        try:
            with open(self.out_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def log(self, timeout=30):
        """The service's output up to now: a request for a path of its own
        first, whose access-log line is written behind every record logged
        before it, so a record of an answered request is never still queued."""
        path = "/__log-sync-%s" % uuid.uuid4().hex
        self.request("GET", path, timeout=timeout)
        deadline = time.monotonic() + timeout
        while True:
            out = self.output()
            if path in out:
                return out
            if time.monotonic() > deadline:
                raise AssertionError("access-log line of %s not seen:\n%s" % (path, out[-3000:]))
            time.sleep(0.05)

    def log_path_windows(self):
        """The log file path the service reported, e.g. C:\\users\\u\\AppData\\Roaming\\<name>\\logs\\wrenfold.helper.log."""
        for line in self.output().splitlines():
            marker = "Log file initialized at: "
            if marker in line:
                return line.split(marker, 1)[1].strip()
        return ""

    def log_dir_windows(self):
        path = self.log_path_windows()
        return path.rsplit("\\", 2)[0] if path else ""

    def request(self, method, path, body=None, timeout=30):
        """One request; its answer must be one docs/openapi.yaml describes
        for the route (the e2e harness's api_document)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            data = body if body is None or isinstance(body, bytes) else json.dumps(body).encode()
            conn.request(method, path, body=data, headers={"Content-Type": "application/json"})
            r = conn.getresponse()
            answer = Response(r.status, r.read())
            headers = dict(r.getheaders())
        finally:
            conn.close()
        api_document().check_answer(method, path, answer.status, headers, answer.body)
        return answer


class SharedServiceTest(unittest.TestCase):
    """A test class whose tests share one WineService, self.svc."""

    @classmethod
    def setUpClass(cls):
        cls.svc = WineService().start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.cleanup()
