"""wrenfold-helper.exe as a Windows program: its application manifest and
version resource, read back from the built .exe with mingw's windres and
compared with what the running service answers on /version; and the log
file's rotation by size, which on Windows closes the file, renames it with
MoveFileExW and opens it anew."""

import os
import re
import subprocess
import unittest
import xml.etree.ElementTree as ET

import wine

WINDRES = "x86_64-w64-mingw32-windres"
WIN10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def resources_as_rc(exe):
    """The .exe's resources as windres decompiles them into rc text."""
    r = subprocess.run([WINDRES, "-i", exe, "-O", "rc"], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError("windres could not read %s: %s" % (exe, r.stderr))
    return r.stdout


def manifest_from_rc(rc):
    """The RT_MANIFEST resource's text: windres writes it as one quoted
    string per line ("" for a quote, \\n for a line end)."""
    m = re.search(r"^1 24 /\* RT_MANIFEST \*/\nBEGIN\n(.*?)^END", rc, re.S | re.M)
    if not m:
        raise AssertionError("no manifest resource 1 in:\n" + rc[:2000])
    parts = re.findall(r'^\s*"(.*)"\s*$', m.group(1), re.M)
    return "".join(parts).replace('""', '"').replace("\\n", "\n")


class ResourceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rc = resources_as_rc(wine.EXE)

    def test_manifest_runs_as_invoker_on_windows_10_and_11_with_long_paths(self):
        root = ET.fromstring(manifest_from_rc(self.rc))
        ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
              "compat": "urn:schemas-microsoft-com:compatibility.v1",
              "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
        levels = root.findall("v3:trustInfo/v3:security/v3:requestedPrivileges/"
                              "v3:requestedExecutionLevel", ns)
        self.assertEqual([(l.get("level"), l.get("uiAccess")) for l in levels], [("asInvoker", "false")])
        oses = [o.get("Id") for o in root.findall("compat:compatibility/compat:application/"
                                                  "compat:supportedOS", ns)]
        self.assertEqual(oses, [WIN10_AND_11])
        long_paths = root.findall("v3:application/v3:windowsSettings/ws2016:longPathAware", ns)
        self.assertEqual([e.text for e in long_paths], ["true"])

    def test_version_resource_matches_what_the_service_answers(self):
        with wine.WineService() as svc:
            version = svc.request("GET", "/version").json()["data"]["version"]
        quad = ", ".join(version.split(".") + ["0"])
        self.assertRegex(self.rc, r"\n FILEVERSION %s\n PRODUCTVERSION %s\n" % (quad, quad))
        self.assertIn(" FILETYPE 0x1\n", self.rc)  # VFT_APP
        values = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', self.rc))
        self.assertEqual(values.get("FileVersion"), version)
        self.assertEqual(values.get("ProductVersion"), version)
        self.assertEqual(values.get("ProductName"), "Wrenfold Helper")
        self.assertEqual(values.get("FileDescription"), "Wrenfold helper service")
        self.assertEqual(values.get("OriginalFilename"), "wrenfold-helper.exe")
        self.assertIn('VALUE "Translation", 0x409, 1200', self.rc)


class LogRotationTest(unittest.TestCase):
    def test_log_rotates_by_size_with_every_line_once_in_order(self):
        # About 2.4 MB of access log through a 1 MB limit, one old file kept.
        with wine.WineService(args=["-log-size-mb", "1", "-log-keep", "1"]) as svc:
            pad = "p" * 6000
            for i in range(400):
                svc.request("GET", "/rot-%04d-%s" % (i, pad))
            svc.log()  # every line written
            live_path = wine.drive_c_path(svc.log_path_windows())
            with open(live_path, encoding="utf-8") as f:
                live = f.read()
            with open(live_path + ".1", encoding="utf-8") as f:
                old = f.read()
            self.assertFalse(os.path.exists(live_path + ".2"))
            self.assertLessEqual(len(old.encode()), 1 << 20)
            seen = [int(m) for m in re.findall(r'"/rot-(\d{4})-p+"', old + live)]
            self.assertGreater(seen[0], 0, "nothing was rotated out")
            self.assertEqual(seen, list(range(seen[0], 400)))
            self.assertNotIn("Log rotation failed", old + live)


if __name__ == "__main__":
    unittest.main()
