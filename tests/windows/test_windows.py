"""End-to-end tests of wrenfold-helper.exe under Wine: the command line, the
spine (health, version, log file), /file/write with Windows paths and the
store across a restart."""

import os
import shutil
import unittest
import uuid

import wine


class CommandLineTest(unittest.TestCase):
    def test_help_and_listen_modes(self):
        code, out, _ = wine.run(["-help", "-listen", "bogus"])
        self.assertEqual(code, 0)
        lines = out.split("\n")
        self.assertEqual(lines[0], "Wrenfold Helper Service")
        self.assertTrue(lines[1].startswith("Usage: ") and lines[1].endswith("wrenfold-helper.exe [options]"), lines[1])
        self.assertIn("  auto    - Use platform default (TCP on Windows, Unix socket on Linux/macOS)", lines)
        self.assertNotIn("\r", out)

        # (args, exit status, a line expected on stdout)
        cases = [
            (["-listen", "socket"], 1, "Error: Unix socket mode is not supported on Windows"),
            (["-listen", "socket", "-install", "C:\\src"], 1,
             "Error: Unix socket mode is not supported on Windows"),
            (["-listen", "TCP"], 1, "Error: Invalid listen mode 'TCP'. Valid options: auto, tcp, socket"),
            (["-install", "C:\\src"], 1, "Installation failed: Windows implementation not yet available"),
        ]
        for args, want_code, want_line in cases:
            with self.subTest(args=args):
                code, out, _ = wine.run(args)
                self.assertEqual(code, want_code, out)
                self.assertIn(want_line, out.split("\n"))
        code, out, _ = wine.run(["-install", "C:\\src"])
        self.assertEqual(out, "Starting installation from source directory: C:\\src\n"
                              "Target platform: windows/amd64\n"
                              "Installation failed: Windows implementation not yet available\n")

    def test_undefined_flag_exits_2(self):
        code, _, err = wine.run(["-nosuchflag"])
        self.assertEqual(code, 2)
        self.assertIn("nosuchflag", err)


class ServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.svc = wine.WineService().start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.cleanup()

    def write(self, path, content="hello"):
        return self.svc.request("POST", "/file/write", {"filePath": path, "content": content})

    def test_health_version_and_log_file(self):
        r = self.svc.request("GET", "/health")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.json()["data"]["status"], "healthy")
        v = self.svc.request("GET", "/version").json()
        self.assertEqual(v["message"], "Version information")
        self.assertIs(v["data"]["platform"], True)
        self.assertEqual(v["data"]["version"], "1.0.0")

        # The log file is under APPDATA (the prefix's user profile), named by -name.
        log = self.svc.log_path_windows()
        self.assertRegex(log, r"^C:\\users\\[^\\]+\\AppData\\Roaming\\%s\\logs\\wrenfold\.helper\.log$"
                         % self.svc.name)
        with open(wine.drive_c_path(log), encoding="utf-8") as f:
            text = f.read()
        self.assertIn("Log file initialized at: " + log, text)
        self.assertIn("Platform: windows/amd64", text)
        self.assertIn("Server will listen on TCP: 127.0.0.1:%d (auto mode)" % self.svc.service_port, text)
        self.assertNotIn("\r", text)

    def test_second_instance_is_refused_under_wine(self):
        # Only a listener of our own user is our instance; Wine shows no
        # owner for it, so a second start is refused as for a squatter
        # (test_caller.ListenAddressOwnerTest) rather than the quiet exit 0
        # it is on Windows.
        code, out, _ = wine.run(["-port", str(self.svc.service_port), "-name", self.svc.name])
        self.assertEqual(code, 1, out)
        self.assertIn("Another user holds the listen address: tcp address 127.0.0.1:%d is held by an "
                      "unknown user: " % self.svc.service_port, out)

    def test_file_write_windows_paths(self):
        root = "C:\\wf-e2e-" + uuid.uuid4().hex[:8]
        self.addCleanup(shutil.rmtree, wine.drive_c_path(root + "\\"), True)
        # Absolute paths with either separator and non-ASCII names; parents are created.
        for path, content in [(root + "\\dir\\ünï 文件.txt", "héllo 世界"),
                              (root.replace("\\", "/") + "/sub/../other/b.txt", "two")]:
            with self.subTest(path=path):
                r = self.write(path, content)
                self.assertEqual((r.status, r.json()["data"]), (200, {"filePath": path}), r)
        with open(wine.drive_c_path(root + "\\dir\\ünï 文件.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "héllo 世界")
        with open(wine.drive_c_path(root + "\\other\\b.txt")) as f:
            self.assertEqual(f.read(), "two")
        # Rewriting truncates.
        self.assertEqual(self.write(root + "\\other\\b.txt", "x").status, 200)
        with open(wine.drive_c_path(root + "\\other\\b.txt")) as f:
            self.assertEqual(f.read(), "x")

        # A local relative path lands in the service's working directory.
        self.assertEqual(self.write("rel\\r.txt", "rel").status, 200)
        with open(os.path.join(self.svc.cwd, "rel", "r.txt")) as f:
            self.assertEqual(f.read(), "rel")

        # The long-path form of a drive path, past the 260-character limit of
        # the plain form, with the plain form's cleaning.
        long_dir = root + "\\" + "\\".join(["d" * 60] * 5)
        long_path = "\\\\?\\" + long_dir + "\\sub\\..\\long.txt"
        self.assertGreater(len(long_path), 300)
        r = self.write(long_path, "long")
        self.assertEqual((r.status, r.json()["data"]), (200, {"filePath": long_path}), r)
        with open(wine.drive_c_path(long_dir + "\\long.txt")) as f:
            self.assertEqual(f.read(), "long")

        refusals = [
            ("..\\escape.txt", "Invalid relative file path"),
            ("a\\..\\..\\escape.txt", "Invalid relative file path"),
            ("..\\", "Invalid relative file path"),  # leaves the folder before naming one
            ("a\\..\\..\\sub\\", "Invalid relative file path"),
            ("\\rooted.txt", "Invalid relative file path"),
            ("C:drive-relative.txt", "Invalid relative file path"),
            ("file.txt:stream", "Invalid relative file path"),
            ("dir\\CON", "Invalid relative file path"),
            ("nul.txt", "Invalid relative file path"),
            ("Com1.log", "Invalid relative file path"),
            ("CONOUT$", "Invalid relative file path"),
            (root + "\\NUL", "Invalid file path: device paths are not writable"),
            ("\\\\.\\PhysicalDrive0", "Invalid relative file path"),
            ("\\\\?\\" + root + "\\NUL", "Invalid file path: device paths are not writable"),
            ("\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x.txt",
             "Invalid file path: device paths are not writable"),
            ("\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\\x.txt",
             "Invalid file path: device paths are not writable"),
            ("//?/" + root.replace("\\", "/") + "/x.txt",
             "Invalid file path: device paths are not writable"),
            (root + "\\dir\\", "Invalid file path: path names a directory"),
        ]
        for path, message in refusals:
            with self.subTest(path=path):
                r = self.write(path)
                self.assertEqual((r.status, r.json()["message"]), (400, message))
        self.assertFalse(os.path.exists(os.path.join(self.svc.cwd, "nul.txt")))

        r = self.svc.request("POST", "/file/write", {"filePath": root + "\\x.txt"})
        self.assertEqual(r.status, 400)
        self.assertEqual(r.json()["message"], "Key: 'WriteFileRequest.Content' Error:Field validation "
                                              "for 'Content' failed on the 'required' tag")

    def test_file_write_refuses_colons_after_the_drive(self):
        # Windows opens the device for a reserved name with a colon ("COM1:" is
        # the serial port), and a colon after a file name writes an alternate
        # data stream that Explorer does not show. Neither reaches the disk.
        root = "C:\\wf-e2e-" + uuid.uuid4().hex[:8]
        self.addCleanup(shutil.rmtree, wine.drive_c_path(root + "\\"), True)
        refusals = [
            (root + "\\NUL:.txt", "Invalid file path: device paths are not writable"),
            (root + "\\COM1:", "Invalid file path: device paths are not writable"),
            (root + "\\AUX:", "Invalid file path: device paths are not writable"),
            (root + "\\CON:", "Invalid file path: device paths are not writable"),
            (root + "\\conout$:", "Invalid file path: device paths are not writable"),
            ("\\\\?\\" + root + "\\nul:x", "Invalid file path: device paths are not writable"),
            ("NUL:.txt", "Invalid relative file path"),
            (root + "\\a.txt:evil", "Invalid file path: alternate data streams are not writable"),
            (root + "\\a.txt::$DATA", "Invalid file path: alternate data streams are not writable"),
            (root.replace("\\", "/") + "/dir:x/a.txt",
             "Invalid file path: alternate data streams are not writable"),
            ("\\\\?\\" + root + "\\a.txt:evil",
             "Invalid file path: alternate data streams are not writable"),
        ]
        for path, message in refusals:
            with self.subTest(path=path):
                r = self.write(path)
                self.assertEqual((r.status, r.json()["message"]), (400, message))
        # Refused before anything was made: not even the parent folder.
        self.assertFalse(os.path.exists(wine.drive_c_path(root + "\\")))
        # The file itself is written as ever.
        r = self.write(root + "\\a.txt", "plain")
        self.assertEqual(r.status, 200, r)
        with open(wine.drive_c_path(root + "\\a.txt")) as f:
            self.assertEqual(f.read(), "plain")

    def test_install_route(self):
        r = self.svc.request("POST", "/install?filePath=C:%5Cwindows")
        self.assertEqual((r.status, r.json()["message"]),
                         (500, "Installation failed: Windows implementation not yet available"))
        r = self.svc.request("POST", "/install?filePath=C:%5Cno-such-dir")
        self.assertEqual((r.status, r.json()["message"]), (400, "Install path does not exist: C:\\no-such-dir"))


class StoreTest(unittest.TestCase):
    def test_data_survives_a_restart(self):
        data_dir = "C:\\wf-store-" + uuid.uuid4().hex[:8] + "\\dätä"
        self.addCleanup(shutil.rmtree, wine.drive_c_path(data_dir.rsplit("\\", 1)[0] + "\\"), True)
        svc = wine.WineService()
        self.addCleanup(svc.cleanup)
        svc.start()
        r = svc.request("POST", "/store/init", {"dataDir": data_dir})
        self.assertEqual(r.status, 200, r)
        self.assertEqual(svc.request("PUT", "/store/set", {"key": "doc.a", "value": {"n": 1, "s": "中"}}).status, 200)
        self.assertEqual(svc.request("PUT", "/store/set", {"key": "doc.list", "value": [4]}).status, 200)
        self.assertEqual(svc.request("POST", "/store/array/push", {"key": "doc.list", "value": 5}).status, 200)
        self.assertEqual(svc.request("POST", "/store/get", {"key": "doc"}).json()["data"],
                         {"a": {"n": 1, "s": "中"}, "list": [4, 5]})
        self.assertEqual(svc.stop(), 0)
        self.assertTrue(os.path.exists(wine.drive_c_path(data_dir + "\\wrenfold_store.db")))
        out = svc.output()
        for line in ("Received signal: interrupt, shutting down...", "Closing store manager...",
                     "Wrenfold Helper Service stopped"):
            self.assertIn(line, out)

        svc.start()
        self.assertEqual(svc.request("POST", "/store/get", {"key": "doc"}).status, 503)
        self.assertEqual(svc.request("POST", "/store/init", {"dataDir": data_dir}).status, 200)
        r = svc.request("POST", "/store/get", {"key": "doc.a.s"})
        self.assertEqual((r.status, r.json()["data"]), (200, "中"))


if __name__ == "__main__":
    unittest.main()
