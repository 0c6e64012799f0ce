// The platform-neutral half of SupervisedChild: handlers, state, the monitor
// and delivery threads.
#include "process/internal/supervised_child.h"

#include <algorithm>
#include <thread>

namespace wf::process::internal {

// Both pipe steps get their own prefix; kProcess breaks out of the switch, so it, and any value
// the switch does not list, gets "failed to start process".
wf::Error StartError(StartStep step, const wf::Error& inner) {
  switch (step) {
    case StartStep::kStdoutPipe:
      return wf::Error::Wrap("failed to create stdout pipe", inner);
    case StartStep::kStderrPipe:
      return wf::Error::Wrap("failed to create stderr pipe", inner);
    case StartStep::kProcess:
      break;
  }
  return wf::Error::Wrap("failed to start process", inner);
}

using Clock = std::chrono::steady_clock;

// Every member is set before the three threads start, because each thread runs on `this` at once.
// The handlers are stored as a shared pointer to a const vector so that delivery can take a
// snapshot.
SupervisedChild::SupervisedChild(Info info, int64_t pid,
                                 std::unique_ptr<OsChild, OsChildDeleter> os,
                                 std::vector<ProcessEventHandler> handlers, ExitCallback on_exit)
    : id_(info.ID),
      pid_(pid),
      on_exit_(std::move(on_exit)),
      os_(std::move(os)),
      info_(std::move(info)),
      handlers_(std::make_shared<const std::vector<ProcessEventHandler>>(std::move(handlers))) {
  reader_ = std::thread(&SupervisedChild::ReadLoop, this);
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

// Copy-on-write: a new vector replaces the pointer, so a snapshot that DeliverLoop is already
// walking is not changed. The added handlers first see the next batch.
void SupervisedChild::AddHandlers(const std::vector<ProcessEventHandler>& handlers) {
  if (handlers.empty()) return;
  wf::MutexLock lock(mu_);
  auto next = std::make_shared<std::vector<ProcessEventHandler>>(*handlers_);
  next->insert(next->end(), handlers.begin(), handlers.end());
  handlers_ = std::move(next);
}

// Only the first equal handler is removed. With no match, handlers_ keeps its old vector.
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

// terminating_ is set before the signal, so MonitorLoop's ReleaseLocked(!terminating_) leaves the
// group to this stopper's grace period. Holding mu_ here keeps the end from being recorded between
// the ended_ check and the send.
Result<bool> SupervisedChild::Signal(StopKind kind) {
  wf::MutexLock lock(mu_);
  if (ended_) return false;
  if (kind == StopKind::kTerminate) terminating_ = true;
  Status s = SignalLocked(kind);
  if (!s.ok()) return s.error();
  return true;
}

// The loop absorbs spurious wakeups. On timeout it still returns ended_ read under the lock, so an
// end that races the deadline counts.
bool SupervisedChild::WaitEnded(Clock::time_point deadline) const {
  wf::MutexLock lock(mu_);
  while (!ended_) {
    if (!changed_.WaitUntil(mu_, deadline)) return ended_;
  }
  return true;
}

void SupervisedChild::SetEndLocked(int64_t code, std::optional<wf::Error> failure) {
  ended_ = true;
  info_.EndTime = std::chrono::system_clock::now();
  info_.ExitCode = code;
  // The status is stopped only when the code is 0 and no failure was given; a 0 code that comes
  // with a failure is still an error.
  info_.Status = code == 0 && !failure.has_value() ? kStatusStopped : kStatusError;
  exit_error_ = std::move(failure);
}

// threads_done_ is raised last, so Finished() counts this thread only after its last use of the
// members.
void SupervisedChild::ReaderDone() {
  {
    wf::MutexLock lock(mu_);
    reader_done_ = true;
  }
  changed_.NotifyAll();
  threads_done_.fetch_add(1);
}

void SupervisedChild::MonitorLoop() {
  RecordEnd();
  changed_.NotifyAll();
  // child_ended_ is set before the reader is woken, so the woken reader sees it and starts its
  // drain deadline.
  child_ended_.store(true);
  WakeReader();
  ProcessEvent exit_event;
  int64_t exit_code = 0;
  {
    wf::MutexLock lock(mu_);
    while (!reader_done_) changed_.Wait(mu_);
    // Nothing the child started outlives it (a graceful stop in progress
    // gives the group its grace period first), so once the owner hears of
    // the end, the whole tree is gone.
    ReleaseLocked(!terminating_);
    // -1 is used when no exit code was recorded.
    exit_code = info_.ExitCode.value_or(-1);
    exit_event.Error = exit_error_;
  }
  exit_event.Type = kEventExit;
  exit_event.ProcessID = id_;
  exit_event.ExitCode = exit_code;
  exit_event.Timestamp = std::chrono::system_clock::now();
  // The owner drops the registry entry first, so a client that has seen the
  // "exit" message never finds the ended child registered.
  exit_reported_.store(true);
  on_exit_(this, exit_code);
  EventBatch last;
  last.push_back(std::move(exit_event));
  queue_.Push(std::move(last));
  // With the queue closed after the exit event, Pop returns empty once drained and the delivery
  // thread ends.
  queue_.Close();
  threads_done_.fetch_add(1);
}

// The handler snapshot is taken under mu_ once per batch, and the handlers run without the lock. A
// handler may therefore call AddHandlers or RemoveHandler without deadlocking.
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

// Polls every 20 ms, with the last sleep cut to the deadline. With the deadline 50 ms away, it
// checks at 0, 20, 40 and 50 ms, then returns false.
bool SupervisedChild::WaitGroupGone(Clock::time_point deadline) const {
  constexpr std::chrono::milliseconds kPoll{20};
  for (;;) {
    if (GroupGone()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(kPoll, deadline - now));
  }
}

}  // namespace wf::process::internal
