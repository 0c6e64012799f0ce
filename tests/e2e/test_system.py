"""System information through the built binary: every /system route on the
real machine, with sockets and child processes the test itself creates."""

import json
import os
import pwd
import socket
import subprocess
import sys
import threading
import unittest

from harness import ServiceTestCase

TYPES = {"system_info", "system_uuid", "cpu_info", "process_info", "port_info",
         "network_stats", "usb_device_info", "disk_device_info", "disk_size_info"}

RECORD_KEYS = {
    "system_info": ["hostname", "distro", "platform", "kernel", "arch", "release", "build",
                    "uptime", "freemem", "totalmem", "cpuManufacturer", "cpuCore",
                    "cpuPhysicalCores", "speed"],
    "system_uuid": ["uuid", "platform"],
    "cpu_info": ["cpuUsage", "totalMemory", "usedMemory", "freeMemory", "memoryUsage"],
    "process_info": ["pid", "name", "user", "command", "cpuPercent", "memPercent"],
    "network_stats": ["iface", "operstate", "rx_bytes", "rx_dropped", "rx_errors", "tx_bytes",
                      "tx_dropped", "tx_errors"],
    "usb_device_info": ["bus", "deviceId", "id", "name", "type", "removable", "vendor",
                        "manufacturer", "maxPower", "serialNumber"],
    "disk_device_info": ["name", "type", "size", "fsType", "mount", "uuid", "label", "model",
                         "serial", "removable", "physical", "protocol", "group", "device"],
}
PORT_KEYS = ["protocol", "localAddr", "localPort", "remoteAddr", "remotePort", "status", "pid"]
SIZE_KEYS = ["fs", "type", "size", "used", "available", "use", "mount"]

ROUTES = [
    ("/system/info", "system_info", "System information collected successfully"),
    ("/system/uuid", "system_uuid", "System UUID collected successfully"),
    ("/system/cpu", "cpu_info", "CPU information collected successfully"),
    ("/system/processes", "process_info", "Process information collected successfully"),
    ("/system/ports", "port_info", "Port information collected successfully"),
    ("/system/network", "network_stats", "Network stats collected successfully"),
    ("/system/usb", "usb_device_info", "USB device information collected successfully"),
    ("/system/disk/devices", "disk_device_info", "Disk device information collected successfully"),
    ("/system/disk/sizes", "disk_size_info", "Filesystem size information collected successfully"),
]


class Obj(list):
    """A JSON object as its (key, value) pairs in wire order."""


def ordered(body):
    return json.loads(body, object_pairs_hook=Obj)


class SystemTests(ServiceTestCase):
    def get(self, path):
        r = self.svc.request("GET", path)
        self.assertEqual(r.headers.get("Content-Type"), "application/json; charset=utf-8")
        return r

    def check_shape(self, kind, data):
        """Keys in record order; lists are never empty (an empty one is null)."""
        items = [data] if isinstance(data, Obj) else data
        if not isinstance(data, Obj):
            self.assertTrue(data, kind)
        for item in items:
            keys = [k for k, _ in item]
            if kind == "port_info":
                self.assertEqual(keys[:7], PORT_KEYS)
                self.assertIn(keys[7:], ([], ["process"]))
            elif kind == "disk_size_info":
                self.assertEqual(keys[:7], SIZE_KEYS)
                self.assertIn(keys[7:], ([], ["rw"]))
            else:
                self.assertEqual(keys, RECORD_KEYS[kind])

    def test_every_collector_route_answers_with_its_record(self):
        for path, kind, message in ROUTES:
            with self.subTest(path=path):
                r = self.get(path)
                self.assertEqual(r.status, 200, r)
                body = ordered(r.body)
                self.assertEqual([k for k, _ in body], ["code", "data", "message"])
                self.assertEqual(dict(body)["code"], 200)
                self.assertEqual(dict(body)["message"], message)
                data = dict(body)["data"]
                if data is not None:
                    self.check_shape(kind, data)
        log = self.svc.log_text()
        self.assertIn("Received request to collect system information", log)
        self.assertIn("Received request to collect filesystem size information", log)

        info = self.get("/system/info").json()["data"]
        self.assertEqual(info["hostname"], socket.gethostname())
        self.assertEqual(info["kernel"], os.uname().release)
        self.assertEqual(info["arch"], os.uname().machine)
        self.assertRegex(info["build"], r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
        self.assertGreater(info["totalmem"], info["freemem"])
        cpu = self.get("/system/cpu").json()["data"]
        self.assertTrue(0 <= cpu["cpuUsage"] <= 100)
        self.assertEqual(cpu["memoryUsage"], round(cpu["memoryUsage"]))
        uuid = self.get("/system/uuid").json()["data"]
        self.assertEqual(uuid["platform"], "linux")
        self.assertEqual(uuid, self.get("/system/uuid").json()["data"])
        lo = [n for n in self.get("/system/network").json()["data"] if n["iface"] == "lo"]
        self.assertEqual(len(lo), 1)
        self.assertEqual(lo[0]["operstate"], "up")

    def test_ports_list_a_socket_this_test_opened_with_its_pid(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            listener.bind(("127.0.0.1", 0))
            listener.listen()
            udp.bind(("127.0.0.1", 0))
            port = listener.getsockname()[1]
            uport = udp.getsockname()[1]
            ports = self.get("/system/ports").json()["data"]
            mine = [p for p in ports if p["localPort"] == port and p["protocol"] == "tcp4"]
            self.assertEqual(len(mine), 1, mine)
            self.assertEqual(mine[0]["localAddr"], "127.0.0.1")
            self.assertEqual(mine[0]["status"], "LISTEN")
            self.assertEqual(mine[0]["pid"], os.getpid())
            self.assertEqual(mine[0]["process"], os.path.basename(os.path.realpath(sys.executable)))
            u = [p for p in ports if p["localPort"] == uport and p["protocol"] == "udp4"]
            self.assertEqual(len(u), 1, u)
            self.assertEqual((u[0]["remoteAddr"], u[0]["remotePort"], u[0]["status"]), ("", 0, ""))
            self.assertEqual(u[0]["pid"], os.getpid())
            self.assertTrue(all(p["localPort"] != 0 for p in ports))
            # The service's own listener belongs to the service.
            svc = [p for p in ports if p["localPort"] == self.svc.port and p["status"] == "LISTEN"]
            self.assertEqual(svc[0]["pid"], self.svc.proc.pid)
            self.assertEqual(svc[0]["process"], "wrenfold-helper")
        finally:
            listener.close()
            udp.close()

    def test_processes_list_this_tests_child_with_its_command_line(self):
        child = subprocess.Popen(["sleep", "30.123"], stdin=subprocess.DEVNULL)
        try:
            procs = self.get("/system/processes").json()["data"]
            mine = [p for p in procs if p["pid"] == child.pid]
            self.assertEqual(len(mine), 1)
            self.assertEqual(mine[0]["name"], "sleep")
            self.assertEqual(mine[0]["command"], "sleep 30.123")
            self.assertEqual(mine[0]["user"], pwd.getpwuid(os.getuid()).pw_name)
            self.assertGreaterEqual(mine[0]["cpuPercent"], 0)
            me = [p for p in procs if p["pid"] == self.svc.proc.pid]
            self.assertEqual(me[0]["name"], "wrenfold-helper")
        finally:
            child.kill()
            child.wait()

    def test_all_has_every_type_that_succeeds_alone(self):
        r = self.get("/system/all")
        self.assertEqual(r.status, 200)
        body = r.json()
        self.assertEqual(body["message"], "All system information collected successfully")
        working = {kind for path, kind, _ in ROUTES if self.get(path).status == 200}
        self.assertEqual(set(body["data"]), working)
        self.assertTrue(set(body["data"]) <= TYPES)
        for kind, value in ordered(r.body)[1][1]:
            if value is not None:
                self.check_shape(kind, value)
        self.assertIn("Received request to collect all system information", self.svc.log_text())

    def test_types(self):
        body = self.get("/system/types").json()
        self.assertEqual(body["message"], "Supported collector types retrieved successfully")
        self.assertEqual(sorted(body["data"]), sorted(TYPES))
        self.assertEqual(len(body["data"]), 9)

    def test_disk_size_filter(self):
        sizes = self.get("/system/disk/sizes").json()["data"] or []
        for f in sizes:
            self.assertEqual(f["used"], f["size"] - f["available"])
        self.assertIsNone(self.get("/system/disk/sizes?drive=C%3A").json()["data"])
        self.assertIsNone(self.get("/system/disk/sizes?drive=%27%20%7C%20x").json()["data"])
        if sizes:
            one = self.get("/system/disk/sizes?drive=" + sizes[0]["mount"]).json()["data"]
            self.assertTrue(one)
            self.assertTrue(all(f["mount"] == sizes[0]["mount"] for f in one))

    def test_adapter_check(self):
        r = self.get("/system/adapter")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.json()["message"], "Network adapter check completed")
        self.assertIsInstance(r.json()["data"]["result"], str)
        self.svc.wait_log("Received request to check network adapter: TAP-Windows")
        names = self.get("/system/adapter?pattern=L_").json()["data"]["result"].split("\n")
        self.assertIn("lo", names)
        self.assertEqual(self.get("/system/adapter?pattern=%27%25").json()["data"]["result"], "")

    def test_concurrent_requests(self):
        results = []

        def worker(path):
            results.append(self.svc.request("GET", path).status)

        threads = [threading.Thread(target=worker, args=(p,))
                   for p in ["/system/ports", "/system/processes", "/system/uuid"] * 4]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(results, [200] * len(threads))


if __name__ == "__main__":
    unittest.main()
