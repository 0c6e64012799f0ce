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

#include "process/internal/line_splitter.h"

namespace wf::process::internal {

using Clock = std::chrono::steady_clock;

SupervisedChild::SupervisedChild(Info info, pid_t pid, platform::UniqueFd out,
                                 platform::UniqueFd err, std::vector<ProcessEventHandler> handlers,
                                 ExitCallback on_exit)
    : id_(info.ID),
      pid_(pid),
      on_exit_(std::move(on_exit)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      info_(std::move(info)),
      handlers_(std::make_shared<const std::vector<ProcessEventHandler>>(std::move(handlers))) {
  reader_ = std::thread(&SupervisedChild::ReadLoop, this, std::move(out), std::move(err));
  monitor_ = std::thread(&SupervisedChild::MonitorLoop, this);
  delivery_ = std::thread(&SupervisedChild::DeliverLoop, this);
}

SupervisedChild::~SupervisedChild() { Join(); }

void SupervisedChild::Join() {
  if (reader_.joinable()) reader_.join();
  if (monitor_.joinable()) monitor_.join();
  if (delivery_.joinable()) delivery_.join();
}

Info SupervisedChild::GetInfo() const {
  wf::MutexLock lock(mu_);
  return info_;
}

bool SupervisedChild::Running() const {
  wf::MutexLock lock(mu_);
  return info_.Status == kStatusRunning;
}

void SupervisedChild::AddHandlers(const std::vector<ProcessEventHandler>& handlers) {
  if (handlers.empty()) return;
  wf::MutexLock lock(mu_);
  auto next = std::make_shared<std::vector<ProcessEventHandler>>(*handlers_);
  next->insert(next->end(), handlers.begin(), handlers.end());
  handlers_ = std::move(next);
}

void SupervisedChild::RemoveHandler(const ProcessEventHandler& handler) {
  wf::MutexLock lock(mu_);
  auto next = std::make_shared<std::vector<ProcessEventHandler>>(*handlers_);
  for (auto it = next->begin(); it != next->end(); ++it) {
    if (*it == handler) {
      next->erase(it);
      handlers_ = std::move(next);
      return;
    }
  }
}

Result<bool> SupervisedChild::Signal(int sig) {
  wf::MutexLock lock(mu_);
  if (reaped_) return false;
  Status s = platform::SignalGroup(pid_, sig);
  if (!s.ok()) return s.error();
  return true;
}

bool SupervisedChild::WaitEnded(Clock::time_point deadline) const {
  wf::MutexLock lock(mu_);
  while (!reaped_) {
    if (!changed_.WaitUntil(mu_, deadline)) return reaped_;
  }
  return true;
}

bool SupervisedChild::WaitGroupGone(Clock::time_point deadline) const {
  constexpr std::chrono::milliseconds kPoll{20};
  for (;;) {
    if (::kill(-pid_, 0) != 0 && errno == ESRCH) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(kPoll, deadline - now));
  }
}

bool SupervisedChild::SignalWholeGroup(int sig) {
  wf::MutexLock lock(mu_);
  // Before the reap the leader is signalled too (it may have left the group).
  if (!reaped_) return platform::SignalGroup(pid_, sig).ok();
  return ::kill(-pid_, sig) == 0;
}

void SupervisedChild::ReadLoop(platform::UniqueFd out, platform::UniqueFd err) {
  const char* const types[2] = {kEventData, kEventError};
  platform::UniqueFd fds[2] = {std::move(out), std::move(err)};
  LineSplitter splitters[2];
  std::vector<char> buf(LineSplitter::kMaxLine + 1);
  // Events [0, used) of `batch` are this round's; the rest are recycled
  // events whose buffers are overwritten as lines come.
  EventBatch batch;
  size_t used = 0;
  core::SystemTime now;
  int kind = 0;
  auto emit = [&](std::string_view line) {
    if (used == batch.size()) batch.emplace_back();
    ProcessEvent& e = batch[used++];
    e.Type = types[kind];
    e.ProcessID = id_;
    e.Data.assign(line);
    e.ExitCode = 0;
    e.Error.reset();
    e.Timestamp = now;
  };
  auto push = [&] {
    batch.resize(used);
    queue_.Push(std::move(batch));
    batch = queue_.TakeSpare();
    used = 0;
  };

  // After the child ended: the bytes its pipes held at that moment are read
  // in full (they are its own output); then whatever still holds the pipes
  // open (a grandchild) gets until `deadline` to close them.
  bool ended = false;
  size_t owed[2] = {0, 0};
  Clock::time_point deadline;
  for (;;) {
    if (!fds[0].valid() && !fds[1].valid()) break;
    int timeout_ms = wake_.valid() ? -1 : 100;  // no eventfd: look at the flag
    if (ended && owed[0] == 0 && owed[1] == 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      timeout_ms = timeout_ms < 0 ? static_cast<int>(left.count())
                                  : std::min(timeout_ms, static_cast<int>(left.count()));
    }
    pollfd pfds[3] = {
        {fds[0].get(), POLLIN, 0}, {fds[1].get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(pfds, 3, timeout_ms) < 0) {
      if (errno == EINTR) continue;
      break;  // cannot happen with valid descriptors; stop rather than spin
    }
    if (pfds[2].revents != 0) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = ::read(wake_.get(), &count, sizeof count);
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
    now = std::chrono::system_clock::now();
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
    if (used > 0) push();
  }
  // Stopped while a stream was still open: deliver what it began.
  now = std::chrono::system_clock::now();
  for (kind = 0; kind < 2; ++kind) {
    if (fds[kind].valid()) splitters[kind].Finish(emit);
    fds[kind].Reset();
  }
  if (used > 0) push();
  {
    wf::MutexLock lock(mu_);
    reader_done_ = true;
  }
  changed_.NotifyAll();
  threads_done_.fetch_add(1);
}

void SupervisedChild::RecordEnd() {
  Status waited = platform::WaitForExit(pid_);
  {
    wf::MutexLock lock(mu_);
    Result<platform::ExitStatus> st =
        waited.ok() ? platform::Reap(pid_) : Result<platform::ExitStatus>(waited.error());
    reaped_ = true;
    info_.EndTime = std::chrono::system_clock::now();
    if (st.ok() && st->success()) {
      info_.Status = kStatusStopped;
      info_.ExitCode = 0;
    } else if (st.ok()) {
      info_.Status = kStatusError;
      info_.ExitCode = st->ExitCode();
      exit_error_ = wf::Error(st->Describe());
    } else {
      info_.Status = kStatusError;
      info_.ExitCode = -1;
      exit_error_ = st.error();
    }
  }
  changed_.NotifyAll();
}

void SupervisedChild::MonitorLoop() {
  RecordEnd();
  child_ended_.store(true);
  if (wake_.valid()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
  }
  {
    wf::MutexLock lock(mu_);
    while (!reader_done_) changed_.Wait(mu_);
  }
  ProcessEvent exit_event;
  int64_t exit_code = 0;
  {
    wf::MutexLock lock(mu_);
    exit_code = info_.ExitCode.value_or(-1);
    exit_event.Error = exit_error_;
  }
  exit_event.Type = kEventExit;
  exit_event.ProcessID = id_;
  exit_event.ExitCode = exit_code;
  exit_event.Timestamp = std::chrono::system_clock::now();
  // The owner drops the registry entry first, so a client that has seen the
  // "exit" message never finds the ended child registered.
  on_exit_(this, exit_code);
  EventBatch last;
  last.push_back(std::move(exit_event));
  queue_.Push(std::move(last));
  queue_.Close();
  threads_done_.fetch_add(1);
}

void SupervisedChild::DeliverLoop() {
  while (std::optional<EventBatch> batch = queue_.Pop()) {
    std::shared_ptr<const std::vector<ProcessEventHandler>> handlers;
    {
      wf::MutexLock lock(mu_);
      handlers = handlers_;
    }
    for (const ProcessEvent& event : *batch) {
      for (const ProcessEventHandler& handler : *handlers) handler(event);
    }
    queue_.Recycle(std::move(*batch));
  }
  threads_done_.fetch_add(1);
}

}  // namespace wf::process::internal
