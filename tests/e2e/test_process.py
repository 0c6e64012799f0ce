"""Child processes through the built binary: the /process routes, the
WebSocket stream of a child's events, and the cleanup at shutdown."""

import json
import os
import re
import signal
import struct
import time
import unittest

from harness import Service, WebSocketRefused

RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)$")
MESSAGE_KEYS = ["type", "processId", "data", "exitCode", "error", "timestamp"]
INFO_KEYS = ["id", "name", "command", "args", "pid", "status", "startTime", "endTime",
             "exitCode", "workingDir"]


def ordered(text):
    """The JSON object as a list of (key, value) pairs in wire order."""
    return json.loads(text, object_pairs_hook=list)


def shell(name, script):
    return {"name": name, "command": "sh", "args": ["-c", script]}


def pid_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


class ProcessTests(unittest.TestCase):
    def setUp(self):
        self.svc = Service(listen="tcp")
        self.clients = []

    def tearDown(self):
        for ws in self.clients:
            ws.shutdown()
        self.svc.cleanup()

    def subscribe(self, name, count=1):
        clients = [self.svc.ws_connect("/process/%s/ws" % name) for _ in range(count)]
        self.clients += clients
        line = ("WebSocket connection established for process: %s "
                "(process may not be running yet)" % name)
        deadline = time.time() + 10
        while self.svc.log_text().count(line) < count and time.time() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.svc.log_text().count(line), count)
        return clients

    def start(self, body):
        r = self.svc.request("POST", "/process/start", body)
        self.assertEqual(r.status, 200, r)
        self.assertEqual(r.json(), {"code": 200, "data": {"processId": body["name"]},
                                    "message": "Process started successfully"})

    def messages_until_exit(self, ws, limit=200000):
        out = []
        for _ in range(limit):
            text = ws.recv_text(timeout=30)
            out.append(text)
            if text.startswith('{"type":"exit"'):
                break
        return out

    def test_two_subscribers_before_start_then_exit_and_404(self):
        a, b = self.subscribe("p1", count=2)
        self.start(shell("p1", "echo hello; printf 'x\\377y\\n'; echo err >&2; exit 3"))
        for ws in (a, b):
            msgs = [ordered(t) for t in self.messages_until_exit(ws)]
            for m in msgs:
                self.assertEqual([k for k, _ in m], MESSAGE_KEYS)
                self.assertRegex(dict(m)["timestamp"], RFC3339)
            lines = [(dict(m)["type"], dict(m)["data"]) for m in msgs[:-1]]
            self.assertEqual([l for l in lines if l[0] == "data"],
                             [("data", "hello"), ("data", "x\ufffdy")])
            self.assertIn(("error", "err"), lines)
            self.assertEqual(len(lines), 3)
            for m in msgs[:-1]:
                self.assertIsNone(dict(m)["exitCode"])
                self.assertEqual(dict(m)["error"], "")
            exit_msg = dict(msgs[-1])
            self.assertEqual(exit_msg["type"], "exit")
            self.assertEqual(exit_msg["processId"], "p1")
            self.assertEqual(exit_msg["data"], "")
            self.assertEqual(exit_msg["exitCode"], 3)
            self.assertEqual(exit_msg["error"], "exit status 3")
        # The entry is gone once the exit message has been sent.
        r = self.svc.request("GET", "/process/p1")
        self.assertEqual(r.status, 404)
        self.assertEqual(r.json()["message"], "Process not found: process 'p1' not found")
        self.svc.wait_log("Process 'p1' (PID ")
        self.assertIn("exited with code 3 and removed from registry", self.svc.log_text())

    def test_clean_exit_has_code_zero_and_empty_error(self):
        (ws,) = self.subscribe("ok")
        self.start(shell("ok", "exit 0"))
        msgs = self.messages_until_exit(ws)
        self.assertEqual(len(msgs), 1)
        m = json.loads(msgs[0])
        self.assertEqual((m["exitCode"], m["error"]), (0, ""))

    def test_hundred_thousand_lines_in_order_with_exit_last(self):
        (ws,) = self.subscribe("seq")
        self.start({"name": "seq", "command": "seq", "args": ["1", "100000"]})
        msgs = self.messages_until_exit(ws, limit=100001)
        self.assertEqual(len(msgs), 100001)
        for i, text in enumerate(msgs[:-1]):
            m = json.loads(text)
            if m["data"] != str(i + 1) or m["type"] != "data":
                self.fail("message %d is %r" % (i, text))
        self.assertEqual(json.loads(msgs[-1])["exitCode"], 0)

    def test_origin_rule(self):
        with self.assertRaises(WebSocketRefused) as ctx:
            self.svc.ws_connect("/process/o/ws", headers={"Origin": "http://evil.example"})
        self.assertEqual(ctx.exception.status, 403)
        self.assertFalse(ctx.exception.body.startswith(b"{"), "plain text, no envelope")
        self.svc.wait_log("Failed to upgrade to WebSocket: ")
        # The same host and port as the Host header: accepted.
        ws = self.svc.ws_connect("/process/o/ws", headers={
            "Origin": "http://127.0.0.1:%d" % self.svc.port})
        ws.ping()
        ws.close()
        ws.shutdown()

    def test_info_list_duplicate_start_and_stops(self):
        r = self.svc.request("GET", "/process/list")
        self.assertEqual(r.body, b'{"code":200,"data":[],"message":"Process list retrieved successfully"}')
        (ws,) = self.subscribe("svc")
        body = shell("svc", "echo ready; exec sleep 30")
        self.start(body)
        self.assertEqual(json.loads(ws.recv_text())["data"], "ready")
        info = self.svc.request("GET", "/process/svc")
        self.assertEqual(info.status, 200)
        data = ordered(info.body)[1][1]
        self.assertEqual([k for k, _ in data], INFO_KEYS)
        data = dict(data)
        self.assertEqual((data["id"], data["name"], data["command"], data["status"]),
                         ("svc", "svc", "sh", "running"))
        self.assertEqual(data["args"], ["-c", "echo ready; exec sleep 30"])
        self.assertIsNone(data["endTime"])
        self.assertIsNone(data["exitCode"])
        self.assertRegex(data["startTime"], RFC3339)
        listed = self.svc.request("GET", "/process/list").json()["data"]
        self.assertEqual([p["pid"] for p in listed], [data["pid"]])

        # A second start of a running name adds a second broadcaster.
        self.start(body)
        self.svc.wait_log("Process 'svc' is already running, returning success")
        r = self.svc.request("POST", "/process/stop", {"processId": "svc", "force": False})
        self.assertEqual(r.json(), {"code": 200, "data": {"processId": "svc"},
                                    "message": "Process stopped successfully"})
        self.svc.wait_log("Successfully stopped process: svc (force: false)")
        first, second = json.loads(ws.recv_text()), json.loads(ws.recv_text())
        self.assertEqual(first, second)
        self.assertEqual((first["type"], first["exitCode"], first["error"]),
                         ("exit", -1, "signal: terminated"))
        self.assertFalse(pid_alive(data["pid"]))

        # Without force the default kills at once.
        self.start(body)
        self.assertEqual(json.loads(ws.recv_text())["data"], "ready")
        r = self.svc.request("POST", "/process/stop", {"processId": "svc"})
        self.assertEqual(r.status, 200)
        self.svc.wait_log("Successfully stopped process: svc (force: true)")
        self.assertEqual(json.loads(ws.recv_text())["error"], "signal: killed")

    def test_close_codes_logged_except_going_away(self):
        for name, code in (("c1000", 1000), ("c1001", 1001)):
            (ws,) = self.subscribe(name)
            ws.close(code)
            # The close is answered with a close frame bearing the same code.
            op, payload = ws.recv_frame(timeout=10)
            self.assertEqual((op, payload[:2]), (8, struct.pack(">H", code)))
            ws.shutdown()
            self.svc.wait_log("WebSocket connection closed for process: %s" % name)
        log = self.svc.log_text()
        self.assertIn("WebSocket error: websocket: close 1000 (normal)", log)
        self.assertNotIn("websocket: close 1001", log)

    def test_shutdown_ends_children_that_ignore_sigterm(self):
        (ws,) = self.subscribe("stubborn")
        self.start(shell("stubborn", "trap '' TERM; echo ready; sleep 60 & wait"))
        self.assertEqual(json.loads(ws.recv_text())["data"], "ready")
        pid = self.svc.request("GET", "/process/stubborn").json()["data"]["pid"]
        self.assertEqual(self.svc.stop(signal.SIGTERM), 0)
        log = self.svc.log_text()
        self.assertIn("Process 'stubborn' killed during cleanup", log)
        self.assertIn("Process manager cleanup completed successfully", log)
        self.assertFalse(pid_alive(pid))
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                os.killpg(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        else:
            self.fail("the child's process group outlived the service")


if __name__ == "__main__":
    unittest.main()
