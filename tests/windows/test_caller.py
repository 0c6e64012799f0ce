"""Who may call the Windows build: only Windows processes of the service's
own user (or LocalSystem) whose token is not restricted. Under Wine a Linux
process holds no Windows process's socket, so a plain Linux client is
refused; the relay in the service's prefix (how every other test reaches the
service) is served, so its token's integrity level and AppContainer flag read
as unrestricted; a process of another prefix, which the service's Wine cannot
see, is refused. Connections whose owner is still looked up hold up no other
caller. The single-instance probe asks the same question of whoever holds
the listen address."""

import os
import re
import socket
import subprocess
import time
import unittest
import uuid

import wine

FORBIDDEN = b'{"code":403,"data":null,"message":"Forbidden: caller is not the service\'s user"}'
# A second Windows installation: its processes are not the service's user's.
OTHER_PREFIX = os.path.join(wine.BUILD_DIR, "wineprefix-other")


def other_prefix_env():
    env = wine.wine_env()
    env["WINEPREFIX"] = OTHER_PREFIX
    if not os.path.exists(os.path.join(OTHER_PREFIX, "system.reg")):
        subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300, check=True)
        subprocess.run(["wineserver", "-w"], env=env, timeout=300, check=False)
    return env


def exchange(port, data, timeout=30):
    """Sends `data` on one connection and reads until the service closes it."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return out
            out += chunk


def body_of(answer):
    return answer.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in answer else answer


class CallerCheckTest(wine.SharedServiceTest):
    def refusals(self):
        return [l for l in self.svc.output().splitlines()
                if "caller is not the service's user" in l and "Refused request from" in l]

    def wait_refusals(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and len(self.refusals()) < count:
            time.sleep(0.1)
        return self.refusals()

    def test_linux_clients_are_refused_once_per_connection(self):
        before = len(self.refusals())
        upgrade = (b"GET /process/x/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                   b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   b"Sec-WebSocket-Version: 13\r\n\r\n")
        store = (b'PUT /store/set HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n'
                 b'Content-Length: 31\r\n\r\n{"key":"caller","value":"evil"}')
        # Two requests on one connection: one answer, then the service closes,
        # and one log line for the connection.
        pipelined = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * 2
        for name, data in [("health", pipelined), ("websocket upgrade", upgrade), ("store write", store)]:
            with self.subTest(name):
                answer = exchange(self.svc.service_port, data)
                self.assertTrue(answer.startswith(b"HTTP/1.1 403 "), answer[:200])
                self.assertEqual(body_of(answer), FORBIDDEN)
                self.assertEqual(answer.count(b"HTTP/1.1 "), 1, answer)
        lines = self.wait_refusals(before + 3)[before:]
        self.assertEqual(len(lines), 3, lines)
        # Who it was: no Windows process holds a Linux client's end.
        for line in lines:
            self.assertRegex(line, r"Refused request from peer user: no process of this machine holds "
                                   r"127\.0\.0\.1:\d+: (GET|PUT) /")
        # Nothing of the refused write reached the store.
        r = self.svc.request("POST", "/store/get", {"key": "caller"})
        self.assertNotIn(b"evil", r.body)

    def test_relay_in_the_service_prefix_is_served(self):
        # self.svc.port is the relay: a Windows process of the same user.
        r = self.svc.request("GET", "/health")
        self.assertEqual(r.status, 200, r)
        answer = exchange(self.svc.port, b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer[:200])

    def test_process_of_another_prefix_is_refused(self):
        before = len(self.refusals())
        env = other_prefix_env()
        with wine.Relay(self.svc.service_port, env=env) as foreign:
            answer = exchange(foreign.port, b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        # That prefix's wine server leaves with its last process.
        subprocess.run(["wineserver", "-w"], env=env, timeout=60, check=False)
        self.assertTrue(answer.startswith(b"HTTP/1.1 403 "), answer[:200])
        self.assertEqual(body_of(answer), FORBIDDEN)
        lines = self.wait_refusals(before + 1)[before:]
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(re.search(r"Refused request from peer user: no process of this machine holds "
                                  r"127\.0\.0\.1:\d+: GET /health", lines[0]), lines[0])

    def test_idle_linux_connections_hold_up_no_caller(self):
        # Each of these shows no owner under Wine, so each is looked at three
        # times before its refusal; the lookups run together off the I/O
        # threads, and a caller through the relay is answered meanwhile,
        # within the harness's usual request timeout. (Looked up one by one
        # on the accepting thread, 200 of them held it for minutes.)
        idle = []
        try:
            for _ in range(200):
                idle.append(socket.create_connection(("127.0.0.1", self.svc.service_port), timeout=30))
            r = self.svc.request("GET", "/health", timeout=30)
            self.assertEqual(r.status, 200, r)
            # The idle ones are still refused once they ask.
            idle[0].sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            answer = b""
            while not answer.endswith(FORBIDDEN):
                chunk = idle[0].recv(65536)
                if not chunk:
                    break
                answer += chunk
            self.assertTrue(answer.startswith(b"HTTP/1.1 403 "), answer[:200])
        finally:
            for s in idle:
                s.close()


class ListenAddressOwnerTest(unittest.TestCase):
    """Whose the listener at the service's address is decides whether a
    second start is a quiet no-op (our own instance, exit 0) or refused as a
    squatter (exit 1). Wine shows no owner for a listening socket, so
    under Wine every listener is refused, a running instance of ours too."""

    def assert_refused(self, port):
        code, out, _ = wine.run(["-port", str(port), "-name", "wf-probe-" + uuid.uuid4().hex[:8]])
        self.assertEqual(code, 1, out)
        self.assertIn("Another user holds the listen address: tcp address 127.0.0.1:%d is held by an "
                      "unknown user: peer user: no process of this machine holds 127.0.0.1:%d"
                      % (port, port), out)
        self.assertNotIn("Another instance is already running", out)

    def test_a_linux_listener_is_a_squatter(self):
        with socket.socket() as squatter:
            squatter.bind(("127.0.0.1", 0))
            squatter.listen(8)
            self.assert_refused(squatter.getsockname()[1])

    # Our own running instance: test_windows.ServiceTest.test_second_instance_is_refused_under_wine.


if __name__ == "__main__":
    unittest.main()
