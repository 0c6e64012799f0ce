// The Windows proxy manager: the WinINet per-connection options of the
// account the service runs as, and kill by name through PowerShell or
// tasklist/taskkill.
#include <windows.h>
#include <wininet.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/win32.h"
#include "input/checks.h"
#include "platform/exec_search.h"
#include "platform/run_tool.h"
#include "platform/win32.h"
#include "proxy/kill_name.h"
#include "proxy/manager.h"
#include "proxy/wininet.h"

namespace wf::proxy {
namespace {

namespace win32 = platform::win32;

using InternetSetOptionWFn = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, DWORD);

// The system's text for a failed call: WinINet's own codes (12000-12999)
// have their texts in wininet.dll's message table.
std::string CallErrorText(DWORD code, HMODULE wininet) {
  if (code >= 12000 && code < 13000 && wininet != nullptr) {
    wchar_t buf[512];
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, wininet,
                               code, 0, buf, static_cast<DWORD>(std::size(buf)), nullptr);
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
    if (n > 0) return core::Narrow(std::wstring_view(buf, n));
  }
  return core::Win32ErrorText(code);
}

// InternetSetOptionW from the system directory's wininet.dll, resolved once
// for the life of the service (the library stays loaded). A missing library
// or function is an error value here: the request fails with its reason
// instead of ending abruptly.
struct WinInet {
  HMODULE lib = nullptr;
  InternetSetOptionWFn set_option = nullptr;
  std::string failure;  // why set_option is missing
};

const WinInet& LoadWinInet() {
  static const WinInet loaded = [] {
    WinInet w;
    w.lib = ::LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (w.lib == nullptr) {
      w.failure = "load wininet.dll: " + core::Win32ErrorText(::GetLastError());
      return w;
    }
    // Through a generic function pointer: GetProcAddress's own type differs.
    w.set_option = reinterpret_cast<InternetSetOptionWFn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(w.lib, "InternetSetOptionW")));
    if (w.set_option == nullptr) {
      w.failure = "find InternetSetOptionW: " + core::Win32ErrorText(::GetLastError());
    }
    return w;
  }();
  return loaded;
}

// One call with a null internet handle; the system's reason on failure.
Status InternetSetOption(DWORD option, void* buffer, DWORD length) {
  const WinInet& wininet = LoadWinInet();
  if (wininet.set_option == nullptr) return Error(wininet.failure);
  if (wininet.set_option(nullptr, option, buffer, length) == TRUE) return OkStatus();
  return Error(CallErrorText(::GetLastError(), wininet.lib));
}

// Writes the option list, then tells running programs, in this order; the
// first failure ends the sequence and what was written stays written.
Status SetOptions(const std::vector<wininet::Option>& options) {
  std::vector<std::wstring> texts(options.size());
  std::vector<INTERNET_PER_CONN_OPTIONW> list(options.size());
  for (size_t i = 0; i < options.size(); ++i) {
    list[i].dwOption = options[i].option;
    if (options[i].is_text) {
      Result<std::wstring> wide = win32::Widen(options[i].text);
      if (!wide.ok()) return wide.error();
      texts[i] = std::move(*wide);
      list[i].Value.pszValue = texts[i].data();
    } else {
      list[i].Value.dwValue = options[i].number;
    }
  }
  INTERNET_PER_CONN_OPTION_LISTW record{};
  record.dwSize = sizeof record;
  record.pszConnection = nullptr;  // the LAN settings, which are the defaults
  record.dwOptionCount = static_cast<DWORD>(list.size());
  record.dwOptionError = 0;
  record.pOptions = list.data();
  if (Status s = InternetSetOption(INTERNET_OPTION_PER_CONNECTION_OPTION, &record, sizeof record);
      !s.ok()) {
    return Error::Wrap("InternetSetOption(PerConnectionOption)", s.error());
  }
  struct Notice {
    DWORD option;
    const char* name;
  };
  constexpr Notice kNotices[] = {
      {INTERNET_OPTION_SETTINGS_CHANGED, "InternetSetOption(SettingsChanged)"},
      {INTERNET_OPTION_PROXY_SETTINGS_CHANGED, "InternetSetOption(ProxySettingsChanged)"},
      {INTERNET_OPTION_REFRESH, "InternetSetOption(Refresh)"},
  };
  for (const Notice& n : kNotices) {
    if (Status s = InternetSetOption(n.option, nullptr, 0); !s.ok()) {
      return Error::Wrap(n.name, s.error());
    }
  }
  return OkStatus();
}

// The PowerShell script of Kill. It never changes: the name arrives in the
// environment variable, and -like treats it as a pattern to match, never as
// script text.
constexpr char kKillNameVariable[] = "WRENFOLD_KILL_NAME";
constexpr char kKillScript[] =
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; "
    "$pattern = '*' + $env:WRENFOLD_KILL_NAME + '*'; "
    "Get-Process | Where-Object { $_.ProcessName -like $pattern } | "
    "ForEach-Object { Stop-Process -Id $_.Id -Force -ErrorAction Stop }";

class WindowsManager : public Manager {
 public:
  explicit WindowsManager(const core::Config& config) : config_(config) {}

  Status Kill(std::string_view name) override {
    core::Log("Killing processes with name: {}", name);
    if (Status valid = ValidateKillName(name); !valid.ok()) {
      return Error::Wrap("invalid process name", valid.error());
    }
    return HasPowerShell() ? KillWithPowerShell(name) : KillWithTaskkill(name);
  }

  Status SetGlobalProxy(std::string_view host, std::string_view port,
                        std::string_view bypass) override {
    core::Log("Setting global proxy to {}:{} with bypass: {}", host, port, bypass);
    const std::string server = std::string(host) + ":" + std::string(port);
    // A value the system cannot take as a C string is refused before any
    // write, unwrapped.
    for (const std::string& text : {server, wininet::FilterWinInetBypass(bypass)}) {
      if (Result<std::wstring> wide = win32::Widen(text); !wide.ok()) return wide.error();
    }
    if (Status s = SetOptions(wininet::GlobalOptions(host, port, bypass)); !s.ok()) {
      return Error::Wrap("InternetSetOption failed", s.error());
    }
    return OkStatus();
  }

  Status SetPACProxy(std::string_view url) override {
    core::Log("Setting PAC proxy to: {}", url);
    if (Status s = SetOptions(wininet::PacOptions(url)); !s.ok()) {
      core::Log("Failed to set PAC proxy: {}", s.error().text());
      return Error::Wrap("failed to set PAC proxy", s.error());
    }
    core::Log("Successfully set PAC proxy");
    return OkStatus();
  }

  Status TurnOffProxy() override {
    core::Log("Turning off proxy");
    if (Status s = SetOptions(wininet::OffOptions()); !s.ok()) {
      core::Log("Failed to turn off proxy: {}", s.error().text());
      return Error::Wrap("failed to turn off proxy", s.error());
    }
    core::Log("Successfully turned off proxy");
    return OkStatus();
  }

 private:
  bool HasPowerShell() {
    std::call_once(powershell_once_, [this] {
      has_powershell_ = platform::LookPath("powershell").ok();
      core::Log("PowerShell availability check: {}", has_powershell_);
    });
    return has_powershell_;
  }

  Status KillWithPowerShell(std::string_view name) {
    platform::ToolResult run = platform::Flatten(platform::RunTool(
        {.program = "powershell",
         .args = {"-Command", kKillScript},
         .env = {{kKillNameVariable, std::string(name)}}}));
    if (run.status.ok()) {
      core::Log("Successfully killed processes with name: {} using PowerShell", name);
      return OkStatus();
    }
    if (run.output.find("Cannot find a process") != std::string::npos) {
      core::Log("No processes found with name: {}", name);
      return OkStatus();
    }
    return Error(fmt::format("failed to kill processes with PowerShell: {}, output: {}",
                             run.status.error().text(), run.output));
  }

  Status KillWithTaskkill(std::string_view name) {
    platform::ToolResult list = platform::Flatten(platform::RunTool(
        {.program = "tasklist",
         .args = {"/FI", fmt::format("IMAGENAME eq *{}*", name), "/FO", "CSV", "/NH"},
         .merge_stderr = false}));
    if (!list.status.ok()) return Error::Wrap("failed to list processes", list.status.error());
    const std::vector<std::string> pids = wininet::ParseTasklistPids(list.output);
    if (pids.empty()) {
      core::Log("No processes found with name: {}", name);
      return OkStatus();
    }
    for (const std::string& pid : pids) {
      platform::ToolResult kill = platform::Flatten(platform::RunTool(
          {.program = "taskkill", .args = {"/PID", pid, "/F"}, .merge_stderr = false}));
      if (!kill.status.ok()) {
        core::Log("Warning: failed to kill process with PID {}: {}", pid, kill.status.error().text());
      }
    }
    core::Log("Successfully killed {} processes with name: {} using taskkill", pids.size(), name);
    return OkStatus();
  }

  // Immutable after construction. No operation reads the Config.
  [[maybe_unused]] const core::Config& config_;
  // Set once under powershell_once_; concurrent first callers wait for it.
  std::once_flag powershell_once_;
  bool has_powershell_ = false;
};

}  // namespace

std::unique_ptr<Manager> NewManager(const core::Config& config) {
  return std::make_unique<WindowsManager>(config);
}

}  // namespace wf::proxy
