/*
 * Pure functions that turn raw values gathered on Windows (numbers from system calls, query rows,
 * PowerShell text or JSON) into the strings and records the collectors report. None of them touch
 * the system. Each PowerShell script is kept as a constant beside the parser for its output, so
 * the columns a script selects and the property names its parser reads must change together. JSON
 * from ConvertTo-Json goes through ParseObjects, which accepts null, one object or an array of
 * objects; Format-List text is split line by line instead.
 */
#include "system/windows_rules.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "core/quote.h"
#include "json/json.h"
#include "system/internal/text.h"

namespace wf::system {
namespace {

using internal::ToLower;
using internal::TrimSpace;

// A whole decimal number with an optional sign.
std::optional<int64_t> ParseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    // The sign is removed before ParseUint. Magnitudes above INT64_MAX are refused, so the
    // accepted range is symmetric at ±INT64_MAX.
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::optional<uint64_t> v = internal::ParseUint(s);
  if (!v || *v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return negative ? -static_cast<int64_t>(*v) : static_cast<int64_t>(*v);
}

// Supplies the kind word used in the error text when the decoded document is not an object.
std::string JsonKind(const json::Value& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

// The objects of PowerShell's ConvertTo-Json output: an array of objects,
// or one bare object (a single result is not wrapped in an array).
Result<std::vector<json::Value>> ParseObjects(std::string_view output) {
  Result<json::Value> doc = json::Decode(output);
  if (!doc.ok()) {
    std::string text = doc.error().text();
    // The two end-of-input messages the decoder can give are reported as one text, whichever
    // occurred.
    if (text == "EOF" || text == "unexpected EOF") text = "unexpected end of JSON input";
    return Error::Wrap("failed to parse JSON", Error(text));
  }
  std::vector<json::Value> out;
  // A JSON null document yields an empty list, not an error.
  if (doc->is_null()) return out;
  if (doc->is_array()) {
    bool all_objects = true;
    // An array is accepted only if every element is an object or null, and the nulls are then
    // dropped. An array holding anything else, such as [1], falls through to the error below.
    for (const json::Value& e : *doc) all_objects = all_objects && (e.is_object() || e.is_null());
    if (all_objects) {
      for (json::Value& e : *doc) {
        if (e.is_object()) out.push_back(std::move(e));
      }
      return out;
    }
  }
  if (doc->is_object()) {
    // The decoded document is moved out of the Result so the object is not copied.
    out.push_back(std::move(doc).value());
    return out;
  }
  return Error::Wrap("failed to parse JSON",
                     Error("json: cannot unmarshal " + JsonKind(*doc) +
                           " into Go value of type map[string]interface {}"));
}

// A missing key, or a value of another JSON kind (a number, say), gives an empty string rather
// than an error.
std::string StringProp(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A numeric property truncated to a whole number; absent when that number
// does not fit in 64 bits (converting it would be undefined).
std::optional<int64_t> NumberProp(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  // trunc rounds toward zero, so 2.9 becomes 2 and -2.9 becomes -2. The negated range test below
  // also rejects NaN, because every comparison with NaN is false.
  const double whole = std::trunc(it->get<double>());
  // 2^63 is the first double past INT64_MAX; -2^63 is INT64_MIN itself.
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) return std::nullopt;
  return static_cast<int64_t>(whole);
}

}  // namespace

// For example, "Windows 10 Pro" with build "22000" becomes "Windows 11 Pro" before the prefix is
// added; build 21999, or a build that does not parse, leaves "10" in place. Only the first
// occurrence is replaced. A present csd_version is appended after one space, even when it is
// empty.
std::string WindowsProductName(std::string_view product_name,
                               std::optional<std::string_view> current_build_number,
                               std::optional<std::string_view> csd_version) {
  std::string name(product_name);
  size_t win10 = name.find("Windows 10");
  if (win10 != std::string::npos && current_build_number) {
    std::optional<int64_t> build = ParseInt(*current_build_number);
    if (build && *build > 21999) name.replace(win10, 10, "Windows 11");
  }
  // The fixed prefix is added only when the name does not already begin with it.
  if (name.rfind("Microsoft", 0) != 0) name = "Microsoft " + name;
  if (csd_version) name += " " + std::string(*csd_version);
  return name;
}

// Only the values 1, 2 and 3 have names; any other value gives an empty string.
std::string WindowsPlatformRole(uint32_t product_type) {
  switch (product_type) {
    case 1:
      return "Standalone Workstation";
    case 2:
      return "Server (Domain Controller)";
    case 3:
      return "Server";
    default:
      return "";
  }
}

// For example, 10, 0, 19045 with ubr 3693 gives "10.0.19045.3693 Build 19045.3693". A missing ubr
// prints as 0 in both places.
std::string WindowsVersionText(uint32_t major, uint32_t minor, uint32_t build,
                               std::optional<uint32_t> ubr) {
  const uint32_t u = ubr.value_or(0);
  return fmt::format("{}.{}.{}.{} Build {}.{}", major, minor, build, u, build, u);
}

// The level is used only for architecture 0 and is clamped into i386..i686: level 2 gives i386,
// level 5 gives i586, and level 15 gives i686.
std::string WindowsArchName(uint32_t architecture, uint32_t level) {
  switch (architecture) {
    case 0:
      if (level < 3) return "i386";
      if (level > 6) return "i686";
      return fmt::format("i{}86", level);
    case 5:
      return "arm";
    case 6:
      return "ia64";
    case 9:
      return "x86_64";
    case 12:
      return "aarch64";
    default:
      return "";
  }
}

Result<std::string> WindowsMachineGuid(std::string_view value) {
  // Any length other than 36 characters is rejected; the error text quotes the value and ends in a
  // newline.
  if (value.size() != 36) return Error("HostID incorrect: " + core::Quote(value) + "\n");
  return ToLower(value);
}

CpuTimes WindowsCpuTimes(const SystemTimes& times) {
  // Kernel and user time are summed into the first member and idle goes into the second,
  // unchanged.
  return CpuTimes{times.kernel + times.user, times.idle};
}

bool IsInvalidUUID(std::string_view uuid) {
  // Lowercasing makes the markers case-insensitive, so "To be filled by O.E.M." counts as invalid.
  const std::string lower = ToLower(uuid);
  return lower.empty() || lower == "-" || internal::ContainsText(lower, "o.e.m.") ||
         internal::ContainsText(lower, "default");
}

Result<std::string> UuidFromWmiRows(const std::vector<std::string>& uuids) {
  // Only the first row is used, after trimming; later rows are ignored even if the first is
  // rejected.
  if (uuids.empty()) return Error("未找到系统产品信息");
  std::string_view uuid = TrimSpace(uuids.front());
  if (uuid.empty() || IsInvalidUUID(uuid)) return Error("获取到的 UUID 无效");
  return std::string(uuid);
}

const char kPowerShellUuidScript[] =
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; Get-CimInstance "
    "Win32_ComputerSystemProduct | select UUID | fl";

Result<std::string> ParsePowerShellUuid(std::string_view output) {
  // Lines without a colon are skipped. The key is trimmed and lowercased, so "UUID : ABC" matches
  // and gives "abc". Everything after the first colon is the value, and the first non-empty uuid
  // wins.
  while (!output.empty()) {
    size_t nl = output.find('\n');
    std::string_view piece = TrimSpace(output.substr(0, nl));
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = ToLower(TrimSpace(piece.substr(0, colon)));
    std::string_view value = TrimSpace(piece.substr(colon + 1));
    if (key == "uuid" && !value.empty()) return ToLower(value);
  }
  return Error("无法从PowerShell输出中找到UUID");
}

Result<std::string> ChooseWindowsUuid(const Result<std::string>& wmi,
                                      const std::function<Result<std::string>()>& powershell) {
  // The PowerShell callback runs only when WMI failed or returned an empty string. A non-empty WMI
  // value is lowercased but not checked with IsInvalidUUID here.
  if (!wmi.ok() || wmi->empty()) return powershell();
  return ToLower(*wmi);
}

double ProcessCpuPercent(uint64_t cpu_time, uint64_t created, uint64_t now) {
  if (now <= created) return 0;
  // Both times must use the same unit. For example, 50 units of CPU over 200 units of lifetime
  // gives 25; the result is not capped at 100.
  return 100.0 * static_cast<double>(cpu_time) / static_cast<double>(now - created);
}

float ProcessMemPercent(uint64_t working_set, uint64_t total_physical) {
  if (total_physical == 0) return 0;
  // The ratio is computed in double and narrowed at the end; for example, 2 GiB of an 8 GiB total
  // gives 25.0f.
  return static_cast<float>(100.0 * static_cast<double>(working_set) /
                            static_cast<double>(total_physical));
}

std::string WindowsProcessName(uint32_t pid, std::string_view image_name) {
  if (pid == 0) return "System Idle Process";
  if (pid == 4) return "System";
  // Either separator counts, so "C:\\Windows\\notepad.exe" gives "notepad.exe"; a name with
  // neither is returned whole.
  size_t slash = image_name.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? image_name : image_name.substr(slash + 1));
}

void NameEndpointOwners(std::vector<PortConnection>& endpoints,
                        const std::vector<ProcessEntry>& processes) {
  std::unordered_map<uint32_t, const ProcessEntry*> by_pid;
  by_pid.reserve(processes.size());
  // emplace does not overwrite, so with duplicate pids the first entry keeps the name.
  for (const ProcessEntry& e : processes) by_pid.emplace(e.pid, &e);
  for (PortConnection& c : endpoints) {
    // Non-positive pids and pids not in the map leave process empty, which drops its key when
    // written.
    if (c.pid <= 0) continue;
    auto it = by_pid.find(static_cast<uint32_t>(c.pid));
    if (it != by_pid.end()) c.process = WindowsProcessName(it->first, it->second->image_name);
  }
}

std::string_view WindowsTcpStateName(uint32_t state) {
  static constexpr std::string_view kNames[] = {
      "",           "CLOSED",     "LISTEN",     "SYN_SENT", "SYN_RECEIVED", "ESTABLISHED", "FIN_WAIT_1",
      "FIN_WAIT_2", "CLOSE_WAIT", "CLOSING",    "LAST_ACK", "TIME_WAIT",    "DELETE"};
  // The index equals the state value, so 5 gives ESTABLISHED. 0 and any value past 12 give an
  // empty string.
  return state < std::size(kNames) ? kNames[state] : std::string_view();
}

std::string_view PortProtocolLabel(bool tcp, bool ipv6) {
  if (tcp) return ipv6 ? "tcp6" : "tcp4";
  return ipv6 ? "udp6" : "udp4";
}

std::string DriveTypeName(int64_t drive_type) {
  static const char* const kNames[] = {"Unknown", "NoRoot", "Removable", "Local",
                                       "Network", "CD/DVD", "RAM"};
  // The index equals the drive type, so 3 gives "Local"; values outside 0..6 give an empty string.
  if (drive_type < 0 || drive_type > 6) return "";
  return kNames[drive_type];
}

const char kBlockDeviceScript[] =
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; Get-CimInstance -ClassName "
    "Win32_LogicalDisk | select "
    "Caption,DriveType,Name,FileSystem,Size,VolumeSerialNumber,VolumeName | ConvertTo-Json";

Result<std::vector<BlockDevice>> ParseWindowsBlockDevices(std::string_view output) {
  Result<std::vector<json::Value>> objects = ParseObjects(output);
  if (!objects.ok()) return objects.error();
  std::vector<BlockDevice> out;
  for (const json::Value& o : *objects) {
    BlockDevice d;
    d.name = StringProp(o, "Name");
    d.size = NumberProp(o, "Size").value_or(0);
    d.fs_type = ToLower(StringProp(o, "FileSystem"));
    d.mount = StringProp(o, "Caption");
    d.uuid = StringProp(o, "VolumeSerialNumber");
    d.label = StringProp(o, "VolumeName");
    // uuid and serial both come from VolumeSerialNumber, and device repeats the Caption used for
    // mount.
    d.serial = d.uuid;
    std::optional<int64_t> drive_type = NumberProp(o, "DriveType");
    // Only drive type 2 counts as removable. A missing DriveType also leaves physical empty.
    d.removable = drive_type == 2;
    d.physical = drive_type ? DriveTypeName(*drive_type) : "";
    d.device = d.mount;
    // Drives with a missing, non-numeric or zero Size are dropped, so a drive reporting null Size
    // does not appear.
    if (d.size > 0) out.push_back(std::move(d));
  }
  return out;
}

Result<std::vector<FsSize>> ParseWindowsFsSizes(std::string_view output) {
  Result<std::vector<json::Value>> objects = ParseObjects(output);
  if (!objects.ok()) return objects.error();
  std::vector<FsSize> out;
  for (const json::Value& o : *objects) {
    FsSize f;
    f.size = NumberProp(o, "Size").value_or(0);
    f.available = NumberProp(o, "FreeSpace").value_or(0);
    // Entries without a positive Size are skipped before any other property is read, which also
    // keeps the percentage below from dividing by zero.
    if (f.size <= 0) continue;
    f.fs = StringProp(o, "Caption");
    f.mount = f.fs;
    f.type = StringProp(o, "FileSystem");
    f.used = f.size - f.available;
    // For example, Size 100 with FreeSpace 25 gives used 75 and use 75.0.
    f.use = static_cast<double>(f.used) / static_cast<double>(f.size) * 100;
    // Access equal to 1 gives rw false and any other number gives true; an absent Access leaves rw
    // unset, so its key is dropped.
    if (std::optional<int64_t> access = NumberProp(o, "Access")) f.rw = *access != 1;
    out.push_back(std::move(f));
  }
  return out;
}

const char kUsbScript[] =
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; Get-CimInstance -Query \"SELECT "
    "Name, CreationClassName, DeviceID, Manufacturer FROM Win32_PnPEntity WHERE Description "
    "LIKE '%USB%'\" | Select-Object Name, CreationClassName, DeviceId, Manufacturer | "
    "Format-List";

std::vector<UsbDevice> ParseWindowsUsbOutput(std::string_view output) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  // Split at "\n\s*\n": a line feed, then the longest run of white space
  // that ends in another line feed.
  std::vector<std::string_view> blocks;
  size_t start = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    if (output[i] != '\n') continue;
    size_t last_nl = std::string_view::npos;
    for (size_t k = i + 1; k < output.size() && is_space(output[k]); ++k) {
      if (output[k] == '\n') last_nl = k;
    }
    if (last_nl == std::string_view::npos) continue;
    // The last block is pushed even when empty; blocks without a Name are dropped below.
    blocks.push_back(output.substr(start, i - start));
    start = last_nl + 1;
    i = last_nl;
  }
  blocks.push_back(output.substr(start));

  std::vector<UsbDevice> out;
  for (std::string_view block : blocks) {
    UsbDevice d = ParseWindowsUsbDevice(block);
    if (!d.name.empty()) out.push_back(std::move(d));
  }
  return out;
}

// Keys are matched by prefix, so "Name" is tested before the longer keys. The script selects Name
// before CreationClassName, so the name is already set when the type is chosen from it.
UsbDevice ParseWindowsUsbDevice(std::string_view block) {
  UsbDevice d;
  while (!block.empty()) {
    size_t nl = block.find('\n');
    std::string_view line = TrimSpace(block.substr(0, nl));
    block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    if (line.rfind("Name", 0) == 0) {
      d.name = ExtractValueAfterColon(line);
    } else if (line.rfind("DeviceId", 0) == 0) {
      d.device_id = ExtractValueAfterColon(line);
    } else if (line.rfind("Manufacturer", 0) == 0) {
      d.manufacturer = ExtractValueAfterColon(line);
    } else if (line.rfind("CreationClassName", 0) == 0) {
      d.type = GetWindowsUsbType(ToLower(ExtractValueAfterColon(line)), ToLower(d.name));
    }
  }
  // id stays empty only when both manufacturer and name are empty.
  if (!d.manufacturer.empty() || !d.name.empty()) d.id = d.manufacturer + ":" + d.name;
  return d;
}

std::string ExtractValueAfterColon(std::string_view line) {
  size_t colon = line.find(':');
  // A line without a colon gives an empty string, which for Name makes the block's device be
  // dropped.
  if (colon == std::string_view::npos) return "";
  return std::string(TrimSpace(line.substr(colon + 1)));
}

std::string GetWindowsUsbType(std::string_view cls, std::string_view name) {
  using internal::ContainsText;
  // Both arguments are expected in lower case, as ParseWindowsUsbDevice passes them. Name checks
  // run first, so a storage word in the name outranks any class.
  if (ContainsText(name, "storage") || ContainsText(name, "speicher")) return "Storage";
  if (ContainsText(cls, "usbhub")) return "Hub";
  if (ContainsText(cls, "storage")) return "Storage";
  if (ContainsText(cls, "usbcontroller")) return "Controller";
  if (ContainsText(cls, "keyboard")) return "Keyboard";
  if (ContainsText(cls, "pointing")) return "Mouse";
  if (ContainsText(cls, "microp")) return "Microphone";
  if (ContainsText(cls, "disk")) return "Storage";
  return "";
}

// Backslashes and single quotes get a preceding backslash before the pattern goes inside the
// quoted LIKE operand, with % on both sides; for example, a pattern of O'B becomes O\'B.
std::string AdapterQuery(std::string_view pattern) {
  std::string literal;
  for (char c : pattern) {
    if (c == '\\' || c == '\'') literal += '\\';
    literal += c;
  }
  return "SELECT Name FROM Win32_NetworkAdapter WHERE Name LIKE '%" + literal + "%'";
}

}  // namespace wf::system
