// The Linux half of SupervisedChild: posix_spawn into a process group of its
// own, one reader thread polling both pipes and an eventfd, waitid/waitpid.
#include "process/internal/supervised_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/spawn.h"
#include "process/internal/line_splitter.h"

namespace wf::process::internal {

using Clock = std::chrono::steady_clock;

struct OsChild {
  pid_t pid = -1;
  platform::UniqueFd out;   // read ends of the child's pipes; ReadLoop takes them
  platform::UniqueFd err;
  platform::UniqueFd wake;  // eventfd: wakes the reader to see child_ended_
};

void OsChildDeleter::operator()(OsChild* os) const { delete os; }

namespace {

int SignalOf(StopKind kind) { return kind == StopKind::kTerminate ? SIGTERM : SIGKILL; }

}  // namespace

Result<std::shared_ptr<SupervisedChild>> SupervisedChild::Start(
    const LaunchPlan& plan, Info info, std::vector<ProcessEventHandler> handlers,
    ExitCallback on_exit) {
  Result<platform::Pipe> out = platform::MakePipe();
  if (!out.ok()) return StartError(StartStep::kStdoutPipe, out.error());
  Result<platform::Pipe> err = platform::MakePipe();
  if (!err.ok()) return StartError(StartStep::kStderrPipe, err.error());
  platform::SpawnOptions options;
  options.path = plan.program;
  options.argv = plan.argv;
  options.dir = plan.dir;
  options.env = platform::CurrentEnvironment();
  options.stdout_fd = out->write.get();
  options.stderr_fd = err->write.get();
  info.StartTime = std::chrono::system_clock::now();
  Result<pid_t> pid = platform::Spawn(options);
  if (!pid.ok()) return StartError(StartStep::kProcess, pid.error());
  // Only the child may hold the write ends, or the pipes never end.
  out->write.Reset();
  err->write.Reset();
  info.PID = *pid;
  std::unique_ptr<OsChild, OsChildDeleter> os(new OsChild);
  os->pid = *pid;
  os->out = std::move(out->read);
  os->err = std::move(err->read);
  os->wake = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return std::shared_ptr<SupervisedChild>(
      new SupervisedChild(std::move(info), *pid, std::move(os), std::move(handlers),
                          std::move(on_exit)));
}

Status SupervisedChild::SignalLocked(StopKind kind) {
  return platform::SignalGroup(os_->pid, SignalOf(kind));
}

bool SupervisedChild::GroupGone() const {
  return ::kill(-os_->pid, 0) != 0 && errno == ESRCH;
}

bool SupervisedChild::SignalWholeGroup(StopKind kind) {
  wf::MutexLock lock(mu_);
  if (kind == StopKind::kTerminate) terminating_ = true;
  // Before the end the leader is signalled too (it may have left the group).
  if (!ended_) return platform::SignalGroup(os_->pid, SignalOf(kind)).ok();
  // Until the release the unreaped leader holds the group's ID; after it,
  // while any member remains the ID stays reserved, so it cannot name an
  // unrelated group.
  return ::kill(-os_->pid, SignalOf(kind)) == 0;
}

void SupervisedChild::ReleaseLocked(bool end_group) {
  // The leader is not reaped yet, so the group's ID still names its group.
  if (end_group) ::kill(-os_->pid, SIGKILL);
  (void)platform::Reap(os_->pid);
}

void SupervisedChild::WakeReader() {
  if (os_->wake.valid()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(os_->wake.get(), &one, sizeof one);
  }
}

void SupervisedChild::ReadLoop() {
  const char* const types[2] = {kEventData, kEventError};
  platform::UniqueFd fds[2] = {std::move(os_->out), std::move(os_->err)};
  const platform::UniqueFd& wake = os_->wake;
  LineSplitter splitters[2];
  std::vector<char> buf(LineSplitter::kMaxLine + 1);
  BatchBuilder batch(queue_, id_);
  int kind = 0;
  auto emit = [&](std::string_view line) { batch.Add(types[kind], line); };

  // After the child ended: the bytes its pipes held at that moment are read
  // in full (they are its own output); then whatever still holds the pipes
  // open (a grandchild) gets until `deadline` to close them.
  bool ended = false;
  size_t owed[2] = {0, 0};
  Clock::time_point deadline;
  for (;;) {
    if (!fds[0].valid() && !fds[1].valid()) break;
    int timeout_ms = wake.valid() ? -1 : 100;  // no eventfd: look at the flag
    if (ended && owed[0] == 0 && owed[1] == 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      timeout_ms = timeout_ms < 0 ? static_cast<int>(left.count())
                                  : std::min(timeout_ms, static_cast<int>(left.count()));
    }
    pollfd pfds[3] = {
        {fds[0].get(), POLLIN, 0}, {fds[1].get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    if (::poll(pfds, 3, timeout_ms) < 0) {
      if (errno == EINTR) continue;
      break;  // cannot happen with valid descriptors; stop rather than spin
    }
    if (pfds[2].revents != 0) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = ::read(wake.get(), &count, sizeof count);
    }
    if (!ended && child_ended_.load()) {
      ended = true;
      deadline = Clock::now() + kDrainLimit;
      for (int k = 0; k < 2; ++k) {
        int pending = 0;
        if (fds[k].valid() && ::ioctl(fds[k].get(), FIONREAD, &pending) == 0 && pending > 0) {
          owed[k] = static_cast<size_t>(pending);
        }
      }
    }
    batch.Stamp(std::chrono::system_clock::now());
    for (kind = 0; kind < 2; ++kind) {
      if (!fds[kind].valid() || pfds[kind].revents == 0) continue;
      ssize_t got = ::read(fds[kind].get(), buf.data(), buf.size());
      if (got > 0) {
        owed[kind] -= std::min(owed[kind], static_cast<size_t>(got));
        splitters[kind].Feed(std::string_view(buf.data(), static_cast<size_t>(got)), emit);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        splitters[kind].Finish(emit);
        fds[kind].Reset();
        owed[kind] = 0;
      }
    }
    batch.Push();
  }
  // Stopped while a stream was still open: deliver what it began.
  batch.Stamp(std::chrono::system_clock::now());
  for (kind = 0; kind < 2; ++kind) {
    if (fds[kind].valid()) splitters[kind].Finish(emit);
    fds[kind].Reset();
  }
  batch.Push();
  ReaderDone();
}

void SupervisedChild::RecordEnd() {
  // Not reaped here: ReleaseLocked does that once the group is dealt with.
  Result<platform::ExitStatus> st = platform::WaitForExit(os_->pid);
  wf::MutexLock lock(mu_);
  if (!st.ok()) {
    SetEndLocked(-1, st.error());
  } else if (st->success()) {
    SetEndLocked(0, std::nullopt);
  } else {
    SetEndLocked(st->ExitCode(), wf::Error(st->Describe()));
  }
}

}  // namespace wf::process::internal
