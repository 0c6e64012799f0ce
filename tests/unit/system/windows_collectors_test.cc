// The Windows collectors' behaviour on Linux: the neutral collectors over
// the Windows backend's WMI and PowerShell readers (windows_tools.h), fed by
// a fake WMI client and a fake tool runner. What the Win32 calls give comes
// from the fake backend; what WMI and PowerShell give, and how their
// failures and odd answers read, is the real Windows code.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fakes/fake_platform_wmi.h"
#include "fakes/fake_system_backend.h"
#include "fakes/fake_system_tool_runner.h"
#include "json/json.h"
#include "system/manager.h"
#include "system/windows_tools.h"

namespace wf::system {
namespace {

using platform::wmi::Row;
using platform::wmi::Value;
using wf::testing::FakeToolRunner;
using wf::testing::FakeWmiClient;
using wf::testing::Unreadable;
using wf::testing::WmiRow;

// Fixed head of every sizes script; each run appends an optional Where-Object stage and then
// ConvertTo-Json.
constexpr char kSizesScript[] =
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; Get-WmiObject Win32_logicaldisk "
    "| select Access,Caption,FileSystem,FreeSpace,Size";

// Builds one Win32_Processor row; each argument is a WMI Value, so cases can pass integers, text,
// an empty Value or Unreadable to trigger each read failure.
Row Processor(Value manufacturer, Value name, Value mhz, Value logical, Value cores) {
  return WmiRow({{"Manufacturer", manufacturer},
                 {"Name", name},
                 {"MaxClockSpeed", mhz},
                 {"NumberOfLogicalProcessors", logical},
                 {"NumberOfCores", cores}});
}

class WindowsCollectorsTest : public ::testing::Test {
 protected:
  // Wires the processor, UUID, adapter, block device, size and USB hooks of a fake backend to one
  // WindowsToolSources over the fake WMI client and tool runner. Those collectors therefore run
  // the real WMI and PowerShell parsing. Each lambda captures the shared_ptr, keeping the sources
  // alive as long as the backend.
  void SetUp() override {
    auto backend = std::make_unique<wf::testing::FakeSystemBackend>();
    // This text reappears as "platform" in the UUID answer.
    backend->platform = "windows";
    auto tools = std::make_shared<WindowsToolSources>(wmi_, runner_.Runner());
    backend->processor = [tools] { return tools->Processor(); };
    backend->uuid = [tools] { return tools->ProductUuid(); };
    backend->adapters = [tools](std::string_view p) { return tools->AdapterNames(p); };
    backend->block_devices = [tools] { return tools->BlockDevices(); };
    backend->fs_sizes = [tools](std::string_view d) { return tools->FsSizes(d); };
    backend->usb = [tools] { return tools->UsbDevices(); };
    manager_ = Manager::FromBackend(std::move(backend), {"", std::chrono::milliseconds(0)});
  }

  // The collector's error text, or its answer when it succeeded.
  std::string Outcome(std::string_view type) {
    Result<std::string> r = manager_->Collect(type);
    // Folds success and failure into one string so each case compares a single value; failures
    // start with "error: ".
    return r.ok() ? *r : "error: " + r.error().text();
  }

  FakeWmiClient wmi_;
  FakeToolRunner runner_;
  std::unique_ptr<Manager> manager_;
};

TEST_F(WindowsCollectorsTest, ProcessorRowsAndWhatWmiFailuresGive) {
  // Prefix the system info collector puts before the CPU reader's own error.
  const std::string prefix = "error: 获取 CPU 信息失败: ";
  struct Case {
    const char* name;
    Result<std::vector<Row>> rows;
    std::string outcome;  // the error, or the start of the answer's CPU part
  };
  // Failures name the class, the property and what was wrong with it. In the last case the clock
  // arrives as the text "2904" MHz and reads as speed 2.904 and "@ 2.90GHz". Physical cores add up
  // to 4 + 6 = 10, while cpuCore stays 8 rather than 16.
  const Case cases[] = {
      {"query fails", Error("ExecQuery: Invalid query (0x80041017)"),
       prefix + "ExecQuery: Invalid query (0x80041017)"},
      {"no row", std::vector<Row>{}, prefix + "no Win32_Processor row"},
      {"a property cannot be read",
       std::vector<Row>{Processor("GenuineIntel", "Core", int64_t{2904}, int64_t{8}, int64_t{4}),
                        WmiRow({{"Manufacturer", "GenuineIntel"},
                                {"Name", "Core"},
                                {"MaxClockSpeed", int64_t{2904}},
                                {"NumberOfLogicalProcessors", int64_t{8}},
                                {"NumberOfCores", Unreadable{"IWbemClassObject::Get: Not found (0x80041002)"}}})},
       prefix + "Win32_Processor: NumberOfCores: IWbemClassObject::Get: Not found (0x80041002)"},
      {"a clock without value",
       std::vector<Row>{Processor("GenuineIntel", "Core", Value(), int64_t{8}, int64_t{4})},
       prefix + "Win32_Processor: MaxClockSpeed: no value"},
      {"a count that is no number",
       std::vector<Row>{Processor("GenuineIntel", "Core", int64_t{2904}, "eight", int64_t{4})},
       prefix + "Win32_Processor: NumberOfLogicalProcessors: not an integer"},
      {"a name that is no text",
       std::vector<Row>{Processor("GenuineIntel", int64_t{5}, int64_t{2904}, int64_t{8}, int64_t{4})},
       prefix + "Win32_Processor: Name: not a text"},
      // 64-bit figures arrive as text; cores are summed over the packages.
      {"two packages",
       std::vector<Row>{Processor("GenuineIntel", "Core", "2904", int64_t{8}, int64_t{4}),
                        Processor("GenuineIntel", "Core", "2904", int64_t{8}, int64_t{6})},
       R"("cpuManufacturer":"GenuineIntel Core @ 2.90GHz","cpuCore":8,"cpuPhysicalCores":10,"speed":2.904})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the Win32_Processor answer before collecting, so no case sees the
    // previous one's rows.
    wmi_.Answer("Win32_Processor", c.rows);
    // The CPU reader is reached through the system info collector.
    const std::string got = Outcome(kSystemInfo);
    if (c.outcome.rfind("error: ", 0) == 0) {
      EXPECT_EQ(got, c.outcome);
    } else {
      // Success cases only check that the answer contains the given fragment.
      EXPECT_NE(got.find(c.outcome), std::string::npos) << got;
    }
  }
}

TEST_F(WindowsCollectorsTest, UuidFromWmiElsePowerShellThenCached) {
  // WMI fails, then PowerShell fails: the PowerShell path's text.
  wmi_.Answer("Win32_ComputerSystemProduct", Error("CoCreateInstance(WbemLocator): HRESULT 0x80040154"));
  // Runner answer fields: output, exit status, start error. A nonzero exit with no start error
  // reads "exit status 2".
  runner_.Set("uuid", {"", 2, std::nullopt});
  EXPECT_EQ(Outcome(kSystemUuid), "error: 执行PowerShell命令失败: exit status 2");
  runner_.Set("uuid", {"", 0, Error(R"(exec: "powershell": executable file not found in $PATH)")});
  EXPECT_EQ(Outcome(kSystemUuid),
            R"(error: 执行PowerShell命令失败: exec: "powershell": executable file not found in $PATH)");
  // A UUID line with an empty value counts as no UUID.
  runner_.Set("uuid", {"\r\nuuid :\r\n", 0, std::nullopt});
  EXPECT_EQ(Outcome(kSystemUuid), "error: 无法从PowerShell输出中找到UUID");

  // WMI answers, but not a usable UUID: PowerShell is asked.
  for (Result<std::vector<Row>> rows :
       {Result<std::vector<Row>>(std::vector<Row>{}),
        Result<std::vector<Row>>(std::vector<Row>{WmiRow({{"UUID", "To Be Filled By O.E.M."}})}),
        Result<std::vector<Row>>(std::vector<Row>{WmiRow({{"UUID", Unreadable{"IWbemClassObject::Get: x"}}})})}) {
    // Each unusable WMI answer (no row, a placeholder, an unreadable property) must cause exactly
    // one PowerShell run. PowerShell still answers with the empty value, so the outcome is ignored
    // and only the run count is checked.
    wmi_.Answer("Win32_ComputerSystemProduct", rows);
    const size_t before = runner_.calls().size();
    Outcome(kSystemUuid);
    EXPECT_EQ(runner_.calls().size(), before + 1);
  }

  // A valid WMI UUID: lower-cased, no PowerShell, and cached from then on.
  wmi_.Answer("Win32_ComputerSystemProduct",
              std::vector<Row>{WmiRow({{"UUID", " 4C4C4544-0042-3510-8052-B4C04F4E3132 "}})});
  // Run and query counts before the valid answer, to show that later calls add neither.
  const size_t runs = runner_.calls().size();
  const size_t queries = wmi_.queries().size();
  const std::string answer = R"({"uuid":"4c4c4544-0042-3510-8052-b4c04f4e3132","platform":"windows"})";
  // Spaces around the WMI value are trimmed and the text lower-cased.
  EXPECT_EQ(Outcome(kSystemUuid), answer);
  wmi_.Answer("Win32_ComputerSystemProduct", Error("ExecQuery: gone"));
  // WMI would now fail, yet the cached UUID is returned. The query count grows by one in all, from
  // the first of the two calls only.
  EXPECT_EQ(Outcome(kSystemUuid), answer);
  EXPECT_EQ(runner_.calls().size(), runs);
  EXPECT_EQ(wmi_.queries().size(), queries + 1);
}

TEST_F(WindowsCollectorsTest, AdapterCheckThroughWmi) {
  wmi_.Answer("Win32_NetworkAdapter", std::vector<Row>{WmiRow({{"Name", "TAP-Windows Adapter V9"}}),
                                                       WmiRow({{"Name", Value()}}),
                                                       WmiRow({{"Name", "TAP-Windows Adapter #2"}})});
  // Called on the manager directly with the pattern, outside the collector map.
  Result<std::string> found = manager_->CheckNetworkAdapter("TAP-Windows");
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(*found, "TAP-Windows Adapter V9\nTAP-Windows Adapter #2");  // a null name is skipped
  // The pattern sits between % wildcards inside a LIKE clause.
  EXPECT_EQ(wmi_.queries().back(),
            "SELECT Name FROM Win32_NetworkAdapter WHERE Name LIKE '%TAP-Windows%'");

  wmi_.Answer("Win32_NetworkAdapter",
              std::vector<Row>{WmiRow({{"Name", Unreadable{"IWbemClassObject::Get: HRESULT 0x80041001"}}})});
  // One unreadable name fails the whole check, and the text names class and property with no
  // collector prefix.
  EXPECT_EQ(manager_->CheckNetworkAdapter("x").error().text(),
            "Win32_NetworkAdapter: Name: IWbemClassObject::Get: HRESULT 0x80041001");
  wmi_.Answer("Win32_NetworkAdapter", Error("ExecQuery: HRESULT 0x80041017"));
  // A failed query's text passes through unchanged.
  EXPECT_EQ(manager_->CheckNetworkAdapter("x").error().text(), "ExecQuery: HRESULT 0x80041017");
}

TEST_F(WindowsCollectorsTest, PowerShellListingsFailuresAndOddAnswers) {
  struct Case {
    const char* kind;
    FakeToolRunner::Answer answer;
    std::string_view type;
    std::string outcome;
  };
  const Error not_found(R"(exec: "powershell": executable file not found in $PATH)");
  // Disk and size failures use their own English texts, USB failures the Chinese one. Empty output
  // with exit 0 is a parse failure, and an array of numbers fails because each element must be an
  // object. For the bare object: used = 4 - 1 = 3 and use = 75, and Access 0 reads rw true. A USB
  // exit status 3 fails despite output, and output with no blocks is an empty list encoded "null".
  const Case cases[] = {
      {"disks", {"", 1, std::nullopt}, kDiskDeviceInfo,
       "error: failed to execute PowerShell command: exit status 1"},
      {"disks", {"", 0, not_found}, kDiskDeviceInfo,
       R"(error: failed to execute PowerShell command: exec: "powershell": executable file not found in $PATH)"},
      {"disks", {"[1, 2]", 0, std::nullopt}, kDiskDeviceInfo,
       "error: failed to parse JSON: json: cannot unmarshal array into Go value of type "
       "map[string]interface {}"},
      {"disks", {"", 0, std::nullopt}, kDiskDeviceInfo,
       "error: failed to parse JSON: unexpected end of JSON input"},
      {"sizes", {"", 0, std::nullopt}, kDiskSizeInfo,
       "error: failed to parse JSON: unexpected end of JSON input"},
      {"sizes", {"", 5, std::nullopt}, kDiskSizeInfo,
       "error: failed to execute PowerShell command: exit status 5"},
      // One disk comes as a bare object, not a list.
      {"sizes",
       {R"({"Access":0,"Caption":"C:","FileSystem":"NTFS","FreeSpace":1,"Size":4})", 0, std::nullopt},
       kDiskSizeInfo,
       R"([{"fs":"C:","type":"NTFS","size":4,"used":3,"available":1,"use":75,"mount":"C:","rw":true}])"},
      {"usb", {"garbage", 3, std::nullopt}, kUsbDeviceInfo,
       "error: 执行PowerShell命令失败: exit status 3"},
      {"usb", {"no blocks here\r\n", 0, std::nullopt}, kUsbDeviceInfo, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ": " + c.outcome);
    // The kind selects which script this answer is given to; it is set before each collection.
    runner_.Set(c.kind, c.answer);
    EXPECT_EQ(Outcome(c.type), c.outcome);
  }
  // Every run: powershell -Command <script>, standard error not read.
  for (const platform::ToolCommand& call : runner_.calls()) {
    EXPECT_EQ(call.program, "powershell");
    ASSERT_EQ(call.args.size(), 2u);
    EXPECT_EQ(call.args[0], "-Command");
    // Standard error is never merged into the output that is parsed.
    EXPECT_FALSE(call.merge_stderr);
  }
  // /system/all leaves the failed collectors out.
  runner_.Set("disks", {"", 1, std::nullopt});
  runner_.Set("sizes", {"", 1, std::nullopt});
  runner_.Set("usb", {"", 1, std::nullopt});
  wmi_.Answer("Win32_ComputerSystemProduct", Error("ExecQuery: x"));
  runner_.Set("uuid", {"", 1, std::nullopt});
  std::vector<std::string> keys;
  for (const auto& [type, value] : manager_->CollectAll()) keys.push_back(type);
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu_info", "network_stats", "port_info",
                                            "process_info"}));
}

TEST_F(WindowsCollectorsTest, TheDriveFilterReachesPowerShellAsDataOnly) {
  // "null" parses to an empty list, so FsSizes succeeds and only the command it ran is inspected.
  runner_.Set("sizes", {"null", 0, std::nullopt});
  // PowerShell ends a single-quoted string at ' and at the typographic
  // quotes U+2018..U+201B; a subexpression, a backtick and a line end are
  // special in other string forms. None of them may reach the script.
  const std::string drives[] = {
      "C:",
      "C:'; Remove-Item x; '",
      "C:\u2018; Remove-Item x; \u2018",
      "C:\u2019; Remove-Item x; \u2019",
      "C:\u201A; Remove-Item x; \u201A",
      "C:\u201B; Remove-Item x; \u201B",
      "$(Remove-Item x)",
      "C:`\"; Remove-Item x",
      "C:\r\nRemove-Item x",
  };
  for (const std::string& drive : drives) {
    SCOPED_TRACE(drive);
    // Asks for sizes through the disk collector with a filter of one drive.
    Result<std::string> sizes = manager_->disks().FsSizes({drive});
    ASSERT_TRUE(sizes.ok()) << sizes.error().text();
    const platform::ToolCommand call = runner_.calls().back();
    // The script text is the same for every drive: the drive never enters it, and the Where-Object
    // stage compares each Caption with the environment variable.
    EXPECT_EQ(call.args.at(1), std::string(kSizesScript) +
                                   " | Where-Object { $_.Caption -eq $env:WRENFOLD_DRIVE_FILTER } "
                                   "| ConvertTo-Json");
    // The drive travels unchanged as the value of that one variable.
    EXPECT_EQ(call.env, (std::vector<std::pair<std::string, std::string>>{
                            {"WRENFOLD_DRIVE_FILTER", drive}}));
  }
  // No filter: no stage and no variable.
  ASSERT_TRUE(manager_->Collect(kDiskSizeInfo).ok());
  EXPECT_EQ(runner_.calls().back().args.at(1), std::string(kSizesScript) + " | ConvertTo-Json");
  EXPECT_TRUE(runner_.calls().back().env.empty());
  // A NUL cannot travel in an environment block, and no caption holds one:
  // nothing runs and nothing matches.
  const size_t runs = runner_.calls().size();
  // The four-byte string "C:", NUL, "x" yields "null" with no run at all.
  EXPECT_EQ(*manager_->disks().FsSizes({std::string("C:\0x", 4)}), "null");
  EXPECT_EQ(runner_.calls().size(), runs);
}

}  // namespace
}  // namespace wf::system
