// Host values, memory and CPU times from Win32 and the registry.
#include <windows.h>
#include <winternl.h>

#include "core/win32.h"
#include "system/windows_rules.h"
#include "system/windows_sources.h"

namespace wf::system {
namespace {

constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr wchar_t kCryptographyKey[] = L"SOFTWARE\\Microsoft\\Cryptography";

// Builds error text as "<call>: <message>". Registry calls pass their LSTATUS cast to DWORD, since
// both are Win32 error codes.
Error Win32Error(std::string_view call, DWORD code) {
  return Error(std::string(call) + ": " + core::Win32ErrorText(code));
}

// Gives the "HKLM\<key>\<name>" form used only in error text.
std::string RegistryName(const wchar_t* key, const wchar_t* name) {
  return "HKLM\\" + core::Narrow(key) + "\\" + core::Narrow(name);
}

// A REG_SZ value under HKEY_LOCAL_MACHINE.
Result<std::string> RegistryText(const wchar_t* key, const wchar_t* name) {
  DWORD size = 0;
  // With a null buffer, RegGetValueW only reports the value's size in bytes (terminator included)
  // in `size`.
  LSTATUS rc = ::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &size);
  std::wstring value;
  // The value may grow between the size query and the read: a few tries.
  for (int attempt = 0; attempt < 4 && (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA); ++attempt) {
    // `size` is in bytes, so the buffer gets one spare wchar_t for a terminator. For example, 20
    // bytes become 11 characters, and `size` is reset to 22 bytes for the read.
    value.resize(size / sizeof(wchar_t) + 1);
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    rc = ::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, value.data(), &size);
    if (rc == ERROR_SUCCESS) {
      // The returned byte count includes the terminator. For example, 22 bytes limit wcsnlen to 11
      // characters, and it stops at the NUL at 10.
      value.resize(wcsnlen(value.data(), size / sizeof(wchar_t)));
      return core::Narrow(value);
    }
  }
  // Reached after four unsuccessful reads or any error other than ERROR_MORE_DATA; the last status
  // code is reported.
  return Win32Error("read " + RegistryName(key, name), static_cast<DWORD>(rc));
}

// RRF_RT_REG_DWORD makes RegGetValueW fail when the value has another type, so a mistyped value
// becomes an error instead of a misread.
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

// Turns a failed read into nullopt, which discards the error text; used for the registry values
// that may be absent.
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
  // When the module or the export is not found, the code from the call that failed is reported.
  if (fn == nullptr) return Win32Error("load RtlGetVersion", ::GetLastError());
  RTL_OSVERSIONINFOEXW info{};
  // Set to the extended structure's size so the call fills the EX fields, including wProductType
  // used for the platform role.
  info.dwOSVersionInfoSize = sizeof info;
  LONG status = fn(&info);
  // An NTSTATUS of 0 means success; other values are mapped to a Win32 code so the message text
  // matches the rest.
  if (status != 0) {
    return Error("RtlGetVersion: " +
                 core::Win32ErrorText(::RtlNtStatusToDosError(static_cast<NTSTATUS>(status))));
  }
  return info;
}

}  // namespace

// The hostname, version, ProductName and MachineGuid are required and end the call on failure.
// CurrentBuildNumber, CSDVersion and UBR may be missing and are passed on as nullopt.
Result<SystemInfoData> ReadHostFacts() {
  SystemInfoData h;
  wchar_t name[256];
  // The capacity is given in characters. On success `size` holds the name's length without the
  // terminator, which the view below relies on.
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
  h.kernel = WindowsVersionText(version->dwMajorVersion, version->dwMinorVersion,
                                version->dwBuildNumber, ubr);
  h.release = h.kernel;

  // GetNativeSystemInfo reports the machine's own architecture even for a 32-bit process on 64-bit
  // Windows.
  SYSTEM_INFO si{};
  ::GetNativeSystemInfo(&si);
  h.arch = WindowsArchName(si.wProcessorArchitecture, si.wProcessorLevel);

  Result<std::string> guid = RegistryText(kCryptographyKey, L"MachineGuid");
  if (!guid.ok()) return guid.error();
  Result<std::string> build = WindowsMachineGuid(*guid);
  if (!build.ok()) return build.error();
  h.build = std::move(build).value();

  // Milliseconds since boot truncated to whole seconds. For example, 90500 becomes 90.
  h.uptime = ::GetTickCount64() / 1000;
  return h;
}

namespace {

uint64_t Ticks(const FILETIME& t) {
  // Joins the two 32-bit halves into one count of 100-nanosecond units. For example, high 1 and
  // low 5 give 4294967301.
  return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

}  // namespace

Result<MemoryStatus> ReadMemory() {
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  if (!::GlobalMemoryStatusEx(&m)) return Win32Error("GlobalMemoryStatusEx", ::GetLastError());
  return MemoryStatus{m.ullTotalPhys, m.ullAvailPhys, static_cast<uint32_t>(m.dwMemoryLoad)};
}

Result<SystemTimes> ReadSystemTimes() {
  FILETIME idle, kernel, user;
  if (!::GetSystemTimes(&idle, &kernel, &user)) {
    return Win32Error("GetSystemTimes", ::GetLastError());
  }
  // As Win32 reports it, the kernel time already contains the idle time; the three counts are
  // passed on unchanged.
  return SystemTimes{Ticks(idle), Ticks(kernel), Ticks(user)};
}

}  // namespace wf::system
