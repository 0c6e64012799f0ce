// Win32 building blocks shared by the Windows implementations of process
// supervision and the tool runner: owned handles, texts that must reach
// the system whole, pipes whose read end can be waited on, and starting a
// child in a Job object. Windows build only (include it from *_windows.cc
// files); plain text conversion is core/win32.h.
//
// Thread-safe: Spawn serialises its handle inheritance (see there); the rest
// keeps no state.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace wf::platform::win32 {

// An owned handle, closed on destruction. Both null and
// INVALID_HANDLE_VALUE count as none.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept;
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE Release();
  void Reset();

 private:
  HANDLE h_ = nullptr;
};

// UTF-8 to UTF-16 for a text the system takes as a C string: one holding a
// NUL would be cut short, so it is refused with "invalid argument".
[[nodiscard]] Result<std::wstring> Widen(std::string_view text);

// An Error with the system's text for GetLastError().
Error LastError();

// One pipe for a child's output stream: `read` is ours, opened for
// overlapped I/O so a reader can wait on several streams and a wake-up at
// once; `write` is the child's (synchronous, not inheritable until Spawn
// hands it over).
struct OutputPipe {
  UniqueHandle read;
  UniqueHandle write;
};
[[nodiscard]] Result<OutputPipe> MakeOutputPipe();

struct SpawnOptions {
  // The program file, as found by the executable search.
  std::string program;
  // argv[0] included; quoted by the C runtime's rules (windows_rules.h).
  std::vector<std::string> argv;
  // Working directory; empty inherits the service's.
  std::string dir;
  // Handles that become the child's standard output and error; null gives
  // the NUL device. Standard input is always the NUL device.
  HANDLE stdout_handle = nullptr;
  HANDLE stderr_handle = nullptr;
  // Variables set in the child's copy of the environment (the way to hand
  // a tool data that must never become part of its command text).
  std::vector<std::pair<std::string, std::string>> set_env;
  // A console program gets no console window (CREATE_NO_WINDOW): for system
  // tools the service runs behind the user's back.
  bool no_window = false;
};

struct Child {
  UniqueHandle process;
  UniqueHandle job;  // KILL_ON_JOB_CLOSE: closing it ends what is left
  DWORD pid = 0;
};

// Starts the child suspended with a copy of the service's environment
// (plus `set_env`),
// puts it in a new Job object (so everything it starts belongs to the job
// too) and then lets it run. Only the given standard handles are inherited.
// A batch file (windows::IsBatchFile) runs through the system's cmd.exe with
// windows::BatchCommandLine. Errors: the system's text, "assign to job:
// <reason>" when the child cannot join its job and "resume: <reason>" when
// it cannot be let run (it is then terminated before it ran); a batch
// file's argument that cmd would not pass on unchanged:
// "argument N: <reason>".
[[nodiscard]] Result<Child> Spawn(const SpawnOptions& options);

// Processes still alive in the job; 0 also when the system cannot say.
DWORD ActiveProcesses(HANDLE job);

}  // namespace wf::platform::win32
