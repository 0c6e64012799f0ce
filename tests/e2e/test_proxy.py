"""System proxy and kill by name through the built binary.

The proxy settings are written with GIO's keyfile backend into a temporary
XDG_CONFIG_HOME and read back with `gsettings` under the same environment,
so the machine's own desktop settings are never touched."""

import os
import shutil
import subprocess
import tempfile
import unittest
import uuid

from harness import Service

SCHEMA = "org.gnome.system.proxy"


class ProxySettingsTests(unittest.TestCase):
    def service(self, **env):
        svc = Service(listen="tcp", start=False)
        self.addCleanup(svc.cleanup)
        svc.env.update({"GSETTINGS_BACKEND": "keyfile",
                        "XDG_CONFIG_HOME": os.path.join(svc.tmp, "config")})
        for key, value in env.items():
            if value is None:
                svc.env.pop(key, None)
            else:
                svc.env[key] = value
        svc.start()
        return svc

    def gsettings(self, svc, schema, key):
        r = subprocess.run(["gsettings", "get", schema, key], env=svc.env, capture_output=True,
                           text=True, timeout=30, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip()

    def ok(self, svc, method, path, body, message):
        r = svc.request(method, path, body)
        self.assertEqual((r.status, r.json()), (200, {"code": 200, "data": None,
                                                       "message": message}))

    def test_pac_then_global_then_off_keeps_the_other_values(self):
        svc = self.service()
        self.ok(svc, "POST", "/pac", {"url": "HTTP://127.0.0.1:7890/proxy.pac"},
                "PAC proxy has been set for all services")
        self.assertEqual(self.gsettings(svc, SCHEMA, "mode"), "'auto'")
        self.assertEqual(self.gsettings(svc, SCHEMA, "autoconfig-url"),
                         "'HTTP://127.0.0.1:7890/proxy.pac'")

        self.ok(svc, "POST", "/global?from=test",
                {"host": "127.0.0.1", "port": "7890",
                 "bypass": "localhost 10.0.0.0/8 192.168.1.1 *.lan <local>"},
                "Global proxy has been set for all services")
        for sub in ("http", "https", "ftp"):
            self.assertEqual(self.gsettings(svc, SCHEMA + "." + sub, "host"), "'127.0.0.1'")
            self.assertEqual(self.gsettings(svc, SCHEMA + "." + sub, "port"), "7890")
        self.assertEqual(self.gsettings(svc, SCHEMA, "ignore-hosts"),
                         "['localhost', '127.0.0.0/8', '::1', '*.lan']")
        self.assertEqual(self.gsettings(svc, SCHEMA, "mode"), "'manual'")

        self.ok(svc, "GET", "/off", None, "Proxy has been turned off")
        self.assertEqual(self.gsettings(svc, SCHEMA, "mode"), "'none'")
        self.assertEqual(self.gsettings(svc, SCHEMA + ".http", "host"), "'127.0.0.1'")
        self.assertEqual(self.gsettings(svc, SCHEMA, "autoconfig-url"),
                         "'HTTP://127.0.0.1:7890/proxy.pac'")

        # Off with nothing set succeeds too, and PAC after off switches back.
        self.ok(svc, "GET", "/off", None, "Proxy has been turned off")
        self.ok(svc, "POST", "/pac", {"url": "https://example.com/p.pac"},
                "PAC proxy has been set for all services")
        self.assertEqual(self.gsettings(svc, SCHEMA, "mode"), "'auto'")
        self.assertEqual(self.gsettings(svc, SCHEMA + ".https", "port"), "7890")

        log = svc.log_text()
        for line in ["Received PAC proxy request with URL: /pac",
                     "Received PAC URL: HTTP://127.0.0.1:7890/proxy.pac",
                     "Setting PAC proxy to: HTTP://127.0.0.1:7890/proxy.pac",
                     "Received global proxy request with URL: /global?from=test",
                     "Received global proxy settings: {127.0.0.1 7890 localhost 10.0.0.0/8 "
                     "192.168.1.1 *.lan <local>}",
                     "Setting global proxy to 127.0.0.1:7890 with bypass: localhost 10.0.0.0/8 "
                     "192.168.1.1 *.lan <local>",
                     "Successfully set global proxy for all services",
                     "Received request to turn off proxy"]:
            self.assertIn(line, log)
        # The manager and the handler both log the last line of /off.
        self.assertEqual(log.count("Successfully turned off proxy\n"), 4)

    def test_refusals_and_values_that_cannot_be_stored(self):
        svc = self.service()
        cases = [
            ("POST", "/pac", {"url": ""}, 400, "url must use http or https protocol"),
            ("POST", "/pac", {"url": "http://a/p.pac?x=1&y=2"}, 400,
             "url contains illegal characters"),
            ("POST", "/pac", {"url": "ftp://a/p.pac"}, 400, "url must use http or https protocol"),
            ("POST", "/pac", {"url": "http://a b/"}, 400,
             'parse "http://a b/": invalid character " " in host name'),
            ("POST", "/pac", "{", 400, "unexpected EOF"),
            ("POST", "/global", {}, 400, "port must be numeric"),
            ("POST", "/global", {"host": "h", "port": 7890}, 400,
             "json: cannot unmarshal number into field Global.port of type string"),
            ("POST", "/global", {"host": "h;x", "port": "1"}, 400,
             "host contains illegal characters"),
            ("POST", "/global", {"host": "h", "port": "1", "bypass": "a.com;b.com"}, 400,
             "bypass domain contains illegal characters"),
            ("POST", "/global", {"host": "h", "port": "99999"}, 500,
             "Failed to set global proxy: system proxy settings: port 99999 is out of range "
             "0..65535"),
            ("POST", "/global", {"host": "h\u0000x", "port": "80"}, 500,
             "Failed to set global proxy: invalid argument"),
            ("POST", "/kill", {}, 400, "process name cannot be empty"),
            ("POST", "/kill", {"processName": "a|b"}, 400,
             "process name contains illegal characters"),
            ("POST", "/kill", "x", 400, "invalid character 'x' looking for beginning of value"),
        ]
        for method, path, body, status, message in cases:
            with self.subTest(path=path, body=body):
                if isinstance(body, str):
                    r = svc.request(method, path, raw=body)
                else:
                    r = svc.request(method, path, body)
                self.assertEqual((r.status, r.json()),
                                 (status, {"code": status, "data": None, "message": message}))
        r = svc.request("GET", "/pac")
        self.assertEqual((r.status, r.text), (404, "404 page not found"))
        # Nothing was stored by the refused requests.
        self.assertEqual(self.gsettings(svc, SCHEMA, "mode"), "'none'")
        self.assertEqual(self.gsettings(svc, SCHEMA + ".http", "host"), "''")

    def test_missing_schema_and_missing_session_bus_answer_500(self):
        empty = tempfile.mkdtemp(prefix="wf-e2e-empty-")
        self.addCleanup(shutil.rmtree, empty, True)
        no_schema = self.service(XDG_DATA_DIRS=empty, XDG_DATA_HOME=empty,
                                 GSETTINGS_SCHEMA_DIR=None)
        cause = ('settings schema "org.gnome.system.proxy" is not installed '
                 '(gsettings-desktop-schemas)')
        r = no_schema.request("POST", "/pac", {"url": "http://h/p.pac"})
        self.assertEqual((r.status, r.json()["message"]),
                         (500, "Failed to set PAC proxy: failed to set PAC proxy: "
                               "system proxy settings: " + cause))
        r = no_schema.request("GET", "/off")
        self.assertEqual((r.status, r.json()["message"]),
                         (500, "Failed to turn off proxy: failed to turn off proxy: "
                               "system proxy settings: " + cause))
        self.assertIn("Failed to set PAC proxy: system proxy settings: " + cause,
                      no_schema.log_text())

        no_bus = self.service(GSETTINGS_BACKEND=None, DBUS_SESSION_BUS_ADDRESS=None,
                              XDG_RUNTIME_DIR=empty)
        r = no_bus.request("POST", "/global", {"host": "h", "port": "80"})
        self.assertEqual(r.status, 500)
        self.assertEqual(r.json()["message"],
                         "Failed to set global proxy: system proxy settings: no session bus to "
                         "reach the desktop settings (DBUS_SESSION_BUS_ADDRESS is not set and "
                         "there is no $XDG_RUNTIME_DIR/bus) and GSETTINGS_BACKEND is not set")
        # The service keeps serving after each failure.
        self.assertEqual(no_bus.request("GET", "/health").status, 200)


class KillTests(unittest.TestCase):
    def setUp(self):
        self.svc = Service(listen="tcp")
        self.addCleanup(self.svc.cleanup)
        self.tag = "wfkill" + uuid.uuid4().hex[:10]
        self.children = []
        self.addCleanup(self.reap)

    def reap(self):
        for p in self.children:
            if p.poll() is None:
                p.kill()
            p.wait()

    def start(self, name):
        exe = os.path.join(self.svc.tmp, name)
        shutil.copy("/bin/sleep", exe)
        p = subprocess.Popen([exe, "60"], stdin=subprocess.DEVNULL)
        self.children.append(p)
        return p

    def test_kills_matches_by_part_of_the_name_in_another_case(self):
        a = self.start(self.tag + "-Target")
        b = self.start("x" + self.tag + "-target-2")
        other = self.start(self.tag + "-other")
        name = (self.tag + "-TARGET").upper()
        r = self.svc.request("POST", "/kill", {"processName": name})
        self.assertEqual(r.json(), {"code": 200, "data": None,
                                    "message": "Process has been killed successfully"})
        self.assertEqual(a.wait(10), -9)
        self.assertEqual(b.wait(10), -9)
        self.assertIsNone(other.poll())
        log = self.svc.log_text()
        for line in ["Received request to kill process", "Received process name: " + name,
                     "Killing process: " + name, "Killing processes with name: " + name,
                     "Successfully killed 2 processes with name: " + name,
                     "Successfully killed process: " + name]:
            self.assertIn(line, log)

    def test_a_name_that_matches_nothing_succeeds(self):
        name = self.tag + "-nothing"
        r = self.svc.request("POST", "/kill", {"processName": name})
        self.assertEqual((r.status, r.json()["message"]),
                         (200, "Process has been killed successfully"))
        self.assertIn("No processes found with name: " + name, self.svc.log_text())
        self.assertEqual(self.svc.request("GET", "/health").status, 200)


if __name__ == "__main__":
    unittest.main()
