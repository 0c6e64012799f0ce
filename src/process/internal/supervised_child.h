// One running child and its three supervision threads:
//  - the reader polls both output pipes, splits lines and queues events;
//  - the delivery thread hands queued events to the handlers, in order;
//  - the monitor waits for the end, records it, waits for the reader to
//    drain the pipes (all the child wrote; then at most kDrainLimit for a
//    grandchild holding them open), reports the end to the owner and queues
//    the "exit" event last.
//
// The child is reaped only under mu_, and signals are sent only under mu_
// before that, so a signal never reaches a recycled PID.
//
// Thread-safe. The owner must keep the object alive until Join() returned;
// the threads never own it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "platform/spawn.h"
#include "process/internal/delivery_queue.h"
#include "process/manager.h"

namespace wf::process::internal {

class SupervisedChild {
 public:
  // Called on the monitor thread just before the "exit" event is queued.
  using ExitCallback = std::function<void(SupervisedChild* child, int64_t exit_code)>;

  // How long the pipes may stay open after the child ended and its own
  // output (what the pipes held at its end) was read.
  static constexpr std::chrono::milliseconds kDrainLimit{2000};
  // Bytes of events queued for delivery before the reader waits.
  static constexpr size_t kQueueLimit = 1 << 20;

  // Takes the read ends of the child's pipes and starts the threads.
  SupervisedChild(Info info, pid_t pid, platform::UniqueFd out, platform::UniqueFd err,
                  std::vector<ProcessEventHandler> handlers, ExitCallback on_exit);
  ~SupervisedChild();
  SupervisedChild(const SupervisedChild&) = delete;
  SupervisedChild& operator=(const SupervisedChild&) = delete;

  const std::string& id() const { return id_; }
  pid_t pid() const { return pid_; }

  Info GetInfo() const;
  bool Running() const;
  void AddHandlers(const std::vector<ProcessEventHandler>& handlers);
  void RemoveHandler(const ProcessEventHandler& handler);

  // Sends `sig` to the child's process group. false when the child has
  // already ended (nothing sent); an error when the system refused.
  [[nodiscard]] Result<bool> Signal(int sig);
  // Waits until the child ended or the deadline passed; true when ended.
  bool WaitEnded(std::chrono::steady_clock::time_point deadline) const;
  // Waits until no process is left in the child's group (the child and
  // whatever it started there) or the deadline passed; true when empty.
  // Polls: the system reports nothing when a group empties.
  bool WaitGroupGone(std::chrono::steady_clock::time_point deadline) const;
  // Sends `sig` to every process left in the child's group, also after the
  // child itself ended: a member that ignored SIGTERM must not outlive a
  // stop. false when the group was already empty. While any member remains
  // the group's ID stays reserved, so it cannot name an unrelated group.
  bool SignalWholeGroup(int sig);

  // True once all three threads have returned (Join is then immediate).
  bool Finished() const { return threads_done_.load() == 3; }
  // Waits for the threads. Never call it from a handler.
  void Join();

 private:
  void ReadLoop(platform::UniqueFd out, platform::UniqueFd err);
  void MonitorLoop();
  void DeliverLoop();
  void RecordEnd();

  // Immutable after construction.
  const std::string id_;
  const pid_t pid_;
  const ExitCallback on_exit_;
  platform::UniqueFd wake_;  // eventfd: wakes the reader to see child_ended_
  std::atomic<bool> child_ended_{false};
  DeliveryQueue queue_{kQueueLimit};

  mutable wf::Mutex mu_;
  mutable wf::CondVar changed_;  // reaped_ or reader_done_ changed
  // Guarded by mu_.
  Info info_ WF_GUARDED_BY(mu_);
  std::shared_ptr<const std::vector<ProcessEventHandler>> handlers_ WF_GUARDED_BY(mu_);
  bool reaped_ WF_GUARDED_BY(mu_) = false;
  bool reader_done_ WF_GUARDED_BY(mu_) = false;
  std::optional<wf::Error> exit_error_ WF_GUARDED_BY(mu_);

  std::atomic<int> threads_done_{0};
  // Started by the constructor, joined by Join().
  std::thread reader_;
  std::thread monitor_;
  std::thread delivery_;
};

}  // namespace wf::process::internal
