// The Windows half of SupervisedChild. The child runs in a Job object of its
// own (see win32::Spawn), so a stop ends its whole tree, and what the child
// left running when it ended is ended with the job once its output is
// drained. Its output pipes are named
// pipes read with overlapped I/O: one reader thread waits on both streams and
// a wake-up event at once, exactly as the Linux reader polls, so no I/O
// thread of the server ever blocks on a child.
#include <windows.h>

#include <algorithm>
#include <thread>

#include "platform/win32.h"
#include "platform/windows_rules.h"
#include "process/internal/line_splitter.h"
#include "process/internal/supervised_child.h"

namespace wf::process::internal {

using Clock = std::chrono::steady_clock;
using platform::win32::UniqueHandle;

struct OsChild {
  UniqueHandle process;
  UniqueHandle job;
  UniqueHandle out;   // read ends of the child's pipes; ReadLoop takes them
  UniqueHandle err;
  UniqueHandle wake;  // auto-reset event: wakes the reader to see child_ended_
};

void OsChildDeleter::operator()(OsChild* os) const { delete os; }

Result<std::shared_ptr<SupervisedChild>> SupervisedChild::Start(
    const LaunchPlan& plan, Info info, std::vector<ProcessEventHandler> handlers,
    ExitCallback on_exit) {
  namespace win32 = platform::win32;
  Result<win32::OutputPipe> out = win32::MakeOutputPipe();
  if (!out.ok()) return StartError(StartStep::kStdoutPipe, out.error());
  Result<win32::OutputPipe> err = win32::MakeOutputPipe();
  if (!err.ok()) return StartError(StartStep::kStderrPipe, err.error());
  UniqueHandle wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!wake.valid()) return StartError(StartStep::kProcess, win32::LastError());

  win32::SpawnOptions options;
  options.program = plan.program;
  options.argv = plan.argv;
  options.dir = plan.dir;
  options.stdout_handle = out->write.get();
  options.stderr_handle = err->write.get();
  info.StartTime = std::chrono::system_clock::now();
  Result<win32::Child> child = win32::Spawn(options);
  if (!child.ok()) return StartError(StartStep::kProcess, child.error());
  // Only the child may hold the write ends, or the pipes never end.
  out->write.Reset();
  err->write.Reset();
  info.PID = child->pid;
  std::unique_ptr<OsChild, OsChildDeleter> os(new OsChild);
  os->process = std::move(child->process);
  os->job = std::move(child->job);
  os->out = std::move(out->read);
  os->err = std::move(err->read);
  os->wake = std::move(wake);
  return std::shared_ptr<SupervisedChild>(new SupervisedChild(
      std::move(info), child->pid, std::move(os), std::move(handlers), std::move(on_exit)));
}

Status SupervisedChild::SignalLocked(StopKind) {
  // Both kinds end the job: the child and everything it started, exit code 1.
  if (!::TerminateJobObject(os_->job.get(), 1)) return platform::win32::LastError();
  return OkStatus();
}

bool SupervisedChild::GroupGone() const {
  return platform::win32::ActiveProcesses(os_->job.get()) == 0;
}

bool SupervisedChild::SignalWholeGroup(StopKind kind) {
  wf::MutexLock lock(mu_);
  if (kind == StopKind::kTerminate) terminating_ = true;
  if (ended_ && platform::win32::ActiveProcesses(os_->job.get()) == 0) return false;
  return ::TerminateJobObject(os_->job.get(), 1) != 0;
}

void SupervisedChild::ReleaseLocked(bool end_group) {
  // What the child started is still in its job: it goes now, not when the
  // record is dropped (the next start, or shutdown).
  if (end_group && platform::win32::ActiveProcesses(os_->job.get()) != 0) {
    ::TerminateJobObject(os_->job.get(), 1);
  }
}

void SupervisedChild::WakeReader() { ::SetEvent(os_->wake.get()); }

namespace {

// One output stream with its outstanding overlapped read.
struct Stream {
  UniqueHandle pipe;
  UniqueHandle event;  // manual reset, signalled when the read completed
  OVERLAPPED ov{};
  bool pending = false;
  std::vector<char> buf;
  LineSplitter splitter;
  size_t owed = 0;

  bool open() const { return pipe.valid(); }

  // Starts the next read; false when the stream ended (or failed).
  bool Issue() {
    ov = OVERLAPPED{};
    ov.hEvent = event.get();
    if (::ReadFile(pipe.get(), buf.data(), static_cast<DWORD>(buf.size()), nullptr, &ov) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      pending = true;  // completion (immediate or later) signals the event
      return true;
    }
    pending = false;
    return false;
  }

  // Bytes waiting in the pipe beyond the outstanding read.
  size_t Available() const {
    DWORD avail = 0;
    if (!::PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &avail, nullptr)) return 0;
    return avail;
  }

  // Cancels the outstanding read and waits until the system let go of buf.
  // Returns the bytes it still delivered.
  DWORD Cancel() {
    DWORD got = 0;
    if (pending) {
      ::CancelIoEx(pipe.get(), &ov);
      if (!::GetOverlappedResult(pipe.get(), &ov, &got, TRUE)) got = 0;
      pending = false;
    }
    return got;
  }
};

}  // namespace

void SupervisedChild::ReadLoop() {
  const char* const types[2] = {kEventData, kEventError};
  Stream streams[2];
  streams[0].pipe = std::move(os_->out);
  streams[1].pipe = std::move(os_->err);
  BatchBuilder batch(queue_, id_);
  int kind = 0;
  auto emit = [&](std::string_view line) { batch.Add(types[kind], line); };
  auto close = [&](Stream& s) {
    s.splitter.Finish(emit);
    s.pipe.Reset();
    s.owed = 0;
  };
  for (kind = 0; kind < 2; ++kind) {
    Stream& s = streams[kind];
    s.buf.resize(LineSplitter::kMaxLine + 1);
    s.event = UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!s.event.valid() || !s.Issue()) close(s);
  }

  // After the child ended: the bytes its pipes held at that moment are read
  // in full (they are its own output); then whatever still holds the pipes
  // open (a grandchild outside a stop) gets until `deadline` to close them.
  bool ended = false;
  Clock::time_point deadline;
  for (;;) {
    if (!streams[0].open() && !streams[1].open()) break;
    DWORD timeout = INFINITE;
    if (ended && streams[0].owed == 0 && streams[1].owed == 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      timeout = static_cast<DWORD>(left.count());
    }
    HANDLE waits[3];
    DWORD n = 0;
    for (Stream& s : streams) {
      if (s.open()) waits[n++] = s.event.get();
    }
    waits[n++] = os_->wake.get();
    if (::WaitForMultipleObjects(n, waits, FALSE, timeout) == WAIT_FAILED) break;
    if (!ended && child_ended_.load()) {
      ended = true;
      deadline = Clock::now() + kDrainLimit;
      for (Stream& s : streams) {
        if (s.open()) s.owed = s.Available();
      }
    }
    batch.Stamp(std::chrono::system_clock::now());
    for (kind = 0; kind < 2; ++kind) {
      Stream& s = streams[kind];
      if (!s.open() || ::WaitForSingleObject(s.event.get(), 0) != WAIT_OBJECT_0) continue;
      DWORD got = 0;
      s.pending = false;
      if (!::GetOverlappedResult(s.pipe.get(), &s.ov, &got, FALSE)) {
        close(s);  // ERROR_BROKEN_PIPE: every writer closed its end
        continue;
      }
      s.owed -= std::min<size_t>(s.owed, got);
      s.splitter.Feed(std::string_view(s.buf.data(), got), emit);
      if (!s.Issue()) close(s);
    }
    batch.Push();
  }
  // Stopped while a stream was still open: deliver what it began.
  batch.Stamp(std::chrono::system_clock::now());
  for (kind = 0; kind < 2; ++kind) {
    Stream& s = streams[kind];
    if (!s.open()) continue;
    const DWORD got = s.Cancel();
    s.splitter.Feed(std::string_view(s.buf.data(), got), emit);
    close(s);
  }
  batch.Push();
  ReaderDone();
}

void SupervisedChild::RecordEnd() {
  const bool waited = ::WaitForSingleObject(os_->process.get(), INFINITE) == WAIT_OBJECT_0;
  DWORD code = 0;
  const bool have_code = waited && ::GetExitCodeProcess(os_->process.get(), &code);
  std::optional<Error> failure;
  if (!have_code) failure = Error::Wrap("wait", platform::win32::LastError());
  wf::MutexLock lock(mu_);
  if (failure.has_value()) {
    SetEndLocked(-1, std::move(failure));
  } else if (code == 0) {
    SetEndLocked(0, std::nullopt);
  } else {
    // Exit codes are unsigned 32-bit values: 0xC000013A stays positive.
    SetEndLocked(static_cast<int64_t>(code), Error(platform::windows::DescribeExit(code)));
  }
}

}  // namespace wf::process::internal
