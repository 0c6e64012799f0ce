"""The /system routes of wrenfold-helper.exe under Wine.

Real under Wine, and compared with what the test reads itself: the registry
(ProductName, CurrentBuildNumber, MachineGuid through `wine reg query`),
WMI's provider (Win32_ComputerSystemProduct's UUID through `wine wmic`,
Win32_Processor, Win32_NetworkAdapter), the process list (a child the
service started, and the service itself, with their command lines), the
TCP and UDP tables (sockets this test opens, the service's own listener with
its owner) and the interface counters. Wine's powershell is a stub, so the
PowerShell paths (disks, sizes, USB, the UUID fallback) run against
tools/powershell_standin.cc, put first in PATH, which prints what a test
wrote for it and fails on demand."""

import json
import os
import shutil
import socket
import subprocess
import time
import tempfile
import unittest

import wine

CURRENT_VERSION = r"HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion"
CRYPTOGRAPHY = r"HKLM\SOFTWARE\Microsoft\Cryptography"
TYPES = {"system_info", "system_uuid", "cpu_info", "process_info", "port_info", "network_stats",
         "usb_device_info", "disk_device_info", "disk_size_info"}

# What PowerShell prints on a machine with two logical disks and a USB
# keyboard and stick (the scripts' ConvertTo-Json and Format-List shapes).
DISKS_OUT = """[
    {
        "Caption":  "C:",
        "DriveType":  3,
        "Name":  "C:",
        "FileSystem":  "NTFS",
        "Size":  255369080832,
        "VolumeSerialNumber":  "A1B2C3D4",
        "VolumeName":  "System"
    },
    {
        "Caption":  "E:",
        "DriveType":  2,
        "Name":  "E:",
        "FileSystem":  "FAT32",
        "Size":  31457280000,
        "VolumeSerialNumber":  "0E0F1A2B",
        "VolumeName":  "STICK"
    },
    {
        "Caption":  "D:",
        "DriveType":  5,
        "Name":  "D:",
        "FileSystem":  null,
        "Size":  null,
        "VolumeSerialNumber":  null,
        "VolumeName":  null
    }
]
"""
SIZE_ONE_OUT = """{
    "Access":  0,
    "Caption":  "C:",
    "FileSystem":  "NTFS",
    "FreeSpace":  100000000000,
    "Size":  400000000000
}
"""
USB_OUT = ("\r\n\r\nName              : USB Composite Device\r\nCreationClassName : Win32_PnPEntity\r\n"
           "DeviceId          : USB\\VID_046D&PID_C52B\\5&2B4A&0&2\r\nManufacturer      : (Standard USB Host Controller)\r\n"
           "\r\nName              : HID Keyboard Device\r\nCreationClassName : Win32_Keyboard\r\n"
           "DeviceId          : HID\\VID_046D&PID_C52B&MI_00\\7&1F\r\nManufacturer      : (Standard keyboards)\r\n"
           "\r\nName              : USB Mass Storage Device\r\nCreationClassName : Win32_PnPEntity\r\n"
           "Manufacturer      : Compatible USB storage device\r\n\r\n\r\n")


def wine_tool(*args, encoding="utf-8", with_status=False):
    p = subprocess.run(["wine"] + list(args), env=wine.wine_env(), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120)
    out = p.stdout.decode(encoding, "replace")
    return (p.returncode, out) if with_status else out


def reg_value(key, name):
    """(type, data) of a registry value through `wine reg query`, or None.
    A run that fails without saying the value is absent is tried again: on a
    loaded machine a fresh prefix's `reg` sometimes ends early with nothing."""
    for _ in range(3):
        code, out = wine_tool("reg", "query", key, "/v", name, with_status=True)
        for line in out.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[0] == name:
                return parts[1], parts[2] if len(parts) == 3 else ""
        if code == 1 and "unable to find" in out.lower():
            return None
        time.sleep(1)
    return None


class StandIn:
    """The stand-in's folder: answers written per script kind, and the
    record of every call."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="wf-wine-ps-")
        shutil.copy(wine.POWERSHELL_STANDIN_EXE, os.path.join(self.dir, "powershell.exe"))
        self.record = os.path.join(self.dir, "record.txt")

    def env(self):
        return {"WINEPATH": wine.windows_path(self.dir), "STANDIN_DIR": wine.windows_path(self.dir),
                "RECORD_FILE": wine.windows_path(self.record)}

    def answer(self, kind, output, exit_code=None):
        with open(os.path.join(self.dir, kind + ".out"), "w", newline="") as f:
            f.write(output)
        path = os.path.join(self.dir, kind + ".exit")
        if exit_code is None:
            if os.path.exists(path):
                os.unlink(path)
        else:
            with open(path, "w") as f:
                f.write(str(exit_code))

    def records(self):
        """(argument vector, drive filter variable or None), one per call."""
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f.read().splitlines()]
        return [(lines[i:i + 2], lines[i + 2]) for i in range(0, len(lines), 3)]

    def calls(self):
        """The recorded argument vectors, one list per call."""
        return [args for args, _ in self.records()]

    def forget_calls(self):
        if os.path.exists(self.record):
            os.unlink(self.record)

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class SystemTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ps = StandIn()
        cls.svc = wine.WineService(env=cls.ps.env()).start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.cleanup()
        cls.ps.cleanup()

    def get(self, path, status=200):
        # Wine's TCP table lists every socket of the machine and looks for
        # owners among them, seconds when the machine is busy.
        r = self.svc.request("GET", path, timeout=300)
        self.assertEqual(r.status, status, r)
        return r.json()

    def test_types_and_every_route_registered(self):
        body = self.get("/system/types")
        self.assertEqual(body["message"], "Supported collector types retrieved successfully")
        self.assertEqual(sorted(body["data"]), sorted(TYPES))
        for path in ["/system/info", "/system/uuid", "/system/processes", "/system/ports",
                     "/system/network", "/system/adapter"]:
            with self.subTest(path=path):
                self.assertEqual(self.svc.request("GET", path, timeout=60).status, 200)

    def test_info_reads_the_registry_version_and_processors(self):
        data = self.get("/system/info")["data"]
        product = reg_value(CURRENT_VERSION, "ProductName")[1]
        build = reg_value(CURRENT_VERSION, "CurrentBuildNumber")[1]
        expected = product.replace("Windows 10", "Windows 11", 1) if int(build) > 21999 else product
        if not expected.startswith("Microsoft"):
            expected = "Microsoft " + expected
        csd = reg_value(CURRENT_VERSION, "CSDVersion")
        if csd:
            expected += " " + csd[1]
        self.assertEqual(data["distro"], expected)
        self.assertEqual(data["build"], reg_value(CRYPTOGRAPHY, "MachineGuid")[1].lower())
        self.assertEqual(len(data["build"]), 36)
        ubr = reg_value(CURRENT_VERSION, "UBR")
        ubr = int(ubr[1], 16) if ubr else 0
        self.assertRegex(data["release"], r"^\d+\.\d+\.%s\.%d Build %s\.%d$" % (build, ubr, build, ubr))
        self.assertEqual(data["kernel"], data["release"])
        self.assertEqual(data["platform"], "Standalone Workstation")
        self.assertEqual(data["arch"], "x86_64")
        self.assertEqual(data["hostname"].lower(), socket.gethostname().split(".")[0].lower())
        with open("/proc/uptime") as f:
            self.assertAlmostEqual(data["uptime"], float(f.read().split()[0]), delta=30)
        # Win32_Processor through WMI: Wine's provider counts Linux's processors.
        self.assertEqual(data["cpuCore"], os.cpu_count())
        self.assertGreaterEqual(data["cpuPhysicalCores"], 1)
        self.assertRegex(data["cpuManufacturer"], r" @ \d+\.\d\dGHz$")
        self.assertTrue(data["cpuManufacturer"].endswith("@ %.2fGHz" % data["speed"]), data)
        self.assertGreater(data["totalmem"], data["freemem"])
        self.assertGreater(data["freemem"], 0)

    def test_uuid_is_wmis_product_uuid_and_cached(self):
        self.ps.forget_calls()
        out = wine_tool("wmic", "path", "Win32_ComputerSystemProduct", "get", "UUID", encoding="utf-16")
        want = [l.strip() for l in out.splitlines() if l.strip() and l.strip() != "UUID"][0].lower()
        for _ in range(2):
            body = self.get("/system/uuid")
            self.assertEqual(body["message"], "System UUID collected successfully")
            self.assertEqual(body["data"], {"uuid": want, "platform": "windows"})
        self.assertEqual([c for c in self.ps.calls() if "Win32_ComputerSystemProduct" in c[1]], [])

    def test_cpu_and_memory(self):
        data = self.get("/system/cpu")["data"]
        self.assertGreaterEqual(data["cpuUsage"], 0)
        self.assertLessEqual(data["cpuUsage"], 100)
        self.assertEqual(data["memoryUsage"], int(data["memoryUsage"]))
        self.assertAlmostEqual(data["usedMemory"] + data["freeMemory"], data["totalMemory"], places=6)
        info = self.get("/system/info")["data"]
        self.assertAlmostEqual(data["totalMemory"], info["totalmem"] / 1e9, places=9)

    def test_ports_show_the_tests_sockets_and_the_services_listener(self):
        tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        tcp.bind(("127.0.0.1", 0))
        tcp.listen()
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1", 0))
        tcp6 = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        tcp6.bind(("::1", 0))
        tcp6.listen()
        for s in (tcp, udp, tcp6):
            self.addCleanup(s.close)
        ports = self.get("/system/ports")["data"]

        def find(protocol, addr, port):
            return [(p["status"], p["remoteAddr"], p["remotePort"]) for p in ports
                    if (p["protocol"], p["localAddr"], p["localPort"]) == (protocol, addr, port)]

        self.assertEqual(find("tcp4", "127.0.0.1", self.svc.service_port).count(("LISTEN", "0.0.0.0", 0)), 1)
        self.assertEqual(find("tcp4", "127.0.0.1", tcp.getsockname()[1]), [("LISTEN", "0.0.0.0", 0)])
        self.assertEqual(find("udp4", "127.0.0.1", udp.getsockname()[1]), [("", "", 0)])
        self.assertEqual(find("tcp6", "::1", tcp6.getsockname()[1]), [("LISTEN", "::", 0)])
        self.assertFalse([p for p in ports if p["localPort"] == 0])
        # Wine 8 finds no owner for sockets (the wine server holds them), so
        # PIDs read 0 and the records carry no "process" key; a named owner
        # must be the process that holds the PID.
        for p in ports:
            if p["pid"] <= 0:
                self.assertNotIn("process", p)
            elif p["localPort"] == self.svc.service_port:
                self.assertEqual(p["process"], "wrenfold-helper.exe")

    def test_processes_show_the_service_and_its_child(self):
        r = self.svc.request("POST", "/process/start",
                             {"name": "pinger", "command": "ping", "args": ["-n", "120", "127.0.0.1"]})
        self.assertEqual(r.status, 200, r)
        self.addCleanup(self.svc.request, "POST", "/process/stop", {"processId": "pinger", "force": True})
        child_pid = self.get("/process/pinger")["data"]["pid"]
        procs = self.get("/system/processes")["data"]
        me = [p for p in procs if p["name"] == "wrenfold-helper.exe" and "-port %d" % self.svc.service_port in p["command"]]
        self.assertEqual(len(me), 1, [p for p in procs if p["name"] == "wrenfold-helper.exe"])
        me = me[0]
        self.assertIn("\\", me["user"])
        self.assertGreater(me["memPercent"], 0)
        self.assertGreater(me["cpuPercent"], 0)
        child = [p for p in procs if p["pid"] == child_pid]
        self.assertEqual(len(child), 1, child_pid)
        self.assertEqual(child[0]["name"], "ping.exe")
        self.assertTrue(child[0]["command"].endswith("-n 120 127.0.0.1"), child)
        self.assertEqual(child[0]["user"], me["user"])
        self.assertEqual(len({p["pid"] for p in procs}), len(procs))
        # Names come from each process's executable path; a process whose
        # path cannot be read is left out, never listed without a name.
        self.assertTrue(all(p["name"] for p in procs), [p for p in procs if not p["name"]])

    def test_network_counters_and_states(self):
        data = self.get("/system/network")["data"]
        self.assertTrue(data, data)
        for row in data:
            self.assertIn(row["operstate"], ("up", "down"))
            for key in ("rx_bytes", "rx_dropped", "rx_errors", "tx_bytes", "tx_dropped", "tx_errors"):
                self.assertGreaterEqual(row[key], 0)
        self.assertIn("up", [row["operstate"] for row in data])

    def test_adapter_check_through_wmi(self):
        body = self.get("/system/adapter")
        self.assertEqual((body["message"], body["data"]), ("Network adapter check completed", {"result": ""}))
        everything = self.get("/system/adapter?pattern=%25")["data"]["result"]
        self.assertTrue(everything, "no adapter at all")
        first = everything.split("\n")[0]
        # Wine's LIKE does not backtrack after a '%', so the pattern is the
        # name's beginning; Windows matches it anywhere.
        self.assertIn(first, self.get("/system/adapter?pattern=" + first[:3])["data"]["result"].split("\n"))
        self.assertEqual(self.get("/system/adapter?pattern=no-such-adapter-x")["data"], {"result": ""})
        # A quote cannot end the literal. Windows reads the escaped quote and
        # matches nothing; Wine's WQL lexer knows no escapes and refuses the
        # query. Either way the injected OR never lists every adapter.
        # Typographic quotes are plain characters of a WQL string.
        self.assertEqual(self.get("/system/adapter?pattern=x%E2%80%99%20OR%20Name%20LIKE%20%E2%80%99%25")["data"],
                         {"result": ""})
        r = self.svc.request("GET", "/system/adapter?pattern=x'%20OR%20Name%20LIKE%20'%25", timeout=60)
        if r.status == 200:
            self.assertEqual(r.json()["data"], {"result": ""})
        else:
            self.assertEqual((r.status, r.json()["message"]),
                             (500, "Failed to check network adapter: ExecQuery: HRESULT 0x80041017"))

    def test_disks_sizes_and_usb_through_powershell(self):
        self.ps.answer("disks", DISKS_OUT)
        self.ps.answer("sizes", SIZE_ONE_OUT)
        self.ps.answer("usb", USB_OUT)
        self.ps.forget_calls()
        disks = self.get("/system/disk/devices")
        self.assertEqual(disks["message"], "Disk device information collected successfully")
        self.assertEqual(disks["data"], [
            {"name": "C:", "type": "disk", "size": 255369080832, "fsType": "ntfs", "mount": "C:",
             "uuid": "A1B2C3D4", "label": "System", "model": "", "serial": "A1B2C3D4", "removable": False,
             "physical": "Local", "protocol": "", "group": "", "device": "C:"},
            {"name": "E:", "type": "disk", "size": 31457280000, "fsType": "fat32", "mount": "E:",
             "uuid": "0E0F1A2B", "label": "STICK", "model": "", "serial": "0E0F1A2B", "removable": True,
             "physical": "Removable", "protocol": "", "group": "", "device": "E:"}])
        sizes = self.get("/system/disk/sizes?drive=C:")
        self.assertEqual(sizes["data"], [{"fs": "C:", "type": "NTFS", "size": 400000000000, "used": 300000000000,
                                          "available": 100000000000, "use": 75, "mount": "C:", "rw": True}])
        # PowerShell also ends a single-quoted string at U+2018..U+201B: the
        # filter travels in the environment, never in the script.
        self.get("/system/disk/sizes?drive=C:%E2%80%99;%20Remove-Item%20x;%20%E2%80%99")
        usb = self.get("/system/usb")["data"]
        self.assertEqual([(u["name"], u["type"], u["deviceId"], u["id"]) for u in usb], [
            ("USB Composite Device", "", "USB\\VID_046D&PID_C52B\\5&2B4A&0&2",
             "(Standard USB Host Controller):USB Composite Device"),
            ("HID Keyboard Device", "Keyboard", "HID\\VID_046D&PID_C52B&MI_00\\7&1F",
             "(Standard keyboards):HID Keyboard Device"),
            ("USB Mass Storage Device", "Storage", None, "Compatible USB storage device:USB Mass Storage Device")])
        records = self.ps.records()
        calls = [args for args, _ in records]
        self.assertEqual([c[0] for c in calls], ["-Command"] * 4)
        self.assertEqual([f for _, f in records], [None, "C:", "C:\u2019; Remove-Item x; \u2019", None])
        self.assertEqual(calls[0][1], "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; Get-CimInstance "
                         "-ClassName Win32_LogicalDisk | select Caption,DriveType,Name,FileSystem,Size,"
                         "VolumeSerialNumber,VolumeName | ConvertTo-Json")
        base = ("[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; Get-WmiObject Win32_logicaldisk "
                "| select Access,Caption,FileSystem,FreeSpace,Size")
        filtered = base + " | Where-Object { $_.Caption -eq $env:WRENFOLD_DRIVE_FILTER } | ConvertTo-Json"
        self.assertEqual(calls[1][1], filtered)
        self.assertEqual(calls[2][1], filtered)
        self.assertIn("Win32_PnPEntity WHERE Description LIKE '%USB%'", calls[3][1])

    def test_powershell_failures_and_empty_answers(self):
        cases = [
            ("disks", "/system/disk/devices", "", 1,
             "Failed to collect disk device information: failed to execute PowerShell command: exit status 1"),
            ("sizes", "/system/disk/sizes", "", None,
             "Failed to collect filesystem size information: failed to parse JSON: unexpected end of JSON input"),
            ("usb", "/system/usb", "garbage", 3,
             "Failed to collect USB device information: 执行PowerShell命令失败: exit status 3"),
        ]
        for kind, path, output, code, message in cases:
            with self.subTest(kind=kind):
                self.ps.answer(kind, output, code)
                body = self.get(path, status=500)
                self.assertEqual((body["code"], body["message"], body["data"]), (500, message, None))
        self.ps.answer("usb", "no blocks here\r\n")
        self.assertEqual(self.get("/system/usb")["data"], None)
        # /system/all leaves failed collectors out and keeps the rest.
        self.ps.answer("disks", "", 1)
        self.ps.answer("sizes", "", 1)
        self.ps.answer("usb", "", 1)
        data = self.get("/system/all")["data"]
        self.assertEqual(set(data), TYPES - {"disk_device_info", "disk_size_info", "usb_device_info"})


class WithoutWmiTest(unittest.TestCase):
    """wbemprox (WMI's provider) unloadable: the UUID comes from PowerShell,
    and what needs WMI fails with the client's text."""

    @classmethod
    def setUpClass(cls):
        cls.ps = StandIn()
        cls.svc = wine.WineService(env=cls.ps.env(), disabled_dlls=("wbemprox",)).start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.cleanup()
        cls.ps.cleanup()

    def test_uuid_falls_back_to_powershell_and_caches_its_answer(self):
        self.ps.answer("uuid", "", 2)
        r = self.svc.request("GET", "/system/uuid", timeout=60)
        self.assertEqual((r.status, r.json()["message"]),
                         (500, "Failed to collect system UUID: 执行PowerShell命令失败: exit status 2"))
        self.ps.answer("uuid", "\r\nuuid :\r\nUUID : 4C4C4544-0042-3510-8052-B4C04F4E3132\r\n\r\n")
        for _ in range(2):
            r = self.svc.request("GET", "/system/uuid", timeout=60)
            self.assertEqual(r.json()["data"], {"uuid": "4c4c4544-0042-3510-8052-b4c04f4e3132", "platform": "windows"})
            self.ps.answer("uuid", "UUID : 00000000-0000-0000-0000-000000000000\r\n")
        calls = [c for c in self.ps.calls() if "Win32_ComputerSystemProduct" in c[1]]
        self.assertEqual(calls, [["-Command", "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; "
                                  "Get-CimInstance Win32_ComputerSystemProduct | select UUID | fl"]] * 2)

    def test_wmi_failures_carry_the_clients_text(self):
        for path, prefix in [("/system/info", "Failed to collect system information: 获取 CPU 信息失败: "
                              "CoCreateInstance(WbemLocator): "),
                             ("/system/adapter", "Failed to check network adapter: CoCreateInstance(WbemLocator): ")]:
            with self.subTest(path=path):
                r = self.svc.request("GET", path, timeout=60)
                self.assertEqual(r.status, 500, r)
                self.assertTrue(r.json()["message"].startswith(prefix), r.json()["message"])


if __name__ == "__main__":
    unittest.main()
