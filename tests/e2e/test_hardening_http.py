"""The HTTP layer against other local users and careless clients.

Callers under another uid are refused on both listeners; a listen address
held by another user, live or a leftover file, is not taken for our own
running instance nor deleted; a stop signal does not wait for clients that
never finish their request.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

from harness import Service, free_port

NOBODY = 65534
SETPRIV = shutil.which("setpriv")
AS_NOBODY = [SETPRIV or "setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
REFUSED = "Forbidden: caller is not the service's user"

# Runs as the other user: one GET over TCP ("tcp", port) or a Unix socket
# ("unix", path); prints the status and body as JSON.
CLIENT = r"""
import http.client, json, socket, sys
kind, where = sys.argv[1], sys.argv[2]
class Unix(http.client.HTTPConnection):
    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect(where)
conn = (http.client.HTTPConnection("127.0.0.1", int(where), timeout=10) if kind == "tcp"
        else Unix("localhost", timeout=10))
conn.request("GET", "/health")
r = conn.getresponse()
print(json.dumps({"status": r.status, "body": r.read().decode()}))
"""

# Runs as the other user: listens at ("tcp", port) or ("unix", path), says
# "ready", and accepts until killed.
SQUATTER = r"""
import socket, sys
kind, where = sys.argv[1], sys.argv[2]
if kind == "tcp":
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", int(where)))
else:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(where)
s.listen(16)
print("ready", flush=True)
held = []
while True:
    held.append(s.accept()[0])
"""


def other_user_possible():
    return os.geteuid() == 0 and SETPRIV is not None


def open_for_other_users(*dirs, mode=0o755):
    for d in dirs:
        os.chmod(d, mode)


@unittest.skipUnless(other_user_possible(), "needs root and setpriv to act as another user")
class OtherUserTest(unittest.TestCase):
    def run_client(self, kind, where):
        out = subprocess.run(AS_NOBODY + [sys.executable, "-c", CLIENT, kind, str(where)],
                             capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        self.assertEqual(out.returncode, 0, out.stderr)
        return json.loads(out.stdout)

    def test_callers_of_another_uid_are_refused_on_both_listeners(self):
        for listen in ("tcp", "socket"):
            with self.subTest(listen=listen), Service(listen=listen) as svc:
                open_for_other_users(svc.tmp, svc.tmpdir)
                kind, where = ("tcp", svc.port) if listen == "tcp" else ("unix", svc.socket_path)
                answer = self.run_client(kind, where)
                self.assertEqual(answer["status"], 403)
                self.assertEqual(json.loads(answer["body"]),
                                 {"code": 403, "data": None, "message": REFUSED})
                svc.wait_log("caller is not the service's user")
                log = svc.log_text()
                self.assertEqual(log.count("caller is not the service's user"), 1, log)
                self.assertIn("uid %d" % NOBODY, log)
                # Our own uid (root here) is still served.
                self.assertEqual(svc.request("GET", "/health").status, 200)

    def start_squatter(self, kind, where):
        sq = subprocess.Popen(AS_NOBODY + [sys.executable, "-c", SQUATTER, kind, str(where)],
                              stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (sq.kill(), sq.wait(), sq.stdout.close()))
        self.assertEqual(sq.stdout.readline().strip(), "ready")
        return sq

    def test_address_held_by_another_user_is_not_our_instance(self):
        for listen in ("tcp", "socket"):
            with self.subTest(listen=listen):
                svc = Service(listen=listen, start=False)
                self.addCleanup(svc.cleanup)
                open_for_other_users(svc.tmp)
                open_for_other_users(svc.tmpdir, mode=0o777)
                if listen == "tcp":
                    self.start_squatter("tcp", svc.port)
                else:
                    self.start_squatter("unix", svc.socket_path)
                svc.start(wait=False)
                self.assertEqual(svc.proc.wait(30), 1, svc.output())
                log = svc.log_text()
                self.assertIn("Another user holds the listen address", log)
                self.assertIn("is held by uid %d" % NOBODY, log)
                self.assertNotIn("Another instance is already running", log)


@unittest.skipUnless(os.geteuid() == 0, "needs root to leave a file owned by another user")
class StaleSocketPathTest(unittest.TestCase):
    """A leftover file or symlink at the socket path that another user owns is
    not ours to delete: the service refuses to start, as for a live listener
    of that user, and leaves it in place."""

    def test_stale_path_owned_by_another_user_is_refused_and_left(self):
        for kind in ("file", "symlink", "dangling symlink"):
            with self.subTest(kind=kind):
                svc = Service(listen="socket", start=False)
                self.addCleanup(svc.cleanup)
                path = svc.socket_path
                if kind == "file":
                    with open(path, "w") as f:
                        f.write("stale")
                    os.chown(path, NOBODY, NOBODY)
                else:
                    target = os.path.join(svc.tmp, "target")
                    if kind == "symlink":
                        with open(target, "w") as f:
                            f.write("not the service's")
                    os.symlink(target, path)
                    os.lchown(path, NOBODY, NOBODY)
                svc.start(wait=False)
                self.assertEqual(svc.proc.wait(30), 1, svc.output())
                log = svc.log_text()
                self.assertIn("Another user holds the listen address: unix socket %s is held by uid %d"
                              % (path, NOBODY), log)
                self.assertNotIn("Server started successfully", log)
                self.assertEqual(os.lstat(path).st_uid, NOBODY)
                if kind == "symlink":
                    with open(target) as f:
                        self.assertEqual(f.read(), "not the service's")


class ShutdownTest(unittest.TestCase):
    def test_stop_does_not_wait_for_half_sent_requests(self):
        with Service(listen="tcp") as svc:
            clients = []
            for partial in (b"", b"GET /health HTTP/1.1\r\nHo",
                            b"PUT /store/set HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{"):
                c = socket.create_connection(("127.0.0.1", svc.port), timeout=10)
                c.sendall(partial)
                clients.append(c)
            self.addCleanup(lambda: [c.close() for c in clients])
            time.sleep(0.2)
            self.assertEqual(svc.stop(signal.SIGTERM), 0, svc.output())
            log = svc.log_text()
            self.assertNotIn("context deadline exceeded", log)
            self.assertIn("Server shutdown completed", log)
            for c in clients:
                self.assertEqual(c.recv(100), b"")


if __name__ == "__main__":
    unittest.main()
