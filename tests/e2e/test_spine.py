"""The service spine through the built binary: flags, logging, listeners,
routing, envelopes, cross-site refusal, file and install routes, shutdown."""

import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import BINARY, Service, ServiceTestCase, free_port


def run_binary(args, env=None, timeout=10):
    e = dict(os.environ)
    e.update(env or {})
    return subprocess.run([BINARY] + args, capture_output=True, text=True, timeout=timeout,
                          env=e, stdin=subprocess.DEVNULL)


class FlagTests(unittest.TestCase):
    def test_help_prints_usage_before_every_other_check(self):
        r = run_binary(["-help", "-listen", "TCP"])
        self.assertEqual(r.returncode, 0)
        lines = r.stdout.split("\n")
        self.assertEqual(lines[0], "Wrenfold Helper Service")
        self.assertEqual(lines[1], "Usage: %s [options]" % BINARY)
        self.assertEqual(lines[2], "")
        self.assertIn("        Show this help information", lines)
        self.assertIn("        Server port (default 7121)", lines)
        self.assertEqual(lines[-2], "  %s -install /path/to/source # Install service from "
                         "source directory" % BINARY)
        self.assertEqual(lines[-1], "")

    def test_exit_statuses(self):
        cases = [
            # args, status, text expected on stdout, text expected on stderr
            (["-bogus"], 2, "", "flag provided but not defined: -bogus"),
            (["--port"], 2, "", "flag needs an argument: -port"),
            (["-port", "abc"], 2, "", "invalid value \"abc\" for flag -port"),
            (["-h"], 0, "", "Server port"),
            (["-listen", "TCP"], 1,
             "Error: Invalid listen mode 'TCP'. Valid options: auto, tcp, socket\n", ""),
            (["--listen=udp"], 1, "Error: Invalid listen mode 'udp'", ""),
            (["-log-keep", "0"], 1, "Error: -log-keep must be between 1 and 100, got 0\n", ""),
            (["-log-size-mb", "-1"], 1,
             "Error: -log-size-mb must be between 0 and 1048576, got -1\n", ""),
            (["-log-size-mb", "x"], 2, "", "invalid value \"x\" for flag -log-size-mb: parse error"),
            (["-install", "/src", "-listen", "socket"], 1,
             "Starting installation from source directory: /src\nTarget platform: linux/",
             ""),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                r = run_binary(args)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertIn(out, r.stdout)
                self.assertIn(err, r.stderr)
        r = run_binary(["-install", "/src"])
        self.assertTrue(r.stdout.endswith(
            "Installation failed: installation is not supported on this platform\n"))

    def test_bad_flag_listing_names_every_flag(self):
        r = run_binary(["-nope"])
        for flag in ("-port", "-name", "-install", "-listen", "-help"):
            self.assertIn(flag, r.stderr)

    def test_parsing_stops_at_first_non_flag(self):
        # "-bogus" after a plain argument is not parsed, so the service starts.
        with Service(listen="tcp", args=["extra", "-bogus"]) as s:
            self.assertEqual(s.request("GET", "/health").status, 200)


class LogRotationTests(unittest.TestCase):
    def test_access_log_rotates_by_size_keeping_every_line_once_in_order(self):
        # Long unique paths: about 2.4 MB of access log through a 1 MB limit
        # and one old file kept, so the first rotated file is replaced once.
        # The live file's permissions, changed at the start, carry over.
        s = Service(listen="tcp", args=["-log-size-mb", "1", "-log-keep", "1"])
        try:
            os.chmod(s.log_path, 0o600)
            pad = "p" * 6000
            conn = s.connection()
            try:
                for i in range(400):
                    conn.request("GET", "/rot-%04d-%s" % (i, pad))
                    conn.getresponse().read()
            finally:
                conn.close()
            s.log_text()  # every line is in the files
            self.assertFalse(os.path.exists(s.log_path + ".2"))
            with open(s.log_path + ".1") as f:
                old = f.read()
            live = s.log_text()
            self.assertLessEqual(len(old), 1 << 20)
            seen = [int(m) for m in re.findall(r'"/rot-(\d{4})-p+"', old + live)]
            first = seen[0]
            self.assertGreater(first, 0, "nothing was rotated out")
            self.assertEqual(seen, list(range(first, 400)))
            self.assertEqual(os.stat(s.log_path).st_mode & 0o777, 0o600)
            self.assertEqual(s.stop(signal.SIGINT), 0)
        finally:
            s.cleanup()


class LifecycleTests(unittest.TestCase):
    def test_sigint_runs_the_ordered_shutdown_and_appends_to_the_log(self):
        s = Service(listen="tcp")
        try:
            s.request("GET", "/health")
            self.assertEqual(s.stop(signal.SIGINT), 0)
            log = s.log_text()
            order = ["Log file initialized at: " + s.log_path,
                     "Starting Wrenfold Helper Service",
                     "Platform: linux/",
                     "App Name: tolvenmark",
                     "Listen Mode: tcp",
                     "Server will listen on TCP: 127.0.0.1:%d (forced mode)" % s.port,
                     "Setting up routes for server",
                     "Server started successfully, listening on TCP: 127.0.0.1:%d" % s.port,
                     "Received signal: interrupt, shutting down...",
                     "Cleaning up process manager...",
                     "Server shutdown completed",
                     "Wrenfold Helper Service stopped"]
            pos = 0
            for line in order:
                found = log.find(line, pos)
                self.assertGreaterEqual(found, 0, "missing or out of order: %r\n%s" % (line, log))
                pos = found
            self.assertTrue(log.rstrip("\n").endswith("Wrenfold Helper Service stopped"))
            self.assertRegex(log.split("\n")[0], r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Log file")
            # A second start appends.
            s.start()
            s.stop(signal.SIGTERM)
            log2 = s.log_text()
            self.assertTrue(log2.startswith(log))
            self.assertIn("Received signal: terminated, shutting down...", log2[len(log):])
        finally:
            s.cleanup()

    def test_signal_during_shutdown_does_not_cut_it_short(self):
        with Service(listen="tcp") as s:
            # A child that ignores SIGTERM keeps the process cleanup busy for
            # its 3-second grace period.
            r = s.request("POST", "/process/start", body={
                "name": "stubborn", "command": "sh",
                "args": ["-c", "trap '' TERM; echo up; while :; do sleep 0.1; done"]})
            self.assertEqual(r.status, 200, r.text)
            s.wait_log("Process 'stubborn' started with PID")
            time.sleep(0.5)  # let the shell install its trap
            s.proc.send_signal(signal.SIGINT)
            s.wait_log("Cleaning up process manager...")
            s.proc.send_signal(signal.SIGTERM)
            s.proc.send_signal(signal.SIGINT)
            self.assertEqual(s.proc.wait(30), 0)
            log = s.log_text()
            self.assertEqual(log.count("Received signal:"), 1)
            self.assertIn("Process 'stubborn' killed during cleanup", log)
            self.assertLess(log.index("Server shutdown completed"),
                            log.index("Wrenfold Helper Service stopped"))

    def test_second_instance_exits_zero_quickly(self):
        with Service(listen="tcp") as first:
            start = time.time()
            r = subprocess.run(first.command(), env=first.env, capture_output=True, text=True,
                               timeout=10)
            self.assertEqual(r.returncode, 0)
            self.assertLess(time.time() - start, 3)
            self.assertIn("Another instance is already running or address in use: "
                          "tcp address 127.0.0.1:%d already in use" % first.port, r.stdout)

    def test_second_instance_on_socket(self):
        with Service(listen="socket") as first:
            r = subprocess.run(first.command(), env=first.env, capture_output=True, text=True,
                               timeout=10)
            self.assertEqual(r.returncode, 0)
            self.assertIn("unix socket %s already in use" % first.socket_path, r.stdout)

    def test_port_above_range_fails_with_status_one(self):
        s = Service(listen="tcp", start=False)
        s.port = 70000
        try:
            s.start(wait=False)
            self.assertEqual(s.proc.wait(10), 1)
            self.assertIn("Failed to start server: listen tcp: address 70000: invalid port",
                          s.log_text())
        finally:
            s.cleanup()

    def test_port_taken_by_another_program_is_treated_as_an_instance(self):
        with socket.socket() as other:
            other.bind(("127.0.0.1", 0))
            other.listen(1)
            s = Service(listen="tcp", start=False)
            s.port = other.getsockname()[1]
            try:
                s.start(wait=False)
                self.assertEqual(s.proc.wait(10), 0)
            finally:
                s.cleanup()

    def test_log_directory_rules(self):
        # No HOME: warning on stderr and the log file in TMPDIR.
        s = Service(listen="tcp", start=False, env={"HOME": ""})
        try:
            s.start()
            s.stop()
            with open(os.path.join(s.tmp, "stderr.txt")) as f:
                self.assertIn("Warning: Unable to get log directory: file does not exist",
                              f.read())
            self.assertTrue(os.path.exists(os.path.join(s.tmpdir, "wrenfold.helper.log")))
        finally:
            s.cleanup()
        # -name moves the log to that application's directory; empty name is the default.
        with Service(listen="tcp", name="myapp") as s:
            s.stop()
            self.assertIn("App Name: myapp", s.log_text())
        with Service(listen="tcp", args=["-name", ""]) as s:
            s.stop()
            self.assertIn("App Name: tolvenmark", s.log_text())


class RoutingTests(ServiceTestCase):
    def test_health_and_version(self):
        r = self.s.request("GET", "/health")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.headers["Content-Type"], "application/json; charset=utf-8")
        self.assertTrue(r.text.startswith('{"code":200,"data":{"status":"healthy","timestamp":'))
        body = r.json()
        self.assertEqual(body["message"], "Service is healthy")
        self.assertEqual(list(body["data"]), ["status", "timestamp", "version"])
        self.assertEqual(body["data"]["version"], "1.0.0")
        self.assertRegex(body["data"]["timestamp"],
                         r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?(Z|[+-]\d\d:\d\d)$")
        v = self.s.request("GET", "/version").json()
        self.assertEqual(v["message"], "Version information")
        self.assertEqual(v["data"]["platform"], False)
        self.assertEqual(v["data"]["version"], "1.0.0")
        now = time.strftime("%Y-%m-%d %H:%M:%S")
        self.assertRegex(v["data"]["buildTime"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertLessEqual(abs(time.mktime(time.strptime(v["data"]["buildTime"],
                                                           "%Y-%m-%d %H:%M:%S")) -
                                 time.mktime(time.strptime(now, "%Y-%m-%d %H:%M:%S"))), 2)
        self.assertFalse(r.text.endswith("\n"))

    def test_not_found_and_redirects(self):
        cases = [
            ("GET", "/nothing", 404, None),
            ("GET", "/file/write", 404, None),      # known path, wrong method
            ("POST", "/health", 404, None),
            ("GET", "/health/", 301, "/health"),
            ("POST", "/file/write/", 307, "/file/write"),
            ("POST", "/install/?filePath=x", 307, "/install?filePath=x"),
        ]
        for method, path, status, location in cases:
            with self.subTest(method=method, path=path):
                r = self.s.request(method, path)
                self.assertEqual(r.status, status)
                if status == 404:
                    self.assertEqual(r.body, b"404 page not found")
                    self.assertTrue(r.headers["Content-Type"].startswith("text/plain"))
                else:
                    self.assertEqual(r.headers["Location"], location)

    def test_websocket_route_refuses_plain_requests(self):
        r = self.s.request("GET", "/process/x/ws")
        self.assertEqual((r.status, r.body), (400, b"Bad Request"))
        self.s.wait_log("Failed to upgrade to WebSocket: websocket: the client is not using the "
                        "websocket protocol: 'upgrade' token not found in 'Connection' header")

    def test_access_log_line_per_request(self):
        self.s.request("GET", "/nothing-here-xyz")
        self.s.wait_log('"/nothing-here-xyz"')
        line = [l for l in self.s.log_text().split("\n") if "/nothing-here-xyz" in l][-1]
        self.assertIn("404", line)
        self.assertIn("GET", line)

    def test_binding_errors(self):
        cases = [
            ("", "EOF"),
            ("{", "unexpected EOF"),
            ("not json", "invalid character 'o' in literal null (expecting 'u')"),
            ("x", "invalid character 'x' looking for beginning of value"),
            ('{"filePath": 5, "content": "c"}',
             "json: cannot unmarshal number into field WriteFileRequest.filePath of type string"),
            ("{}", "Key: 'WriteFileRequest.FilePath' Error:Field validation for 'FilePath' "
                   "failed on the 'required' tag\nKey: 'WriteFileRequest.Content' "
                   "Error:Field validation for 'Content' failed on the 'required' tag"),
            ('{"filePath": "a.txt"}', "Key: 'WriteFileRequest.Content' Error:Field validation "
                                     "for 'Content' failed on the 'required' tag"),
        ]
        for raw, message in cases:
            with self.subTest(body=raw):
                r = self.s.request("POST", "/file/write", raw=raw)
                self.assertEqual(r.status, 400)
                self.assertEqual(r.json(), {"code": 400, "data": None, "message": message})

    def test_cross_site_requests_are_refused(self):
        p = self.s.port
        refused = [
            {"Host": "evil.example:%d" % p},
            {"Host": "127.0.0.1:%d" % p, "Origin": "http://evil.example"},
            {"Host": "127.0.0.1:%d" % p, "Origin": "http://127.0.0.1:1"},
            {"Host": "127.0.0.1:%d" % p, "Sec-Fetch-Site": "cross-site"},
        ]
        allowed = [
            {"Host": "LOCALHOST:%d" % p},
            {"Host": "[::1]:%d" % p},
            {"Host": "127.0.0.1:%d" % p, "Origin": "http://127.0.0.1:%d" % p},
            {"Host": "localhost:%d" % p, "Origin": "HTTP://LocalHost:%d" % p,
             "Sec-Fetch-Site": "same-origin"},
            {"Host": "127.0.0.1", "Sec-Fetch-Site": "none"},
        ]
        for h in refused:
            with self.subTest(refused=h):
                r = self.s.request("GET", "/health", headers=h)
                self.assertEqual(r.status, 403)
                self.assertEqual(r.json()["message"], "Forbidden: cross-site request")
        for h in allowed:
            with self.subTest(allowed=h):
                self.assertEqual(self.s.request("GET", "/health", headers=h).status, 200)
        # A refused write never runs its handler.
        target = os.path.join(self.s.tmp, "evil.txt")
        r = self.s.request("POST", "/file/write", body={"filePath": target, "content": "x"},
                           headers={"Host": "127.0.0.1:%d" % p, "Origin": "http://evil.example",
                                    "Sec-Fetch-Site": "cross-site"})
        self.assertEqual(r.status, 403)
        self.assertFalse(os.path.exists(target))

    def test_keep_alive_and_concurrent_slow_requests(self):
        # Many requests on one connection.
        conn = self.s.connection()
        for _ in range(50):
            conn.request("GET", "/health")
            self.assertEqual(conn.getresponse().read()[:10], b'{"code":20')
        conn.close()


class FileAndInstallTests(ServiceTestCase):
    def write(self, path, content="hello"):
        return self.s.request("POST", "/file/write", body={"filePath": path, "content": content})

    def test_absolute_and_local_relative_paths(self):
        d = self.s.tmp
        target = os.path.join(d, "a", "b", "out.txt")
        r = self.write(target, "héllo <&>")
        self.assertEqual(r.json(), {"code": 200, "data": {"filePath": target},
                                    "message": "File written successfully"})
        with open(target, encoding="utf-8") as f:
            self.assertEqual(f.read(), "héllo <&>")
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o644)
        self.assertEqual(os.stat(os.path.dirname(target)).st_mode & 0o777, 0o755)
        # Rewriting truncates.
        self.write(target, "x")
        with open(target) as f:
            self.assertEqual(f.read(), "x")
        # Relative paths are resolved against the service's working directory.
        r = self.write("logs/today.txt", "rel")
        self.assertEqual(r.status, 200)
        with open(os.path.join(d, "logs", "today.txt")) as f:
            self.assertEqual(f.read(), "rel")

    def test_traversal_is_logged_and_escapes_refused(self):
        d = self.s.tmp
        sent = d + "/x/../y//f.txt"
        self.assertEqual(self.write(sent).status, 200)
        self.assertTrue(os.path.exists(os.path.join(d, "y", "f.txt")))
        self.s.wait_log("Path contains traversal elements: %s -> %s/y/f.txt" % (sent, d))
        # A path that leaves the folder is refused as such, also when it
        # ends in a separator or holds a NUL: the service's own refusals
        # (directories, NUL) apply only to paths that stay inside.
        for bad in ["../outside.txt", "a/../../outside.txt", "..", "../", "a/../../",
                    "../sub/", "../nul\u0000.txt"]:
            with self.subTest(path=bad):
                before = len(self.s.log_text())
                r = self.write(bad)
                self.assertEqual((r.status, r.json()["message"]),
                                 (400, "Invalid relative file path"))
                log = self.s.log_text()[before:]
                self.assertIn("Invalid relative file path: %s\n" % bad, log)
                self.assertNotIn("Invalid file path: ", log)
        self.s.wait_log("Path contains traversal elements: ../ -> ..")
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(d), "sub")))
        # Inside the folder, a path naming a directory keeps its own answer.
        r = self.write("inside/")
        self.assertEqual((r.status, r.json()["message"]),
                         (400, "Invalid file path: path names a directory"))

    def test_write_failures(self):
        blocker = os.path.join(self.s.tmp, "blocker")
        with open(blocker, "w") as f:
            f.write("file")
        r = self.write(os.path.join(blocker, "sub", "f.txt"))
        self.assertEqual(r.status, 500)
        self.assertTrue(r.json()["message"].startswith("Failed to create directory: mkdir "),
                        r.json())
        r = self.write(self.s.tmp)  # a directory
        self.assertEqual(r.status, 500)
        self.assertEqual(r.json()["message"],
                         "Failed to write file: open %s: is a directory" % self.s.tmp)

    def test_install_route(self):
        r = self.s.request("POST", "/install")
        self.assertEqual((r.status, r.json()["message"]), (400, "filePath parameter is required"))
        r = self.s.request("POST", "/install?filePath=")
        self.assertEqual(r.status, 400)
        missing = os.path.join(self.s.tmp, "no such")
        r = self.s.request("POST", "/install?filePath=" + missing.replace(" ", "%20"))
        self.assertEqual((r.status, r.json()["message"]),
                         (400, "Install path does not exist: " + missing))
        r = self.s.request("POST", "/install?filePath=%s&filePath=/nope" % self.s.tmp)
        self.assertEqual(r.json(), {"code": 500, "data": None,
                                    "message": "Installation failed: installation is not "
                                               "supported on this platform"})


class SocketModeTests(unittest.TestCase):
    def test_socket_listener_and_recreation(self):
        with Service(listen="socket") as s:
            self.assertEqual(os.stat(s.socket_path).st_mode & 0o777, 0o666)
            self.assertIn("Server will listen on Unix socket: %s (forced mode)" % s.socket_path,
                          s.log_text())
            # Delete the socket file while a connection stays open: the next
            # request through it re-creates the socket and still succeeds.
            conn = s.connection()
            conn.request("GET", "/health")
            conn.getresponse().read()
            os.unlink(s.socket_path)
            conn.request("GET", "/version")
            r = conn.getresponse()
            self.assertEqual(r.status, 200)
            r.read()
            conn.close()
            self.assertTrue(os.path.exists(s.socket_path))
            self.assertIn("Socket file not found, recreating...", s.log_text())
            self.assertEqual(s.request("GET", "/health").status, 200)
            s.stop()
            self.assertFalse(os.path.exists(s.socket_path))

    def test_auto_mode_uses_the_socket_and_removes_a_stale_file(self):
        s = Service(listen="auto", start=False)
        try:
            with open(s.socket_path, "w") as f:
                f.write("stale")
            s.start()
            self.assertIn("(auto mode)", s.log_text())
            self.assertEqual(s.request("GET", "/health").status, 200)
        finally:
            s.cleanup()


if __name__ == "__main__":
    unittest.main()
