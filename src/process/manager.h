// Supervision of named child processes.
//
// The Manager starts child programs under client-chosen names (the name is
// the process ID), reads their standard output and standard error line by
// line, and hands every line and every exit to the event handlers registered
// for that child. It keeps no output history.
//
// Delivery contract: the events of one child reach each of its handlers one
// at a time, in the order they happened, on a delivery thread of that child;
// the "exit" event comes after the last output line. The pipe readers never
// wait for a handler: they hand events over through a bounded queue (1 MiB).
// A handler that takes its time (the WebSocket hub waits while every
// subscriber is far behind) holds back only its own child, which then waits
// on its full pipe; never another child and never the service. All output the
// child wrote is delivered; a grandchild that keeps the pipes open gets 2
// seconds after the child's end before the "exit" event is raised.
//
// Thread-safety: every operation may be called from any thread. Starts and
// the cleanup take turns (one at a time); reads (list, info) and stops never
// wait for a start in progress, and a name shows in them once its child
// runs. Lock order: the manager's change lock, then its registry lock, then
// a child's lock, never the reverse; the registry lock is never held while a
// child starts, a handler runs or a line is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/error.h"
#include "core/timefmt.h"

namespace wf::process {

inline constexpr char kEventData[] = "data";    // a line of standard output
inline constexpr char kEventError[] = "error";  // a line of standard error
inline constexpr char kEventExit[] = "exit";    // the child ended

inline constexpr char kStatusRunning[] = "running";
inline constexpr char kStatusStopped[] = "stopped";
inline constexpr char kStatusError[] = "error";

// One event raised for a child.
struct ProcessEvent {
  std::string Type;       // kEventData, kEventError or kEventExit
  std::string ProcessID;  // the child's name
  std::string Data;       // the line without its line end; empty for "exit"
  int64_t ExitCode = 0;   // for "exit"; 0 in line events
  // For "exit": why the child did not end cleanly ("exit status 3",
  // "signal: killed"); absent otherwise.
  std::optional<wf::Error> Error;
  core::SystemTime Timestamp;  // when the line was read or the end recorded
};

// A callable receiving events. Copies of one handler compare equal, handlers
// created separately never do, so a registered handler can be removed again.
class ProcessEventHandler {
 public:
  using Fn = std::function<void(const ProcessEvent&)>;

  ProcessEventHandler() = default;
  template <typename F,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, ProcessEventHandler> &&
                                        std::is_invocable_v<F&, const ProcessEvent&>>>
  ProcessEventHandler(F fn)  // NOLINT: implicit from any callable by design
      : fn_(std::make_shared<const Fn>(std::move(fn))) {}

  void operator()(const ProcessEvent& event) const {
    if (fn_) (*fn_)(event);
  }
  explicit operator bool() const { return fn_ != nullptr; }
  bool operator==(const ProcessEventHandler& other) const { return fn_ == other.fn_; }

 private:
  std::shared_ptr<const Fn> fn_;
};

// The public description of a child.
struct Info {
  std::string ID;  // always equal to Name
  std::string Name;
  std::string Command;                           // as requested
  std::optional<std::vector<std::string>> Args;  // nullopt when none were given
  int64_t PID = 0;
  std::string Status;  // kStatusRunning, kStatusStopped or kStatusError
  core::SystemTime StartTime;
  std::optional<core::SystemTime> EndTime;  // until the child ended: nullopt
  std::optional<int64_t> ExitCode;          // until the child ended: nullopt
  std::string WorkingDir;                   // empty when none was set
};

// What a start is given.
struct StartConfig {
  std::string Name;
  std::string Command;
  std::optional<std::vector<std::string>> Args;
  // Registered before the child runs, so they see its first line. When the
  // name already runs they are appended to that child's handlers instead.
  std::vector<ProcessEventHandler> Handlers;
};

// Fixed error of StartProcess, compared with Error::Is: an argument that
// cannot reach the program as itself ("argument cannot be passed safely:
// argument 1: <why>"). The request is at fault, not the service.
extern const wf::Error kErrUnsafeArgument;

class Manager {
 public:
  virtual ~Manager() = default;

  // Appends a handler to a registered child's list; events raised before are
  // not replayed. Error: "process '<id>' not found".
  [[nodiscard]] virtual Status AddEventHandler(const std::string& id,
                                               ProcessEventHandler handler) = 0;

  // Shutdown: sends every running child's process group SIGTERM, gives them
  // up to 3 seconds together, kills the rest, empties the registry and waits
  // for every supervision thread. Later starts are refused. Error:
  // "cleanup completed with N errors: [..]" when kills failed.
  [[nodiscard]] virtual Status Cleanup() = 0;

  // A copy of the child's Info. Error: "process '<id>' not found".
  [[nodiscard]] virtual Result<Info> GetProcess(const std::string& id) = 0;

  // No output is kept, so a registered child gives an empty list.
  // Error: "process '<id>' not found".
  [[nodiscard]] virtual Result<std::vector<std::string>> GetProcessOutput(const std::string& id,
                                                                          int64_t count) = 0;

  virtual bool IsProcessRunning(const std::string& id) = 0;

  // SIGKILL to the child's process group at once. Unknown IDs and ended
  // children succeed. Error: "failed to kill process '<id>': <reason>".
  [[nodiscard]] virtual Status KillProcess(const std::string& id) = 0;

  // Every registered child, in no particular order; empty when none.
  virtual std::vector<Info> ListProcesses() = 0;

  // Removes the first registration of `handler`. Error: "process '<id>' not
  // found"; a handler that is not registered changes nothing.
  [[nodiscard]] virtual Status RemoveEventHandler(const std::string& id,
                                                  const ProcessEventHandler& handler) = 0;

  // Validates, launches and registers a child; succeeds without a new child
  // when the name already runs. Errors: "invalid process config: ..." around
  // "process name cannot be empty", "command cannot be empty",
  // "command not found: <cmd>", "command file not found: <cmd>", or
  // kErrUnsafeArgument with its detail (an argument that the program's
  // interpreter would not read back as itself: a batch file on Windows);
  // "failed to create stdout pipe: ..", "failed to create stderr pipe: ..",
  // "failed to start process: ..".
  [[nodiscard]] virtual Status StartProcess(StartConfig config) = 0;

  // force: SIGKILL at once (as KillProcess). Otherwise SIGTERM to the group,
  // up to 5 seconds for the end, then SIGKILL. Unknown IDs and ended children
  // succeed.
  [[nodiscard]] virtual Status StopProcess(const std::string& id, bool force) = 0;
};

// The DefaultManager: an empty registry holding `config`. Its destructor
// kills children that still run and joins every thread; handlers must stay
// callable until Cleanup or the destructor has returned.
std::unique_ptr<Manager> NewManager(const core::Config& config);

}  // namespace wf::process
