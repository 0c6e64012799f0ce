#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdio>
#include <condition_variable>
#include <mutex>

#include "app/entry.h"
#include "core/win32.h"

namespace wf::app {
namespace {

// The first console control event, kept for WaitForStopSignal.
std::mutex stop_mu;
std::condition_variable stop_cv;
const char* first_stop = nullptr;  // Guarded by stop_mu.

// Runs on a thread the system starts for each event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  {
    std::lock_guard<std::mutex> lock(stop_mu);
    if (first_stop == nullptr) first_stop = interrupt ? "interrupt" : "terminated";
  }
  stop_cv.notify_all();
  if (interrupt) return TRUE;
  // The system ends the process once this handler returns from a close,
  // log-off or shutdown event: hold it while the shutdown runs; the entry
  // ends the process when done.
  for (;;) ::Sleep(INFINITE);
}

}  // namespace

std::vector<std::string> StartProcess(int, char**) {
  ::SetConsoleOutputCP(CP_UTF8);
  // Texts go out byte for byte: "\n" stays "\n", as on every platform.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // argv of main is in the ANSI code page; the UTF-16 command line keeps
  // every character.
  std::vector<std::string> args;
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  for (int i = 0; wide != nullptr && i < n; ++i) args.push_back(core::Narrow(wide[i]));
  if (wide != nullptr) ::LocalFree(wide);
  return args;
}

void HoldStopSignals() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

std::string WaitForStopSignal() {
  std::unique_lock<std::mutex> lock(stop_mu);
  stop_cv.wait(lock, [] { return first_stop != nullptr; });
  return first_stop;
}

}  // namespace wf::app
