/*
 * Tests the Windows rule functions that need no Windows API. They cover product and version texts,
 * role and architecture names, machine GUID and UUID choice, CPU and process figures from time
 * counters, and TCP state and protocol labels. They also cover naming port owners, parsing
 * PowerShell JSON for disks and sizes, parsing the list-format USB output and building the WQL
 * adapter query. Every test feeds literal inputs and compares exact outputs, so the texts and
 * error messages are part of what is checked.
 */
#include "system/windows_rules.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace wf::system {
namespace {

TEST(WindowsHostTest, ProductName) {
  struct Case {
    const char* product;
    std::optional<std::string_view> build;
    std::optional<std::string_view> csd;
    const char* expected;
  };
  // Rows traced: a build of 22000 or more turns the first "Windows 10" into "Windows 11", while
  // 21999, a missing build and "abc" leave it. "Microsoft " is prefixed unless already there. The
  // csd follows after one space, so an empty csd still leaves a trailing space.
  const Case cases[] = {
      {"Windows 10 Pro", "22631", std::nullopt, "Microsoft Windows 11 Pro"},
      {"Windows 10 Pro", "19045", std::nullopt, "Microsoft Windows 10 Pro"},
      {"Windows 10 Pro", "21999", std::nullopt, "Microsoft Windows 10 Pro"},
      {"Windows 10 Pro", std::nullopt, std::nullopt, "Microsoft Windows 10 Pro"},
      {"Windows 10 Pro", "abc", std::nullopt, "Microsoft Windows 10 Pro"},
      {"Microsoft Windows 10 Enterprise", "22000", std::nullopt, "Microsoft Windows 11 Enterprise"},
      {"Windows 10 Home (Windows 10)", "22621", std::nullopt,
       "Microsoft Windows 11 Home (Windows 10)"},  // only the first
      {"Windows 7 Ultimate", "7601", "Service Pack 1",
       "Microsoft Windows 7 Ultimate Service Pack 1"},
      {"Windows Server 2022", "20348", "", "Microsoft Windows Server 2022 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsProductName(c.product, c.build, c.csd), c.expected) << c.product;
  }
}

TEST(WindowsHostTest, RoleVersionAndArchitecture) {
  // Only roles 1 to 3 have names; anything else is empty.
  EXPECT_EQ(WindowsPlatformRole(1), "Standalone Workstation");
  EXPECT_EQ(WindowsPlatformRole(2), "Server (Domain Controller)");
  EXPECT_EQ(WindowsPlatformRole(3), "Server");
  EXPECT_EQ(WindowsPlatformRole(0), "");
  EXPECT_EQ(WindowsPlatformRole(4), "");

  // Format "major.minor.build.revision Build build.revision", with a missing revision written as
  // 0.
  EXPECT_EQ(WindowsVersionText(10, 0, 22631, 3007), "10.0.22631.3007 Build 22631.3007");
  EXPECT_EQ(WindowsVersionText(10, 0, 19045, std::nullopt), "10.0.19045.0 Build 19045.0");

  struct Case {
    uint32_t arch, level;
    const char* name;
  };
  // With architecture 0 the level picks the name: 2 and 3 give i386, 4 gives i486, 6 and 15 give
  // i686. The other listed codes map straight to a name, and unlisted ones give "".
  const Case cases[] = {{0, 2, "i386"},     {0, 3, "i386"}, {0, 4, "i486"}, {0, 6, "i686"},
                        {0, 15, "i686"},    {5, 0, "arm"},  {6, 0, "ia64"}, {9, 25, "x86_64"},
                        {12, 0, "aarch64"}, {7, 0, ""},     {0xFFFF, 0, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsArchName(c.arch, c.level), c.name) << c.arch << "/" << c.level;
  }
}

TEST(WindowsHostTest, MachineGuid) {
  // A valid GUID comes back lower-cased.
  EXPECT_EQ(*WindowsMachineGuid("6F2A1C3E-0D4B-4F5A-9C8E-7B6A5D4C3B2A"),
            "6f2a1c3e-0d4b-4f5a-9c8e-7b6a5d4c3b2a");
  Result<std::string> bad = WindowsMachineGuid("6F2A1C3E\t\"x\"");
  ASSERT_FALSE(bad.ok());
  // The error quotes the input with C-style escapes (\t, \", and \x for bytes that are not text)
  // and ends with a newline.
  EXPECT_EQ(bad.error().text(), "HostID incorrect: \"6F2A1C3E\\t\\\"x\\\"\"\n");
  EXPECT_EQ(WindowsMachineGuid("").error().text(), "HostID incorrect: \"\"\n");
  EXPECT_EQ(WindowsMachineGuid("\xff\x01").error().text(), "HostID incorrect: \"\\xff\\x01\"\n");
}

TEST(WindowsUuidTest, InvalidUuids) {
  // Placeholders match regardless of case; "--" and "oem" are not treated as placeholders.
  for (const char* bad :
       {"", "-", "To Be Filled By O.E.M.", "to be filled by o.e.m.", "Default string", "DEFAULT"}) {
    EXPECT_TRUE(IsInvalidUUID(bad)) << bad;
  }
  for (const char* good : {"4C4C4544-0042-3510-8052-B4C04F4E4D32", "--", "oem"}) {
    EXPECT_FALSE(IsInvalidUUID(good)) << good;
  }
}

TEST(WindowsUuidTest, WmiRows) {
  // Only the first row is used, trimmed of spaces and CR LF, with its case kept.
  EXPECT_EQ(*UuidFromWmiRows({"  4C4C4544-0042-3510-8052-B4C04F4E4D32 \r\n", "other"}),
            "4C4C4544-0042-3510-8052-B4C04F4E4D32");  // lower-cased by the caller
  // No row and an unusable value give two different error texts; "Default" is rejected as well.
  EXPECT_EQ(UuidFromWmiRows({}).error().text(), "未找到系统产品信息");
  EXPECT_EQ(UuidFromWmiRows({"  "}).error().text(), "获取到的 UUID 无效");
  EXPECT_EQ(UuidFromWmiRows({"Default"}).error().text(), "获取到的 UUID 无效");
}

TEST(WindowsUuidTest, PowerShellOutput) {
  // The key matches regardless of case, key and value are trimmed, and the value is lower-cased.
  EXPECT_EQ(*ParsePowerShellUuid("\r\n\r\nUUID : 4C4C4544-0042-3510-8052-B4C04F4E4D32\r\n\r\n"),
            "4c4c4544-0042-3510-8052-b4c04f4e4d32");
  // The empty value is skipped; the value keeps its own colons; no validity check.
  EXPECT_EQ(*ParsePowerShellUuid("uuid :\nName : x\n  Uuid  :  A:B  \n"), "a:b");
  EXPECT_EQ(*ParsePowerShellUuid("UUID : To Be Filled By O.E.M."), "to be filled by o.e.m.");
  // Any output without a non-empty UUID value gives the same single error.
  for (const char* none : {"", "UUID\n", "UUID :   \r\n", "Serial : 123\n"}) {
    EXPECT_EQ(ParsePowerShellUuid(none).error().text(), "无法从PowerShell输出中找到UUID") << none;
  }
}

TEST(WindowsUuidTest, WmiFirstThenPowerShell) {
  int powershell_runs = 0;
  // Counts how often the fallback runs; its value is a placeholder, showing PowerShell output is
  // not validated.
  const auto powershell = [&]() -> Result<std::string> {
    ++powershell_runs;
    return ParsePowerShellUuid("UUID : DEFAULT-STRING");
  };
  // A usable WMI value is lower-cased and the fallback never runs.
  EXPECT_EQ(*ChooseWindowsUuid(std::string("4C4C4544-ABCD"), powershell), "4c4c4544-abcd");
  EXPECT_EQ(powershell_runs, 0);
  // An invalid WMI value fails its lookup; PowerShell's value is not checked.
  EXPECT_EQ(*ChooseWindowsUuid(UuidFromWmiRows({"To Be Filled By O.E.M."}), powershell),
            "default-string");
  // An empty WMI string also falls back, bringing the runs to two.
  EXPECT_EQ(*ChooseWindowsUuid(std::string(""), powershell), "default-string");
  EXPECT_EQ(powershell_runs, 2);
  // When both fail, PowerShell's error is returned and the WMI error is dropped.
  EXPECT_EQ(
      ChooseWindowsUuid(Error("WMI 查询失败: x"),
                        [] { return Result<std::string>(Error("执行PowerShell命令失败: y")); })
          .error()
          .text(),
      "执行PowerShell命令失败: y");
}

TEST(WindowsHostTest, SystemTimesCountAsTheCollectorsCpuTimes) {
  struct Case {
    SystemTimes first, second;  // idle, kernel (idle included), user
    double usage;
  };
  const Case cases[] = {
      {{100, 200, 50}, {200, 400, 50}, 50},  // busy +100 of total +200
      {{0, 0, 0}, {800, 1000, 0}, 20},       // kernel 1000 holds idle 800
      {{0, 0, 0}, {0, 0, 0}, 0},             // nothing moved
      {{0, 100, 0}, {100, 200, 0}, 0},       // only idle grew
      {{100, 200, 0}, {0, 250, 0}, 100},     // busy grew more than total: clamped
      {{500, 600, 0}, {100, 600, 0}, 100},   // busy grew, total did not
  };
  for (const Case& c : cases) {
    // Usage is busy over total times 100: total is the kernel plus user growth, and busy is total
    // minus idle growth. Fifth row: idle falls by 100 and kernel grows by 50, so busy 150 over
    // total 50 is clamped to 100.
    EXPECT_DOUBLE_EQ(CpuUsage(WindowsCpuTimes(c.first), WindowsCpuTimes(c.second)), c.usage)
        << c.second.idle << "/" << c.second.kernel << "/" << c.second.user;
  }
}

TEST(WindowsProcessTest, LifetimeFigures) {
  constexpr uint64_t kSecond = 10'000'000;  // 100 ns units
  // Arguments are CPU time, start and now: 2 s of CPU over 6 - 5 = 1 s of life gives 200.
  EXPECT_DOUBLE_EQ(ProcessCpuPercent(2 * kSecond, 5 * kSecond, 6 * kSecond), 200);
  // 1 s of CPU over 4 s gives 25.
  EXPECT_DOUBLE_EQ(ProcessCpuPercent(kSecond, 0, 4 * kSecond), 25);
  EXPECT_DOUBLE_EQ(ProcessCpuPercent(kSecond, 7 * kSecond, 7 * kSecond), 0);  // no time passed
  EXPECT_DOUBLE_EQ(ProcessCpuPercent(kSecond, 8 * kSecond, 7 * kSecond), 0);  // clock went back
  // 1 GiB of 16 GiB is 6.25; a total of 0 gives 0 instead of a division.
  EXPECT_FLOAT_EQ(ProcessMemPercent(1 << 30, 16ull << 30), 6.25f);
  EXPECT_FLOAT_EQ(ProcessMemPercent(1 << 30, 0), 0);

  // Pids 0 and 4 get fixed names whatever the path; others take the part after the last backslash,
  // and a bare file name is kept whole.
  EXPECT_EQ(WindowsProcessName(0, ""), "System Idle Process");
  EXPECT_EQ(WindowsProcessName(4, "ntoskrnl.exe"), "System");
  EXPECT_EQ(WindowsProcessName(1234, "C:\\Windows\\notepad.exe"), "notepad.exe");
  EXPECT_EQ(WindowsProcessName(1234, "wrenfold-helper.exe"), "wrenfold-helper.exe");
  // A process whose executable path cannot be read has no name (and is
  // left out of the list); only the idle process and the kernel keep theirs.
  EXPECT_EQ(WindowsProcessName(1234, ""), "");
  EXPECT_EQ(WindowsProcessName(0, ""), "System Idle Process");
  EXPECT_EQ(WindowsProcessName(4, ""), "System");
}

TEST(WindowsPortTest, StatesAndLabels) {
  // Indexed by state: 1 to 12 are named, and 0, 13 and any larger value give "".
  const char* const names[] = {"",          "CLOSED",     "LISTEN",  "SYN_SENT",
                               "SYN_RECEIVED", "ESTABLISHED", "FIN_WAIT_1", "FIN_WAIT_2",
                               "CLOSE_WAIT", "CLOSING",    "LAST_ACK", "TIME_WAIT",
                               "DELETE",    ""};
  for (uint32_t state = 0; state < std::size(names); ++state) {
    EXPECT_EQ(WindowsTcpStateName(state), names[state]) << state;
  }
  EXPECT_EQ(WindowsTcpStateName(0xFFFFFFFF), "");
  // Protocol plus address family: tcp or udp, then 4 or 6.
  EXPECT_EQ(PortProtocolLabel(true, false), "tcp4");
  EXPECT_EQ(PortProtocolLabel(true, true), "tcp6");
  EXPECT_EQ(PortProtocolLabel(false, false), "udp4");
  EXPECT_EQ(PortProtocolLabel(false, true), "udp6");
}

TEST(WindowsPortTest, OwnersAreNamedFromTheListingOfThisCollection) {
  auto endpoint = [](int32_t pid) {
    PortConnection c;
    c.protocol = "tcp4";
    c.local_port = 80;
    c.pid = pid;
    return c;
  };
  std::vector<PortConnection> endpoints = {endpoint(0), endpoint(4), endpoint(1200), endpoint(1200),
                                           endpoint(3300), endpoint(-1)};
  // PID 1200 belonged to an editor earlier; the listing taken now holds
  // the server that reuses it.
  const std::vector<ProcessEntry> now = {{0, "", 0, 0, 0},
                                         {4, "", 1, 0, 0},
                                         {1200, "C:\\srv\\server.exe", 99, 0, 0}};
  // Names come only from the listing passed in. Pid 4 gets "System" and 1200 the base name of its
  // current path. Pid 0 gets "" even though it is listed, and 3300 (not listed) and -1 get "" too.
  NameEndpointOwners(endpoints, now);
  std::vector<std::string> names;
  for (const PortConnection& c : endpoints) names.push_back(c.process);
  EXPECT_EQ(names, (std::vector<std::string>{"", "System", "server.exe", "server.exe", "", ""}));
  // Encoded, an unnamed owner has no "process" key.
  EXPECT_EQ(Encode(endpoints[4]).find("\"process\""), std::string::npos);
}

TEST(WindowsDiskTest, BlockDevices) {
  // A single object counts as a one-element list. Size 255369080832.0 becomes an integer, and
  // FileSystem is lower-cased into fsType. VolumeSerialNumber fills both uuid and serial, and
  // DriveType 3 gives "Local" with removable false.
  Result<std::vector<BlockDevice>> one = ParseWindowsBlockDevices(
      R"({"Caption":"C:","DriveType":3,"Name":"C:","FileSystem":"NTFS","Size":255369080832.0,)"
      R"("VolumeSerialNumber":"A1B2C3D4","VolumeName":"System"})");
  ASSERT_TRUE(one.ok()) << one.error().text();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(Encode(one->front()),
            R"({"name":"C:","type":"disk","size":255369080832,"fsType":"ntfs","mount":"C:",)"
            R"("uuid":"A1B2C3D4","label":"System","model":"","serial":"A1B2C3D4",)"
            R"("removable":false,"physical":"Local","protocol":"","group":"","device":"C:"})");

  // DriveType 2 is removable and "Removable", 7 is past the name table so physical is "". Size
  // 1000.9 truncates to 1000. D:'s null size and G:'s text size drop those entries.
  Result<std::vector<BlockDevice>> many =
      ParseWindowsBlockDevices(R"([{"Caption":"E:","DriveType":2,"Size":1000.9},)"
                               R"({"Caption":"F:","DriveType":7,"Size":10},)"
                               R"({"Caption":"D:","DriveType":5,"Size":null},)"
                               R"({"Caption":"G:","DriveType":"3","Size":"20"},)"
                               R"({"Caption":"H:","Size":5}])");
  ASSERT_TRUE(many.ok());
  ASSERT_EQ(many->size(), 3u);  // D: has no size, G:'s size is not a number
  EXPECT_EQ((*many)[0].size, 1000);
  EXPECT_TRUE((*many)[0].removable);
  EXPECT_EQ((*many)[0].physical, "Removable");
  EXPECT_FALSE((*many)[1].removable);
  EXPECT_EQ((*many)[1].physical, "");
  EXPECT_EQ((*many)[2].physical, "");  // no DriveType

  // Parse failures carry fixed texts: empty input, elements that are not objects, and invalid
  // characters.
  EXPECT_EQ(ParseWindowsBlockDevices("").error().text(),
            "failed to parse JSON: unexpected end of JSON input");
  EXPECT_EQ(ParseWindowsBlockDevices("[1,2]").error().text(),
            "failed to parse JSON: json: cannot unmarshal array into Go value of type "
            "map[string]interface {}");
  EXPECT_EQ(ParseWindowsBlockDevices("oops").error().text().rfind(
                "failed to parse JSON: invalid character 'o'", 0),
            0u);
}

TEST(WindowsDiskTest, DriveTypes) {
  const char* names[] = {"Unknown", "NoRoot", "Removable", "Local", "Network", "CD/DVD", "RAM"};
  // Names exist for types 0 to 6 only; 7 and -1 give "".
  for (int i = 0; i < 7; ++i) EXPECT_EQ(DriveTypeName(i), names[i]);
  EXPECT_EQ(DriveTypeName(7), "");
  EXPECT_EQ(DriveTypeName(-1), "");
}

TEST(WindowsDiskTest, FsSizes) {
  Result<std::vector<FsSize>> one = ParseWindowsFsSizes(
      R"({"Access":0,"Caption":"C:","FileSystem":"NTFS","FreeSpace":25,"Size":100})");
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(Encode(one->front()),
            R"({"fs":"C:","type":"NTFS","size":100,"used":75,"available":25,"use":75,)"
            R"("mount":"C:","rw":true})");

  // Access 1 gives rw false, 2 and 4.7 give true, and null gives no value. A missing FreeSpace
  // leaves available 0, and E: with Size 0 is dropped, so four of five remain.
  Result<std::vector<FsSize>> many =
      ParseWindowsFsSizes(R"([{"Access":1,"Caption":"A:","Size":10,"FreeSpace":10},)"
                          R"({"Access":2,"Caption":"B:","Size":10},)"
                          R"({"Access":4.7,"Caption":"C:","Size":10},)"
                          R"({"Access":null,"Caption":"D:","Size":10},)"
                          R"({"Caption":"E:","Size":0}])");
  ASSERT_TRUE(many.ok());
  ASSERT_EQ(many->size(), 4u);
  EXPECT_EQ((*many)[0].rw, false);
  EXPECT_EQ((*many)[1].rw, true);
  EXPECT_EQ((*many)[1].available, 0);
  EXPECT_EQ((*many)[2].rw, true);
  EXPECT_EQ((*many)[3].rw, std::nullopt);
  EXPECT_EQ(Encode((*many)[3]).find("rw"), std::string::npos);

  // Whitespace-only input fails like empty input.
  EXPECT_EQ(ParseWindowsFsSizes("  ").error().text(),
            "failed to parse JSON: unexpected end of JSON input");
}

// Numbers PowerShell could print but no 64-bit integer holds (found by the
// powershell_json fuzz target: converting them was undefined) read as
// absent: a size of 0, no drive type, no access flag.
TEST(WindowsDiskTest, NumbersPastSixtyFourBitsReadAsAbsent) {
  // A DriveType of 1e300 reads as no type, so physical is "". D:'s size does not fit and the entry
  // is dropped, while 9.2e18 fits and is kept exactly.
  auto devices = ParseWindowsBlockDevices(
      R"([{"Caption":"C:","DriveType":1e300,"Size":100},)"
      R"({"Caption":"D:","DriveType":3,"Size":255369080830083080832.0},)"
      R"({"Caption":"E:","Size":9.2e18}])");
  ASSERT_TRUE(devices.ok());
  ASSERT_EQ(devices->size(), 2u);  // D: has no size it could hold
  EXPECT_EQ((*devices)[0].physical, "");
  EXPECT_EQ((*devices)[1].mount, "E:");
  EXPECT_EQ((*devices)[1].size, 9200000000000000000);
  auto sizes = ParseWindowsFsSizes(
      R"([{"Access":1e19,"Caption":"C:","Size":100,"FreeSpace":-1e30}])");
  ASSERT_TRUE(sizes.ok());
  ASSERT_EQ(sizes->size(), 1u);
  EXPECT_EQ((*sizes)[0].available, 0);
  EXPECT_EQ((*sizes)[0].rw, std::nullopt);
}

TEST(WindowsUsbTest, ParsesBlocks) {
  // Blocks are separated by blank lines, and a line of only spaces and a tab counts as blank; each
  // property is a "Key : Value" line.
  const std::string output =
      "\r\n\r\nName              : USB Root Hub (USB 3.0)\r\n"
      "CreationClassName : Win32_USBHub\r\n"
      "DeviceId          : USB\\ROOT_HUB30\\4&1234\r\n"
      "Manufacturer      : (Standard USB HUBs)\r\n"
      "\r\n"
      "Name              : SanDisk Storage Device\r\n"
      "CreationClassName : Win32_PnPEntity\r\n"
      "Manufacturer      : SanDisk\r\n"
      " \t \r\n\r\n"
      "CreationClassName : Win32_PnPEntity\r\n"
      "DeviceId          : USB\\VID_1234\r\n"
      "\r\n"
      "Name : Only A Name\r\n";
  std::vector<UsbDevice> list = ParseWindowsUsbOutput(output);
  ASSERT_EQ(list.size(), 3u);  // the block without a Name is dropped
  EXPECT_EQ(list[0].name, "USB Root Hub (USB 3.0)");
  EXPECT_EQ(list[0].device_id, "USB\\ROOT_HUB30\\4&1234");
  EXPECT_EQ(list[0].manufacturer, "(Standard USB HUBs)");
  // The id is "manufacturer:name", with an empty manufacturer before the colon when none is given.
  EXPECT_EQ(list[0].id, "(Standard USB HUBs):USB Root Hub (USB 3.0)");
  // The Win32_USBHub class with a name holding no storage word reads Hub.
  EXPECT_EQ(list[0].type, "Hub");
  // A block without a DeviceId line leaves device_id empty, encoded as null.
  EXPECT_EQ(list[1].device_id, std::nullopt);
  EXPECT_EQ(list[1].type, "Storage");  // by its name
  EXPECT_EQ(list[2].id, ":Only A Name");
  EXPECT_EQ(list[2].type, "");
  EXPECT_EQ(Encode(list[1]),
            R"({"bus":null,"deviceId":null,"id":"SanDisk:SanDisk Storage Device",)"
            R"("name":"SanDisk Storage Device","type":"Storage","removable":null,"vendor":"",)"
            R"("manufacturer":"SanDisk","maxPower":"","serialNumber":""})");
  EXPECT_TRUE(ParseWindowsUsbOutput("").empty());
  // Lines without a colon give no Name, so no block survives.
  EXPECT_TRUE(ParseWindowsUsbOutput("garbage without colons\n\n\n").empty());
}

TEST(WindowsUsbTest, DeviceBlockDetails) {
  // A later line of a kind overwrites; the class is typed with the name seen
  // so far; an empty DeviceId is still present.
  UsbDevice d = ParseWindowsUsbDevice(
      "Name : first\nCreationClassName : Win32_Keyboard\nName : Second\nDeviceId :\n");
  EXPECT_EQ(d.name, "Second");
  EXPECT_EQ(d.type, "Keyboard");
  EXPECT_EQ(d.device_id, "");
  UsbDevice e = ParseWindowsUsbDevice("CreationClassName : x\nName : Speicher Stick\n");
  EXPECT_EQ(e.type, "");  // the name came after the class line
}

TEST(WindowsUsbTest, ValueAfterColonAndTypes) {
  // The value is everything after the first colon, trimmed, so later colons stay; no colon or
  // nothing after it gives "".
  EXPECT_EQ(ExtractValueAfterColon("DeviceId : USB\\VID:1:2 "), "USB\\VID:1:2");
  EXPECT_EQ(ExtractValueAfterColon("no colon"), "");
  EXPECT_EQ(ExtractValueAfterColon("Name:"), "");
  struct Case {
    const char* cls;
    const char* name;
    const char* type;
  };
  // Class and name arrive lower-cased. A hub class with a storage name is Storage, and any class
  // containing "storagevolume" is Storage. A generic PnP entity is typed by its name alone, so
  // "usb-speicher" is Storage and "camera" is "".
  const Case cases[] = {
      {"win32_usbhub", "mass storage", "Storage"},
      {"win32_usbhub", "generic hub", "Hub"},
      {"x_storagevolume", "", "Storage"},
      {"win32_usbcontrollerdevice", "", "Controller"},
      {"win32_keyboard", "", "Keyboard"},
      {"win32_pointingdevice", "", "Mouse"},
      {"microphone", "", "Microphone"},
      {"win32_diskdrive", "", "Storage"},
      {"win32_pnpentity", "usb-speicher", "Storage"},
      {"win32_pnpentity", "camera", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetWindowsUsbType(c.cls, c.name), c.type) << c.cls;
}

TEST(WindowsAdapterTest, InterfaceListLeavesNdisOnlyInterfacesOut) {
  // The include-all bit must be clear in the flags used to list interfaces.
  EXPECT_EQ(kInterfaceListFlags & kIncludeAllInterfacesFlag, 0u);
}

TEST(WindowsAdapterTest, QueryKeepsThePatternALiteral) {
  EXPECT_EQ(AdapterQuery("TAP-Windows"),
            "SELECT Name FROM Win32_NetworkAdapter WHERE Name LIKE '%TAP-Windows%'");
  // Each single quote and backslash in the pattern gets a backslash before it, so the quote cannot
  // close the LIKE string; the pattern still sits between the % wildcards.
  EXPECT_EQ(AdapterQuery("x' OR Name LIKE '\\"),
            "SELECT Name FROM Win32_NetworkAdapter WHERE Name LIKE '%x\\' OR Name LIKE \\'\\\\%'");
  // Only the quote that opened a WQL string ends it: double and typographic
  // quotes stay plain characters of the pattern.
  EXPECT_EQ(AdapterQuery("a\"b\u2019c"),
            "SELECT Name FROM Win32_NetworkAdapter WHERE Name LIKE '%a\"b\u2019c%'");
}

}  // namespace
}  // namespace wf::system
