// Host values, memory, CPU times and the product UUID from Win32, the
// registry and WMI.
#include <windows.h>
#include <winternl.h>

#include <fmt/format.h>

#include "core/win32.h"
#include "platform/wmi.h"
#include "system/windows_rules.h"
#include "system/windows_sources.h"

namespace wf::system {
namespace {

constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr wchar_t kCryptographyKey[] = L"SOFTWARE\\Microsoft\\Cryptography";

Error Win32Error(std::string_view call, DWORD code) {
  return Error(std::string(call) + ": " + core::Win32ErrorText(code));
}

std::string RegistryName(const wchar_t* key, const wchar_t* name) {
  return "HKLM\\" + core::Narrow(key) + "\\" + core::Narrow(name);
}

// A REG_SZ value under HKEY_LOCAL_MACHINE.
Result<std::string> RegistryText(const wchar_t* key, const wchar_t* name) {
  DWORD size = 0;
  LSTATUS rc = ::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &size);
  std::wstring value;
  // The value may grow between the size query and the read: a few tries.
  for (int attempt = 0; attempt < 4 && (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA); ++attempt) {
    value.resize(size / sizeof(wchar_t) + 1);
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    rc = ::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, value.data(), &size);
    if (rc == ERROR_SUCCESS) {
      value.resize(wcsnlen(value.data(), size / sizeof(wchar_t)));
      return core::Narrow(value);
    }
  }
  return Win32Error("read " + RegistryName(key, name), static_cast<DWORD>(rc));
}

Result<uint32_t> RegistryDword(const wchar_t* key, const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  LSTATUS rc =
      ::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (rc != ERROR_SUCCESS) {
    return Win32Error("read " + RegistryName(key, name), static_cast<DWORD>(rc));
  }
  return static_cast<uint32_t>(value);
}

template <typename T>
std::optional<T> Optional(Result<T> r) {
  return r.ok() ? std::optional<T>(std::move(r).value()) : std::nullopt;
}

// The true version numbers: GetVersionEx answers what the manifest allows,
// RtlGetVersion what the system is.
Result<RTL_OSVERSIONINFOEXW> ReadVersion() {
  using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOEXW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto fn = ntdll != nullptr
                ? reinterpret_cast<RtlGetVersionFn>(
                      reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                : nullptr;
  if (fn == nullptr) return Win32Error("load RtlGetVersion", ::GetLastError());
  RTL_OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  LONG status = fn(&info);
  if (status != 0) {
    return Error("RtlGetVersion: " +
                 core::Win32ErrorText(::RtlNtStatusToDosError(static_cast<NTSTATUS>(status))));
  }
  return info;
}

struct HostValues {
  std::string hostname;
  std::string distro;
  std::string platform;
  std::string version;
  std::string arch;
  std::string build;
  uint64_t uptime = 0;
};

Result<HostValues> ReadHostValues() {
  HostValues h;
  wchar_t name[256];
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
    return Win32Error("GetComputerNameEx", ::GetLastError());
  }
  h.hostname = core::Narrow(std::wstring_view(name, size));

  Result<RTL_OSVERSIONINFOEXW> version = ReadVersion();
  if (!version.ok()) return version.error();
  Result<std::string> product = RegistryText(kCurrentVersionKey, L"ProductName");
  if (!product.ok()) return product.error();
  std::optional<std::string> build_number =
      Optional(RegistryText(kCurrentVersionKey, L"CurrentBuildNumber"));
  std::optional<std::string> csd = Optional(RegistryText(kCurrentVersionKey, L"CSDVersion"));
  std::optional<uint32_t> ubr = Optional(RegistryDword(kCurrentVersionKey, L"UBR"));
  h.distro = WindowsProductName(*product,
                                build_number ? std::optional<std::string_view>(*build_number)
                                             : std::nullopt,
                                csd ? std::optional<std::string_view>(*csd) : std::nullopt);
  h.platform = WindowsPlatformRole(version->wProductType);
  h.version = WindowsVersionText(version->dwMajorVersion, version->dwMinorVersion,
                                 version->dwBuildNumber, ubr);

  SYSTEM_INFO si{};
  ::GetNativeSystemInfo(&si);
  h.arch = WindowsArchName(si.wProcessorArchitecture, si.wProcessorLevel);

  Result<std::string> guid = RegistryText(kCryptographyKey, L"MachineGuid");
  if (!guid.ok()) return guid.error();
  Result<std::string> build = WindowsMachineGuid(*guid);
  if (!build.ok()) return build.error();
  h.build = std::move(build).value();

  h.uptime = ::GetTickCount64() / 1000;
  return h;
}

struct Processor {
  std::string manufacturer;
  std::string name;
  int64_t max_clock_mhz = 0;
  int64_t logical = 0;
  int64_t cores = 0;
};

Result<std::vector<Processor>> ReadProcessors() {
  Result<std::vector<platform::wmi::Row>> rows = platform::wmi::Query(
      "SELECT Manufacturer, Name, MaxClockSpeed, NumberOfLogicalProcessors, NumberOfCores FROM "
      "Win32_Processor",
      {"Manufacturer", "Name", "MaxClockSpeed", "NumberOfLogicalProcessors", "NumberOfCores"});
  if (!rows.ok()) return rows.error();
  std::vector<Processor> out;
  for (const platform::wmi::Row& r : *rows) {
    Processor p;
    p.manufacturer = r.Text("Manufacturer");
    p.name = r.Text("Name");
    p.max_clock_mhz = r.Integer("MaxClockSpeed").value_or(0);
    p.logical = r.Integer("NumberOfLogicalProcessors").value_or(0);
    p.cores = r.Integer("NumberOfCores").value_or(0);
    out.push_back(std::move(p));
  }
  return out;
}

uint64_t Ticks(const FILETIME& t) {
  return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

Result<std::string> UuidViaWmi() {
  Result<std::vector<platform::wmi::Row>> rows =
      platform::wmi::Query("SELECT UUID FROM Win32_ComputerSystemProduct", {"UUID"});
  if (!rows.ok()) return Error::Wrap("WMI 查询失败", rows.error());
  std::vector<std::string> uuids;
  for (const platform::wmi::Row& r : *rows) uuids.push_back(r.Text("UUID"));
  return UuidFromWmiRows(uuids);
}

Result<std::string> UuidViaPowerShell() {
  Result<std::string> output = RunPowerShell(kPowerShellUuidScript);
  if (!output.ok()) return Error::Wrap("执行PowerShell命令失败", output.error());
  return ParsePowerShellUuid(*output);
}

}  // namespace

Result<MemoryStatus> ReadMemory() {
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  if (!::GlobalMemoryStatusEx(&m)) return Win32Error("GlobalMemoryStatusEx", ::GetLastError());
  return MemoryStatus{m.ullTotalPhys, m.ullAvailPhys, m.dwMemoryLoad};
}

Result<SystemTimes> ReadSystemTimes() {
  FILETIME idle, kernel, user;
  if (!::GetSystemTimes(&idle, &kernel, &user)) {
    return Win32Error("GetSystemTimes", ::GetLastError());
  }
  return SystemTimes{Ticks(idle), Ticks(kernel), Ticks(user)};
}

Result<SystemInfoData> ReadSystemInfo() {
  Result<HostValues> host = ReadHostValues();
  if (!host.ok()) return Error::Wrap("获取 host 信息失败", host.error());
  Result<MemoryStatus> mem = ReadMemory();
  if (!mem.ok()) return Error::Wrap("获取内存信息失败", mem.error());
  Result<std::vector<Processor>> cpus = ReadProcessors();
  if (!cpus.ok()) return Error::Wrap("获取 CPU 信息失败", cpus.error());
  if (cpus->empty()) return Error("获取 CPU 信息失败: no Win32_Processor row");
  // The physical core count is the sum over every package of the same
  // rows, so it cannot fail once the packages were read.
  int64_t physical = 0;
  for (const Processor& p : *cpus) physical += p.cores;
  const Processor& first = cpus->front();
  const double ghz = static_cast<double>(first.max_clock_mhz) / 1000;

  SystemInfoData d;
  d.hostname = host->hostname;
  d.distro = host->distro;
  d.platform = host->platform;
  d.kernel = host->version;
  d.arch = host->arch;
  d.release = host->version;
  d.build = host->build;
  d.uptime = host->uptime;
  d.freemem = mem->available;
  d.totalmem = mem->total;
  d.cpu_manufacturer = fmt::format("{} {} @ {:.2f}GHz", first.manufacturer, first.name, ghz);
  d.cpu_core = static_cast<int32_t>(first.logical);
  d.cpu_physical_cores = physical;
  d.speed = ghz;
  return d;
}

Result<std::string> ReadSystemUuid() { return ChooseWindowsUuid(UuidViaWmi(), UuidViaPowerShell); }

}  // namespace wf::system
