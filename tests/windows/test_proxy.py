"""The system proxy routes of wrenfold-helper.exe through Wine's real WinINet,
and kill by name through a recording stand-in of PowerShell.

Wine 8 stores the per-connection options in the prefix's registry and
accepts INTERNET_OPTION_SETTINGS_CHANGED, but refuses
INTERNET_OPTION_PROXY_SETTINGS_CHANGED: so every route takes the refused
notification path (500, the options already written left in place). The
tests check that answer and the registry values; they put the prefix's
Internet Settings back as they were."""

import os
import shutil
import subprocess
import tempfile
import unittest

import wine

SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
VALUES = ("ProxyEnable", "ProxyServer", "ProxyOverride", "AutoConfigURL")
REFUSED = "InternetSetOption(ProxySettingsChanged): "


def reg(*args):
    p = subprocess.run(["wine", "reg"] + list(args), env=wine.wine_env(), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def read_settings():
    """{name: (type, data)} of the Internet Settings values the routes write."""
    code, out = reg("query", SETTINGS)
    values = {}
    for line in out.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[0] in VALUES:
            values[parts[0]] = (parts[1], parts[2] if len(parts) == 3 else "")
    return values


class ProxyTest(wine.SharedServiceTest):
    @classmethod
    def setUpClass(cls):
        cls.saved = read_settings()
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        now = read_settings()
        for name in VALUES:
            if name in cls.saved:
                kind, data = cls.saved[name]
                reg("add", SETTINGS, "/v", name, "/t", kind, "/d", data, "/f")
            elif name in now:
                reg("delete", SETTINGS, "/v", name, "/f")

    def refused(self, method, path, body, prefix):
        r = self.svc.request(method, path, body)
        self.assertEqual(r.status, 500, r)
        message = r.json()["message"]
        self.assertTrue(message.startswith(prefix + REFUSED), message)
        # Wine's reason: ERROR_INTERNET_INVALID_OPTION, which has no text.
        self.assertEqual(message, prefix + REFUSED + "Win32 error 12009")
        self.assertIsNone(r.json()["data"])

    def test_global_pac_off_write_the_options_before_the_refused_notice(self):
        # Wine stores the flags (as ProxyEnable) and the proxy server; it
        # keeps the bypass list and the PAC URL nowhere a test can read, so
        # those values are covered by the option lists' unit tests.
        global_body = {"host": "127.0.0.1", "port": "7890",
                       "bypass": "localhost 10.0.0.0/8 192.168.1.1 *.lan localhost"}
        self.refused("POST", "/global", global_body, "Failed to set global proxy: InternetSetOption failed: ")
        s = read_settings()
        self.assertEqual(s["ProxyEnable"], ("REG_DWORD", "0x1"))
        self.assertEqual(s["ProxyServer"], ("REG_SZ", "127.0.0.1:7890"))

        self.refused("POST", "/pac", {"url": "http://127.0.0.1:7890/proxy.pac?x=1"},
                     "Failed to set PAC proxy: failed to set PAC proxy: ")
        s = read_settings()
        self.assertEqual(s["ProxyEnable"], ("REG_DWORD", "0x0"))  # flags 5: no fixed proxy
        self.assertEqual(s["ProxyServer"], ("REG_SZ", "127.0.0.1:7890"))  # kept, inactive

        self.refused("POST", "/global", dict(global_body, port="8080"),
                     "Failed to set global proxy: InternetSetOption failed: ")
        self.assertEqual(read_settings()["ProxyEnable"], ("REG_DWORD", "0x1"))
        self.refused("GET", "/off", None, "Failed to turn off proxy: failed to turn off proxy: ")
        s = read_settings()
        self.assertEqual(s["ProxyEnable"], ("REG_DWORD", "0x0"))
        # Only the flags are written: the server stays stored.
        self.assertEqual(s["ProxyServer"], ("REG_SZ", "127.0.0.1:8080"))

        log = self.svc.log()
        self.assertIn("Setting global proxy to 127.0.0.1:7890 with bypass: localhost 10.0.0.0/8", log)
        self.assertIn("Failed to set PAC proxy: " + REFUSED, log)
        self.assertIn("Failed to turn off proxy: " + REFUSED, log)

    def test_checks_refuse_before_winINet(self):
        r = self.svc.request("POST", "/global", {"host": "h", "port": "abc", "bypass": ""})
        self.assertEqual((r.status, r.json()["message"]), (400, "port must be numeric"))
        r = self.svc.request("POST", "/pac", {"url": "ftp://x/p.pac"})
        self.assertEqual((r.status, r.json()["message"]), (400, "url must use http or https protocol"))


class KillTest(unittest.TestCase):
    """Wine's own powershell.exe is a stub that does nothing, so a recording
    stand-in named powershell.exe is put first in PATH (WINEPATH)."""

    def service(self, **env):
        tools = tempfile.mkdtemp(prefix="wf-wine-tools-")
        self.addCleanup(shutil.rmtree, tools, True)
        shutil.copy(wine.RECORD_ARGS_EXE, os.path.join(tools, "powershell.exe"))
        env["WINEPATH"] = wine.windows_path(tools)
        svc = wine.WineService(env=env)
        self.addCleanup(svc.cleanup)
        return svc.start()

    def test_the_name_reaches_powershell_only_as_data(self):
        record = tempfile.NamedTemporaryFile(prefix="wf-record-", delete=False)
        record.close()
        self.addCleanup(os.unlink, record.name)
        svc = self.service(RECORD_FILE=wine.windows_path(record.name))
        # Wildcards alone would match every process: refused before PowerShell.
        for only_wildcards in ("*", "?", "*?*"):
            r = svc.request("POST", "/kill", {"processName": only_wildcards})
            self.assertEqual((r.status, r.json()["message"]),
                             (400, "process name cannot be only wildcards"))
        name = "note pad*?%PATH%!x ^ ~"
        for _ in range(2):
            r = svc.request("POST", "/kill", {"processName": name})
            self.assertEqual((r.status, r.json()["message"]), (200, "Process has been killed successfully"))
        with open(record.name, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 6, lines)
        # Twice the same two arguments: -Command and a script that does not
        # depend on the name; then the name, unchanged, in the environment.
        self.assertEqual(lines[:3], lines[3:])
        self.assertEqual(lines[0], 'arg "-Command"')
        self.assertIn("$env:WRENFOLD_KILL_NAME", lines[1])
        self.assertNotIn("note", lines[1])
        self.assertEqual(lines[2], 'name "note pad*?%PATH%!x ^ ~"')
        self.assertIn("PowerShell availability check: true", svc.log())
        self.assertIn("Successfully killed processes with name: %s using PowerShell" % name, svc.log())

    def test_powershell_failure_carries_status_and_output(self):
        svc = self.service(RECORD_EXIT="5")
        r = svc.request("POST", "/kill", {"processName": "ghost"})
        self.assertEqual(r.status, 500)
        message = r.json()["message"]
        self.assertTrue(message.startswith("Failed to kill process: failed to kill processes with "
                                           'PowerShell: exit status 5, output: arg "-Command"\n'), message)
        self.assertTrue(message.endswith('\nname "ghost"\n'), message)


class WithoutWinInetTest(unittest.TestCase):
    """On a machine without wininet.dll the service still starts, and each
    proxy route answers 500 in the envelope with the loader's reason (the
    library is loaded when first needed, not imported)."""

    def test_proxy_routes_answer_500_with_the_reason(self):
        reason = "InternetSetOption(PerConnectionOption): load wininet.dll: Module not found."
        cases = [
            ("POST", "/global", {"host": "127.0.0.1", "port": "7890", "bypass": ""},
             "Failed to set global proxy: InternetSetOption failed: "),
            ("POST", "/pac", {"url": "http://127.0.0.1:7890/proxy.pac"},
             "Failed to set PAC proxy: failed to set PAC proxy: "),
            ("GET", "/off", None, "Failed to turn off proxy: failed to turn off proxy: "),
        ]
        with wine.WineService(disabled_dlls=["wininet"]) as svc:
            for method, path, body, prefix in cases:
                with self.subTest(path=path):
                    r = svc.request(method, path, body)
                    self.assertEqual((r.status, r.json()),
                                     (500, {"code": 500, "data": None, "message": prefix + reason}))
            self.assertEqual(svc.request("GET", "/health").status, 200)

if __name__ == "__main__":
    unittest.main()
