#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdio>

#include "app/entry.h"
#include "core/mutex.h"
#include "core/win32.h"

namespace wf::app {
namespace {

// The first console control event, kept for WaitForStopSignal.
wf::Mutex stop_mu;
wf::CondVar stop_cv;
const char* first_stop WF_GUARDED_BY(stop_mu) = nullptr;

// Runs on a thread the system starts for each event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  {
    wf::MutexLock lock(stop_mu);
    if (first_stop == nullptr) first_stop = interrupt ? "interrupt" : "terminated";
  }
  stop_cv.NotifyAll();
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
  wf::MutexLock lock(stop_mu);
  while (first_stop == nullptr) stop_cv.Wait(stop_mu);
  return first_stop;
}

}  // namespace wf::app
