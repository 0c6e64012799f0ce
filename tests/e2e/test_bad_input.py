"""Bad input to the file and store routes gets a clear 4xx and changes nothing."""

import os
import shutil
import socket
import stat
import subprocess
import tempfile
import threading
import unittest

from harness import ServiceTestCase


class FileWriteInputTests(ServiceTestCase):
    def write(self, path, content="x", timeout=30):
        r = self.s.request("POST", "/file/write", body={"filePath": path, "content": content},
                           timeout=timeout)
        return r.status, r.json()["message"]

    def test_deep_paths_are_created_iteratively_and_overlong_ones_refused(self):
        # 2,000 components fit in PATH_MAX; a recursive mkdir -p copied the
        # path per level, and 10,000 components overflowed its stack.
        base = os.path.join(self.s.tmp, "deep")
        # Python's rmtree recurses per level too deep for this tree.
        self.addCleanup(subprocess.run, ["rm", "-rf", base], check=False)
        deep = base + "/a" * 2000 + "/f.txt"
        self.assertLess(len(deep), 4096)
        self.assertEqual(self.write(deep, "deep"), (200, "File written successfully"))
        with open(deep) as f:
            self.assertEqual(f.read(), "deep")
        for components in (2100, 10000):
            with self.subTest(components=components):
                path = os.path.join(self.s.tmp, "over") + "/a" * components
                status, message = self.write(path)
                self.assertEqual(status, 400)
                self.assertEqual(message, "Invalid file path: path is longer than 4095 bytes")
        self.assertFalse(os.path.exists(os.path.join(self.s.tmp, "over")))
        self.assertEqual(self.s.request("GET", "/health").status, 200)

    def test_nul_and_trailing_separator_are_refused(self):
        d = self.s.tmp
        cases = [
            (os.path.join(d, "nul\u0000.txt"), "Invalid file path: path contains a NUL character",
             os.path.join(d, "nul")),
            (os.path.join(d, "dir") + "/", "Invalid file path: path names a directory",
             os.path.join(d, "dir")),
        ]
        for path, message, must_not_exist in cases:
            with self.subTest(path=path):
                self.assertEqual(self.write(path), (400, message))
                self.assertFalse(os.path.exists(must_not_exist))

    def test_special_files_and_system_directories_are_refused_without_blocking(self):
        d = tempfile.mkdtemp(prefix="wf-special-")
        self.addCleanup(shutil.rmtree, d, True)
        fifo = os.path.join(d, "fifo")
        os.mkfifo(fifo)
        sock_path = os.path.join(d, "sock")
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(sock_path)
        self.addCleanup(sock.close)
        link = os.path.join(d, "to-dev")
        os.symlink("/dev", link)
        not_regular = "Invalid file path: target is not a regular file"
        system = "Invalid file path: system directories /proc, /sys and /dev are not writable"
        cases = [
            (fifo, not_regular),
            (sock_path, not_regular),
            ("/dev/null", system),
            ("/proc/self/comm", system),
            ("/sys/kernel/notes-copy", system),
            ("/dev/wf-new-dir/file", system),
            (link + "/wf-via-link/file", system),
        ]
        for path, message in cases:
            with self.subTest(path=path):
                # A FIFO without a reader used to hold the worker forever.
                self.assertEqual(self.write(path, timeout=10), (400, message))
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertFalse(os.path.exists("/dev/wf-new-dir"))
        self.assertFalse(os.path.exists("/dev/wf-via-link"))

    def test_fifo_with_a_reader_gets_nothing(self):
        d = tempfile.mkdtemp(prefix="wf-fifo-")
        self.addCleanup(shutil.rmtree, d, True)
        fifo = os.path.join(d, "fifo")
        os.mkfifo(fifo)
        fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, fd)
        status, _ = self.write(fifo, "secret", timeout=10)
        self.assertEqual(status, 400)
        self.assertEqual(os.read(fd, 100), b"")


class StoreInputTests(ServiceTestCase):
    init_store = True

    def call(self, method, path, body):
        r = self.s.request(method, path, body=body)
        return r.status, r.json()["message"], r.json()["data"]

    def test_root_path_must_keep_the_document_an_object(self):
        self.assertEqual(self.call("PUT", "/store/set", {"key": "d.x", "value": 1})[0], 200)
        for value in (5, "s", [1], None, True):
            with self.subTest(value=value):
                self.assertEqual(self.call("PUT", "/store/set", {"key": "d.$", "value": value}),
                                 (400, "value must be a JSON object when setting a document",
                                  None))
        self.assertEqual(self.call("POST", "/store/get", {"key": "d"}),
                         (200, "Value retrieved successfully", {"x": 1}))
        self.assertEqual(self.call("PUT", "/store/set", {"key": "d.$", "value": {"y": 2}})[0], 200)
        self.assertEqual(self.call("POST", "/store/get", {"key": "d"})[2], {"y": 2})

    def test_nul_in_a_key_is_refused_everywhere(self):
        self.assertEqual(self.call("PUT", "/store/set", {"key": "n.a", "value": 1})[0], 200)
        routes = [("PUT", "/store/set", {"value": 2}), ("POST", "/store/get", {}),
                  ("POST", "/store/delete", {}), ("POST", "/store/array/push", {"value": 1}),
                  ("POST", "/store/array/pop", {}), ("POST", "/store/array/insert", {"value": 1}),
                  ("POST", "/store/array/remove", {})]
        for key in ("n\u0000x.a", "n.a\u0000b", "n\u0000"):
            for method, path, extra in routes:
                with self.subTest(key=key, path=path):
                    body = dict(extra, key=key)
                    self.assertEqual(self.call(method, path, body),
                                     (400, "key cannot contain a NUL character", None))
        self.assertEqual(self.call("POST", "/store/get", {"key": "n"})[2], {"a": 1})


if __name__ == "__main__":
    unittest.main()
