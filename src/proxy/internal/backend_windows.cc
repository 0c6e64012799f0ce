// The Windows backend: the WinINet per-connection options of the account the
// service runs as, and PowerShell or tasklist/taskkill. What is written, in
// which order, and what the tools are given and say is decided by the pure
// functions of wininet.h and kill_tools.h; here are only the calls.
#include <windows.h>
#include <wininet.h>

#include <string>
#include <vector>

#include "core/win32.h"
#include "platform/exec_search.h"
#include "platform/run_tool.h"
#include "platform/win32.h"
#include "proxy/internal/backend.h"
#include "proxy/kill_tools.h"
#include "proxy/wininet.h"

namespace wf::proxy::internal {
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

// One InternetSetOptionW call with a null internet handle (wininet::SetOptionCall).
Status InternetSetOption(uint32_t option, const std::vector<wininet::Option>* options) {
  const WinInet& wininet = LoadWinInet();
  if (wininet.set_option == nullptr) return Error(wininet.failure);
  std::vector<std::wstring> texts;
  std::vector<INTERNET_PER_CONN_OPTIONW> list;
  INTERNET_PER_CONN_OPTION_LISTW record{};
  void* buffer = nullptr;
  DWORD length = 0;
  if (options != nullptr) {
    texts.resize(options->size());
    list.resize(options->size());
    for (size_t i = 0; i < options->size(); ++i) {
      const wininet::Option& o = (*options)[i];
      list[i].dwOption = o.option;
      if (o.is_text) {
        Result<std::wstring> wide = win32::Widen(o.text);
        if (!wide.ok()) return wide.error();
        texts[i] = std::move(*wide);
        list[i].Value.pszValue = texts[i].data();
      } else {
        list[i].Value.dwValue = o.number;
      }
    }
    record.dwSize = sizeof record;
    record.pszConnection = nullptr;  // the LAN settings, which are the defaults
    record.dwOptionCount = static_cast<DWORD>(list.size());
    record.dwOptionError = 0;
    record.pOptions = list.data();
    buffer = &record;
    length = sizeof record;
  }
  if (wininet.set_option(nullptr, option, buffer, length) == TRUE) return OkStatus();
  return Error(CallErrorText(::GetLastError(), wininet.lib));
}

class WindowsProcess final : public FoundProcess {
 public:
  explicit WindowsProcess(std::string pid) : pid_(std::move(pid)) {}

  const std::string& id() const override { return pid_; }

  Status End() override {
    return platform::Flatten(platform::RunTool(kill_tools::TaskkillCommand(pid_))).status;
  }

 private:
  const std::string pid_;
};

class WindowsBackend final : public Backend {
 public:
  System system() const override { return System::kWindows; }

  Status WritePac(std::string_view url) override {
    return wininet::SetOptions(wininet::PacOptions(url), InternetSetOption);
  }
  Status WriteGlobal(std::string_view host, std::string_view port,
                     std::string_view bypass) override {
    return wininet::SetOptions(wininet::GlobalOptions(host, port, bypass), InternetSetOption);
  }
  Status WriteOff() override { return wininet::SetOptions(wininet::OffOptions(), InternetSetOption); }

  bool HasPowerShell() override { return platform::LookPath("powershell").ok(); }

  platform::ToolResult RunKillScript(std::string_view name) override {
    return platform::Flatten(platform::RunTool(kill_tools::PowerShellCommand(name)));
  }

  Result<std::vector<std::unique_ptr<FoundProcess>>> FindProcesses(
      const NameFilter& wanted) override {
    platform::ToolResult list = platform::Flatten(platform::RunTool(kill_tools::TasklistCommand()));
    if (!list.status.ok()) return list.status.error();
    std::vector<std::unique_ptr<FoundProcess>> found;
    for (kill_tools::Task& task : kill_tools::ParseTasklist(list.output)) {
      if (wanted(task.image)) found.push_back(std::make_unique<WindowsProcess>(std::move(task.pid)));
    }
    return found;
  }
};

}  // namespace

std::unique_ptr<Backend> NewPlatformBackend() { return std::make_unique<WindowsBackend>(); }

}  // namespace wf::proxy::internal
