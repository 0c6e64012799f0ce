"""The /store routes through the built binary: statuses, messages and log
lines, init races, durability across kill -9, and bad database files."""

import json
import os
import shutil
import tempfile
import threading
import unittest

from harness import Service, ServiceTestCase

STORE_ROUTES = [
    # method, path, entry line, parse-failure line prefix
    ("PUT", "/store/set", "Received request to set value", "Failed to parse set request: "),
    ("POST", "/store/get", "Received request to get value", "Failed to parse get request: "),
    ("POST", "/store/delete", "Received request to delete value",
     "Failed to parse delete request: "),
    ("POST", "/store/array/push", "Received request to push to array",
     "Failed to parse array push request: "),
    ("POST", "/store/array/pop", "Received request to pop from array",
     "Failed to parse array pop request: "),
    ("POST", "/store/array/insert", "Received request to insert into array",
     "Failed to parse array insert request: "),
    ("POST", "/store/array/remove", "Received request to remove from array",
     "Failed to parse array remove request: "),
]


def envelope(resp):
    body = resp.json()
    return resp.status, body["message"], body["data"]


class TempDirCase(unittest.TestCase):
    def make_dir(self):
        d = tempfile.mkdtemp(prefix="wf-store-e2e-")
        self.addCleanup(shutil.rmtree, d, True)
        return d


class BeforeInitTests(TempDirCase):
    def test_every_route_but_init_answers_503_before_reading_the_body(self):
        with Service(listen="tcp") as s:
            for method, path, entry, _ in STORE_ROUTES:
                for raw in ("{not json", "", '{"key":"a.b","value":1}'):
                    with self.subTest(path=path, body=raw):
                        r = s.request(method, path, raw=raw)
                        self.assertEqual(r.status, 503)
                        self.assertEqual(r.json(), {"code": 503, "data": None,
                                                    "message": "Store not initialized"})
                self.assertIn(entry, s.log_text())

    def test_init_with_empty_dir_uses_tmpdir_and_second_init_conflicts(self):
        with Service(listen="tcp") as s:
            r = s.request("POST", "/store/init", raw="{bad")
            self.assertEqual(r.status, 400)
            self.assertTrue(r.json()["message"].startswith("invalid character 'b'"), r)
            s.wait_log("Failed to parse init store request: invalid character 'b'")

            r = s.request("POST", "/store/init", body={"dataDir": ""})
            self.assertEqual(r.status, 200)
            self.assertEqual(r.text, '{"code":200,"data":{"dataDir":""},'
                                     '"message":"Store initialized successfully"}')
            self.assertTrue(os.path.exists(os.path.join(s.tmpdir, "wrenfold_store.db")))

            other = self.make_dir()
            r = s.request("POST", "/store/init", body={"dataDir": other})
            self.assertEqual(envelope(r), (409, "Store already initialized", None))
            self.assertFalse(os.path.exists(os.path.join(other, "wrenfold_store.db")))
            log = s.log_text()
            for line in ("Received request to initialize Store", "Successfully initialized Store",
                         "Store already initialized"):
                self.assertIn(line, log)

    def test_concurrent_inits_create_exactly_one_store(self):
        with Service(listen="tcp") as s:
            dirs = [self.make_dir() for _ in range(8)]
            statuses = [None] * len(dirs)
            barrier = threading.Barrier(len(dirs))

            def init(i):
                barrier.wait(10)
                statuses[i] = s.request("POST", "/store/init", body={"dataDir": dirs[i]}).status

            threads = [threading.Thread(target=init, args=(i,)) for i in range(len(dirs))]
            for t in threads:
                t.start()
            for t in threads:
                t.join(30)
            self.assertEqual(sorted(statuses), [200] + [409] * (len(dirs) - 1))
            created = [d for d in dirs if os.path.exists(os.path.join(d, "wrenfold_store.db"))]
            self.assertEqual(created, [dirs[statuses.index(200)]])

    def test_bad_data_directories(self):
        with Service(listen="tcp") as s:
            base = self.make_dir()
            corrupt = os.path.join(base, "corrupt")
            os.makedirs(corrupt)
            with open(os.path.join(corrupt, "wrenfold_store.db"), "wb") as f:
                f.write(b"definitely not an SQLite database file, " * 20)
            r = s.request("POST", "/store/init", body={"dataDir": corrupt})
            self.assertEqual(envelope(r), (500, "Failed to initialize store: failed to create "
                                                "table: file is not a database", None))
            s.wait_log("Failed to initialize store: failed to create table: file is not a database")

            blocker = os.path.join(base, "file")
            with open(blocker, "w") as f:
                f.write("x")
            r = s.request("POST", "/store/init", body={"dataDir": os.path.join(blocker, "sub")})
            self.assertEqual(envelope(r), (500, "Failed to initialize store: failed to create data "
                                                "directory: mkdir %s: not a directory" % blocker,
                                           None))

            # Failed inits leave the store absent; another directory works.
            self.assertEqual(s.request("POST", "/store/get", body={"key": "a"}).status, 503)
            good = os.path.join(base, "good", "nested")
            r = s.request("POST", "/store/init", body={"dataDir": good})
            self.assertEqual(envelope(r), (200, "Store initialized successfully", {"dataDir": good}))
            self.assertEqual(s.request("PUT", "/store/set", body={"key": "d.x", "value": 1}).status,
                             200)


class RouteTests(TempDirCase, ServiceTestCase):
    init_store = True

    def call(self, method, path, body=None, raw=None):
        return envelope(self.s.request(method, path, body=body, raw=raw))

    def test_status_and_message_table(self):
        S, P = "PUT", "POST"
        cases = [
            # method, path, body, status, message, data
            (S, "/store/set", {"key": "prefs", "value": {"b": 1, "a": {"c": True}}},
             200, "Value set successfully", None),
            (P, "/store/get", {"key": "prefs"}, 200, "Value retrieved successfully",
             {"a": {"c": True}, "b": 1}),
            (S, "/store/set", {"key": "prefs", "value": 5}, 400,
             "value must be a JSON object when setting a document", None),
            (S, "/store/set", {"key": "prefs", "value": [1]}, 400,
             "value must be a JSON object when setting a document", None),
            (S, "/store/set", {"key": "theme.ui.color", "value": "dark"},
             200, "Value set successfully", None),
            (P, "/store/get", {"key": "theme.ui.color"}, 200, "Value retrieved successfully", "dark"),
            (P, "/store/get", {"key": "theme"}, 200, "Value retrieved successfully",
             {"ui": {"color": "dark"}}),
            (P, "/store/get", {"key": "missing"}, 404, "Value not found: document not found", None),
            (P, "/store/get", {"key": "prefs.nothing"}, 404, "Value not found: JSON path not found",
             None),
            (S, "/store/set", {"key": "prefs.n", "value": None}, 200, "Value set successfully", None),
            (P, "/store/get", {"key": "prefs.n"}, 404, "Value not found: path value is null", None),
            (P, "/store/get", {"key": "."}, 404, "Value not found: invalid parameter", None),
            (P, "/store/get", {"key": "prefs.[0]"}, 404,
             "Value not found: failed to get path: JSON path error near '[0]'", None),
            (S, "/store/set", {"key": "prefs.b.deeper", "value": 1}, 500,
             "Failed to set value: failed to set path: path is blocked by a non-container value",
             None),
            (P, "/store/get", {"key": "prefs"}, 200, "Value retrieved successfully",
             {"a": {"c": True}, "b": 1, "n": None}),
            (S, "/store/set", {"key": "prefs.[0]", "value": 1}, 500,
             "Failed to set value: failed to set path: JSON path error near '[0]'", None),
            (P, "/store/delete", {"key": "prefs"}, 400,
             "cannot delete entire document, must specify a path", None),
            (P, "/store/delete", {"key": "prefs.n"}, 200, "Value deleted successfully", None),
            (P, "/store/delete", {"key": "prefs.never"}, 200, "Value deleted successfully", None),
            (P, "/store/delete", {"key": "nodoc.x"}, 500, "Failed to delete value: document not found",
             None),
            (P, "/store/delete", {"key": "prefs.$"}, 500,
             "Failed to delete value: failed to delete path: NOT NULL constraint failed: store.value", None),
            # Arrays.
            (S, "/store/set", {"key": "list.items", "value": [1, 2]}, 200, "Value set successfully",
             None),
            (P, "/store/array/push", {"key": "list.items", "value": {"z": 1, "a": 1.5}}, 200,
             "Value pushed to array successfully", None),
            (P, "/store/array/push", {"key": "nodoc.items", "value": 1}, 500,
             "Failed to push to array: document not found", None),
            (P, "/store/array/push", {"key": "list.none", "value": 1}, 500,
             "Failed to push to array: JSON path not found", None),
            (P, "/store/array/push", {"key": "prefs.b", "value": 1}, 500,
             "Failed to push to array: target is not an array", None),
            (P, "/store/array/push", {"key": "list", "value": 1}, 500,
             "Failed to push to array: invalid parameter", None),
            (P, "/store/array/pop", {"key": "list.items"}, 200,
             "Value popped from array successfully", {"a": 1.5, "z": 1}),
            (P, "/store/array/pop", {"key": "prefs"}, 500,
             "Failed to pop from array: invalid parameter", None),
            (P, "/store/array/pop", {"key": "prefs.a"}, 500,
             "Failed to pop from array: target is not an array", None),
            (P, "/store/array/insert", {"key": "list.items", "index": 2, "value": "x"}, 200,
             "Value inserted into array successfully", None),
            (P, "/store/array/insert", {"key": "list.items", "index": 4, "value": "x"}, 500,
             "Failed to insert into array: array index out of range", None),
            (P, "/store/array/insert", {"key": "list.items", "index": -1}, 500,
             "Failed to insert into array: array index out of range", None),
            (P, "/store/array/insert", {"key": "list.items", "index": 1.5}, 400,
             "json: cannot unmarshal number 1.5 into field ArrayInsertRequest.index of type int64",
             None),
            (P, "/store/array/remove", {"key": "list.items", "index": 0}, 200,
             "Value removed from array successfully", None),
            (P, "/store/array/remove", {"key": "list.items", "index": 2}, 500,
             "Failed to remove from array: array index out of range", None),
            (P, "/store/array/remove", {"key": "list.items", "index": "0"}, 400,
             "json: cannot unmarshal string into field ArrayRemoveRequest.index of type int64",
             None),
            (P, "/store/get", {"key": "list.items"}, 200, "Value retrieved successfully", [2, "x"]),
            (P, "/store/array/pop", {"key": "list.items"}, 200,
             "Value popped from array successfully", "x"),
            (P, "/store/array/pop", {"key": "list.items"}, 200,
             "Value popped from array successfully", 2),
            (P, "/store/array/pop", {"key": "list.items"}, 500,
             "Failed to pop from array: array is empty", None),
        ]
        for method, path, body, status, message, data in cases:
            with self.subTest(path=path, body=body):
                self.assertEqual(self.call(method, path, body), (status, message, data))

    def test_empty_key_and_undecodable_bodies(self):
        for method, path, _, parse_line in STORE_ROUTES:
            with self.subTest(path=path):
                self.assertEqual(self.call(method, path, {"value": 1}),
                                 (400, "key cannot be empty", None))
                self.assertEqual(self.call(method, path, raw=""), (400, "EOF", None))
                status, message, _ = self.call(method, path, raw='{"key": "a"')
                self.assertEqual((status, message), (400, "unexpected EOF"))
                status, message, _ = self.call(method, path, raw='{"key": 5}')
                self.assertEqual(status, 400)
                self.assertTrue(message.startswith("json: cannot unmarshal number into field "),
                                message)
                self.assertTrue(message.endswith(".key of type string"), message)
                self.assertIn(parse_line + "EOF\n", self.s.log_text())
                self.assertIn(parse_line + "unexpected EOF\n", self.s.log_text())

    def test_log_lines(self):
        self.call("PUT", "/store/set", {"key": "logdoc", "value": {"l": [1]}})
        self.call("POST", "/store/array/insert", {"key": "logdoc.l", "index": 1, "value": 2})
        self.call("POST", "/store/array/remove", {"key": "logdoc.l", "index": 0})
        self.call("POST", "/store/get", {"key": "logmissing.x"})
        self.call("POST", "/store/array/pop", raw="{oops")
        self.s.wait_log("Failed to parse array pop request: invalid character 'o'")
        log = self.s.log_text()
        for line in ["Setting key: logdoc (docKey: logdoc, path: )\n",
                     "Successfully set value for key: logdoc\n",
                     "Inserting into array key: logdoc.l (docKey: logdoc, path: l)\n",
                     "Successfully inserted into array for key: logdoc.l[1]\n",
                     "Removing from array key: logdoc.l (docKey: logdoc, path: l)\n",
                     "Successfully removed from array for key: logdoc.l[0]\n",
                     "Getting key: logmissing.x (docKey: logmissing, path: x)\n",
                     "Failed to get value: document not found\n"]:
            self.assertIn(line, log)

    def test_values_read_back_as_written(self):
        value = {"z": [1, 1.0, 2.5, 1e21, -0.125, 123456789012], "a": "<&> é",
                 "m": {"y": None, "b": False}}
        self.assertEqual(self.call("PUT", "/store/set", {"key": "rt.v", "value": value})[0], 200)
        r = self.s.request("POST", "/store/get", body={"key": "rt.v"})
        self.assertEqual(r.json()["data"], value)
        # Keys ascending, integral numbers without a fraction, <>& escaped.
        self.assertIn('"data":{"a":"\\u003c\\u0026\\u003e é","m":{"b":false,"y":null},'
                      '"z":[1,1,2.5,1e+21,-0.125,123456789012]}', r.text)


class DurabilityTests(TempDirCase):
    def test_acknowledged_writes_survive_kill_9(self):
        data_dir = self.make_dir()
        s = Service(listen="tcp")
        self.addCleanup(s.cleanup)
        self.assertEqual(s.request("POST", "/store/init", body={"dataDir": data_dir}).status, 200)
        self.assertEqual(s.request("PUT", "/store/set",
                                   body={"key": "log", "value": {"items": []}}).status, 200)
        acked = [[] for _ in range(4)]
        stop = threading.Event()

        def writer(w):
            for i in range(400):
                if stop.is_set():
                    return
                try:
                    if w % 2 == 0:
                        r = s.request("PUT", "/store/set",
                                      body={"key": "w%d.k%d" % (w, i), "value": i}, timeout=10)
                    else:
                        r = s.request("POST", "/store/array/push",
                                      body={"key": "log.items", "value": w * 1000 + i}, timeout=10)
                except OSError:
                    return
                if r.status == 200:
                    acked[w].append(i)

        threads = [threading.Thread(target=writer, args=(w,)) for w in range(4)]
        for t in threads:
            t.start()
        # Kill once some writes have been acknowledged by every writer.
        for _ in range(400):
            if all(len(a) >= 20 for a in acked):
                break
            threading.Event().wait(0.02)
        s.kill9()
        stop.set()
        for t in threads:
            t.join(30)
        self.assertTrue(all(acked), "no writes were acknowledged")

        with Service(listen="tcp") as again:
            self.assertEqual(again.request("POST", "/store/init",
                                           body={"dataDir": data_dir}).status, 200)
            for w in (0, 2):
                doc = again.request("POST", "/store/get", body={"key": "w%d" % w}).json()["data"]
                for i in acked[w]:
                    self.assertEqual(doc.get("k%d" % i), i)
            items = again.request("POST", "/store/get", body={"key": "log.items"}).json()["data"]
            for w in (1, 3):
                for i in acked[w]:
                    self.assertIn(w * 1000 + i, items)

    def test_graceful_restart_keeps_rows_and_closes_the_store(self):
        data_dir = self.make_dir()
        with Service(listen="tcp") as s:
            s.request("POST", "/store/init", body={"dataDir": data_dir})
            s.request("PUT", "/store/set", body={"key": "kept.a", "value": [1, 2]})
            self.assertEqual(s.stop(), 0)
            log = s.log_text()
            self.assertIn("Closing store manager...", log)
            self.assertNotIn("Store manager close error", log)
        with Service(listen="tcp") as s:
            s.request("POST", "/store/init", body={"dataDir": data_dir})
            self.assertEqual(self_call(s, "POST", "/store/get", {"key": "kept"}),
                             (200, "Value retrieved successfully", {"a": [1, 2]}))


def self_call(s, method, path, body):
    return envelope(s.request(method, path, body=body))


if __name__ == "__main__":
    unittest.main()
