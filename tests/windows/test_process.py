"""Process supervision of wrenfold-helper.exe under Wine: a cmd child's lines
streamed over WebSocket with the exit last, arguments reaching a child as the
Windows runtime parses them (and a batch file as cmd reads them, never as a
command), and stops and ends that take the child's whole tree (its Job
object) along, checked in the process list."""

import json
import os
import random
import shutil
import socket
import tempfile
import time
import unittest

import wine

WebSocketClient = wine.e2e_harness().WebSocketClient


def ws_connect(svc, path):
    sock = socket.create_connection(("127.0.0.1", svc.port), timeout=30)
    return WebSocketClient(sock, path, "127.0.0.1:%d" % svc.port, {})


def messages_until_exit(ws, limit=1000):
    msgs = []
    for _ in range(limit):
        msgs.append(ws.recv_json(timeout=60))
        if msgs[-1]["type"] == "exit":
            return msgs
    raise AssertionError("no exit message in %d messages" % limit)


def processes_with(count):
    """PIDs of the Wine processes running `ping -n <count>`. Wine shows the
    Windows argument vector as the Linux one; argv[0] is the path or the
    bare name as the parent gave it."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().decode("utf-8", "replace").split("\0")
        except OSError:
            continue
        name = argv[0].replace("\\", "/").rsplit("/", 1)[-1].lower()
        if name in ("ping", "ping.exe") and argv[1:3] == ["-n", count]:
            found.append(int(pid))
    return found


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


class ProcessTest(wine.SharedServiceTest):
    def start(self, name, command, args):
        r = self.svc.request("POST", "/process/start", {"name": name, "command": command, "args": args})
        self.assertEqual(r.status, 200, r)
        self.assertEqual(r.json()["data"], {"processId": name})

    def test_cmd_lines_stream_over_websocket_with_exit_last(self):
        ws = ws_connect(self.svc, "/process/lines/ws")
        self.addCleanup(ws.close)
        self.start("lines", "cmd", ["/c", "echo one& echo two& echo three>&2& exit 3"])
        msgs = messages_until_exit(ws)
        exit_msg = msgs[-1]
        self.assertEqual((exit_msg["exitCode"], exit_msg["error"], exit_msg["data"]), (3, "exit status 3", ""))
        # Every line arrives before the exit, each stream in order; the
        # carriage return of cmd's line ends is dropped.
        self.assertEqual([(m["type"], m["data"], m["exitCode"]) for m in msgs if m["type"] == "data"],
                         [("data", "one", None), ("data", "two", None)])
        self.assertEqual([m["data"] for m in msgs if m["type"] == "error"], ["three"])
        self.assertEqual({m["processId"] for m in msgs}, {"lines"})
        r = self.svc.request("GET", "/process/lines")
        self.assertEqual(r.status, 404)
        self.assertEqual(r.json()["message"], "Process not found: process 'lines' not found")

    def test_arguments_reach_the_child_as_given(self):
        args = ["", "a b", "\\\"", "end\\\\", '-x="1 2"', "\\", " ", "c:\\dir\\ x\\", "\u00e9t\u00e9 \u4e2d"]
        ws = ws_connect(self.svc, "/process/args/ws")
        self.addCleanup(ws.close)
        self.start("args", wine.windows_path(wine.RECORD_ARGS_EXE), args)
        msgs = messages_until_exit(ws)
        self.assertEqual(msgs[-1]["exitCode"], 0)
        got = [json.loads(m["data"][len("arg "):]) for m in msgs if m["type"] == "data"]
        self.assertEqual(got, args)

    def test_missing_command_is_refused_with_the_search_text(self):
        r = self.svc.request("POST", "/process/start", {"name": "nope", "command": "no-such-tool-xyz"})
        self.assertEqual((r.status, r.json()["message"]),
                         (500, "Failed to start process: invalid process config: command not found: no-such-tool-xyz"))
        r = self.svc.request("POST", "/process/start", {"name": "nope", "command": "C:\\no\\such.exe"})
        self.assertEqual(r.json()["message"],
                         "Failed to start process: invalid process config: command file not found: C:\\no\\such.exe")

    def test_batch_file_arguments_never_become_commands(self):
        folder = tempfile.mkdtemp(prefix="wf-bat-")
        self.addCleanup(shutil.rmtree, folder, True)
        # Echoes each argument within quotes, where cmd leaves & and > alone.
        with open(os.path.join(folder, "show.bat"), "w", newline="\r\n") as f:
            f.write('@echo off\necho arg1="%~1"\necho arg2="%~2"\n')
        bat = wine.windows_path(os.path.join(folder, "show.bat"))
        pwned = os.path.join(folder, "pwned.txt")
        inject = "&echo.>" + wine.windows_path(pwned)
        # The path as given and the name the PATHEXT search completes.
        for i, command in enumerate([bat, bat[:-len(".bat")]]):
            with self.subTest(command=command):
                name = "bat%d" % i
                ws = ws_connect(self.svc, "/process/%s/ws" % name)
                self.addCleanup(ws.close)
                self.start(name, command, [inject, "plain words"])
                msgs = messages_until_exit(ws)
                self.assertEqual(msgs[-1]["exitCode"], 0, msgs)
                self.assertEqual([m["data"] for m in msgs if m["type"] == "data"],
                                 ['arg1="%s"' % inject, 'arg2="plain words"'])
                self.assertFalse(os.path.exists(pwned), "an argument ran as a command")
        refused = [
            ('x" & echo.>%s & "' % wine.windows_path(pwned),
             "a batch file cannot be given a double quote: it would end cmd's quoting"),
            ("%COMSPEC%", "a batch file cannot be given a percent sign: cmd expands it even within quotes"),
            ("a\r\necho.>" + wine.windows_path(pwned),
             "a batch file cannot be given a line break: cmd would end the command there"),
        ]
        for arg, why in refused:
            with self.subTest(arg=arg):
                r = self.svc.request("POST", "/process/start", {"name": "refused", "command": bat, "args": ["ok", arg]})
                self.assertEqual((r.status, r.json()["message"]), (400, "Failed to start process: invalid process config: "
                                 "argument cannot be passed safely: argument 2: " + why))
                self.assertEqual(self.svc.request("GET", "/process/refused").status, 404)
        self.assertFalse(os.path.exists(pwned), "an argument ran as a command")

    def test_what_a_child_leaves_running_ends_with_it(self):
        # cmd starts a ping in the background, waits on a short one in the
        # foreground, then ends: the background ping, still in cmd's job,
        # goes with it instead of with the next start.
        marker = str(random.randint(5000, 5999))
        ws = ws_connect(self.svc, "/process/orphan/ws")
        self.addCleanup(ws.close)
        self.start("orphan", "cmd", ["/c", "start /b ping -n %s 127.0.0.1 >nul & ping -n 6 127.0.0.1 >nul" % marker])
        wait_for(lambda: processes_with(marker), 30, "the background ping")
        msgs = messages_until_exit(ws)
        self.assertEqual(msgs[-1]["exitCode"], 0, msgs)
        wait_for(lambda: not processes_with(marker), 5, "the ping left behind to end")
        self.assertEqual(self.svc.request("GET", "/process/orphan").status, 404)

    def tree(self, name):
        """Starts cmd with two pings: one started in the background (a
        grandchild cmd no longer waits for) and one in the foreground."""
        marker = str(random.randint(4000, 4999))
        bg, fg = marker + "1", marker + "2"
        self.start(name, "cmd", ["/c", "start /b ping -n %s 127.0.0.1 >nul & ping -n %s 127.0.0.1 >nul" % (bg, fg)])
        wait_for(lambda: processes_with(bg) and processes_with(fg), 60, "both pings")
        return bg, fg

    def test_graceful_stop_ends_the_whole_tree(self):
        ws = ws_connect(self.svc, "/process/tree/ws")
        self.addCleanup(ws.close)
        pings = self.tree("tree")
        info = self.svc.request("GET", "/process/tree").json()["data"]
        self.assertEqual((info["status"], info["command"]), ("running", "cmd"))
        r = self.svc.request("POST", "/process/stop", {"processId": "tree", "force": False})
        self.assertEqual((r.status, r.json()["message"]), (200, "Process stopped successfully"))
        # The job ended every member before the stop answered; Wine's Linux
        # processes may take a moment longer to leave the process list.
        wait_for(lambda: not any(map(processes_with, pings)), 5, "the stopped tree to leave the process list")
        msgs = messages_until_exit(ws)
        self.assertEqual((msgs[-1]["exitCode"], msgs[-1]["error"]), (1, "exit status 1"))
        self.assertEqual(self.svc.request("GET", "/process/tree").status, 404)

    def test_forced_stop_and_service_shutdown_end_the_tree(self):
        pings = self.tree("forced")
        r = self.svc.request("POST", "/process/stop", {"processId": "forced"})
        self.assertEqual(r.status, 200)
        wait_for(lambda: not any(map(processes_with, pings)), 10, "the forced tree to end")

        # Ctrl+C to a service of its own: cleanup ends what still runs.
        with wine.WineService() as other:
            saved, self.svc = self.svc, other
            try:
                pings = self.tree("left")
            finally:
                self.svc = saved
            self.assertEqual(other.stop(), 0)
            wait_for(lambda: not any(map(processes_with, pings)), 10, "the tree to end with the service")


if __name__ == "__main__":
    unittest.main()
