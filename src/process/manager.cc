// The DefaultManager: the registry of named children.
#include "process/manager.h"

#include <chrono>
#include <list>
#include <map>

#include "core/log.h"
#include "core/mutex.h"
#include "core/quote.h"
#include "platform/exec_search.h"
#include "process/internal/starter.h"
#include "process/internal/supervised_child.h"

namespace wf::process {
namespace {

using internal::StopKind;
using internal::SupervisedChild;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStopGrace{5};
constexpr std::chrono::seconds kCleanupGrace{3};

// The parts of a start that validation works out.
struct Launch {
  std::string program;      // what is executed
  std::string working_dir;  // empty: inherit the service's
};

// A program the system runs through its command interpreter (a batch file
// on Windows) reads its arguments with that interpreter's rules: each one
// must reach it as itself or the start is refused.
Status CheckArguments(const std::string& program, const StartConfig& config) {
  if (!config.Args.has_value() || !platform::RunsThroughInterpreter(program)) return OkStatus();
  for (size_t i = 0; i < config.Args->size(); ++i) {
    Status s = platform::CheckInterpreterArgument((*config.Args)[i]);
    if (!s.ok()) {
      return Error::WithDetail(kErrUnsafeArgument,
                               fmt::format("argument {}: {}", i + 1, s.error().text()));
    }
  }
  return OkStatus();
}

Result<Launch> ValidateConfig(const StartConfig& config) {
  if (config.Name.empty()) return Error("process name cannot be empty");
  if (config.Command.empty()) return Error("command cannot be empty");
  Result<std::string> found = platform::LookPath(config.Command);
  Launch launch;
  if (found.ok()) {
    launch = Launch{*found, platform::DirOf(*found)};
  } else if (!platform::IsAbsolutePath(config.Command)) {
    return Error("command not found: " + config.Command);
  } else if (!platform::PathExists(config.Command)) {
    return Error("command file not found: " + config.Command);
  } else {
    // An existing file that the search rejects (not executable, say) is
    // still tried, so the start reports the system's own reason.
    launch = Launch{config.Command, platform::DirOf(config.Command)};
  }
  if (Status s = CheckArguments(launch.program, config); !s.ok()) return s.error();
  return launch;
}

std::string CommandLine(const StartConfig& config) {
  std::string out = config.Command;
  if (config.Args.has_value()) {
    for (const std::string& arg : *config.Args) {
      out.push_back(' ');
      out.append(core::Quote(arg));
    }
  }
  return out;
}

class DefaultManager final : public Manager {
 public:
  DefaultManager(const core::Config& config, internal::ChildStarter starter)
      : config_(config), starter_(std::move(starter)) {}
  ~DefaultManager() override;

  Status AddEventHandler(const std::string& id, ProcessEventHandler handler) override;
  Status Cleanup() override;
  Result<Info> GetProcess(const std::string& id) override;
  Result<std::vector<std::string>> GetProcessOutput(const std::string& id, int64_t count) override;
  bool IsProcessRunning(const std::string& id) override;
  Status KillProcess(const std::string& id) override;
  std::vector<Info> ListProcesses() override;
  Status RemoveEventHandler(const std::string& id, const ProcessEventHandler& handler) override;
  Status StartProcess(StartConfig config) override;
  Status StopProcess(const std::string& id, bool force) override;

 private:
  using ChildPtr = std::shared_ptr<SupervisedChild>;

  ChildPtr Find(const std::string& id) const;
  // Removes the registry entry of `id` only while it still is `child`.
  void Unregister(const std::string& id, const SupervisedChild* child);
  Status Kill(const std::string& id, const ChildPtr& child);
  void OnExit(SupervisedChild* child, int64_t exit_code);
  // Joins and drops children whose threads have all returned.
  void CollectFinished();
  void JoinAll();

  // Immutable after construction.
  const core::Config& config_;  // kept for the platform parts; read by no operation
  const internal::ChildStarter starter_;

  // Starts and the cleanup take turns: held across the whole change (the
  // child's start included), always before mu_. A start of a name holds it
  // while the name is not yet registered, so a concurrent start of the same
  // name waits and then finds the child running, as if they had run one
  // after the other.
  wf::Mutex change_mu_ WF_ACQUIRED_BEFORE(mu_);

  // Held only to read or change the registry, never across a start, a wait
  // or a log call: list and info reads never wait for a child's start.
  mutable wf::SharedMutex mu_;
  // Guarded by mu_. Only started children: a name whose start is under way
  // is not listed until its child runs.
  std::map<std::string, ChildPtr> processes_ WF_GUARDED_BY(mu_);
  bool shut_down_ WF_GUARDED_BY(mu_) = false;

  wf::Mutex owned_mu_;
  // Guarded by owned_mu_. Every child started, until its threads are joined.
  std::list<ChildPtr> owned_ WF_GUARDED_BY(owned_mu_);
};

DefaultManager::~DefaultManager() {
  std::vector<ChildPtr> running;
  {
    wf::MutexLock lock(owned_mu_);
    running.assign(owned_.begin(), owned_.end());
  }
  for (const ChildPtr& child : running) (void)child->SignalWholeGroup(StopKind::kKill);
  JoinAll();
}

DefaultManager::ChildPtr DefaultManager::Find(const std::string& id) const {
  wf::ReaderLock lock(mu_);
  auto it = processes_.find(id);
  return it == processes_.end() ? nullptr : it->second;
}

void DefaultManager::Unregister(const std::string& id, const SupervisedChild* child) {
  wf::WriterLock lock(mu_);
  auto it = processes_.find(id);
  if (it != processes_.end() && it->second.get() == child) processes_.erase(it);
}

void DefaultManager::CollectFinished() {
  std::list<ChildPtr> done;
  {
    wf::MutexLock lock(owned_mu_);
    for (auto it = owned_.begin(); it != owned_.end();) {
      auto next = std::next(it);
      if ((*it)->Finished()) done.splice(done.end(), owned_, it);
      it = next;
    }
  }
  for (const ChildPtr& child : done) child->Join();
}

void DefaultManager::JoinAll() {
  std::list<ChildPtr> all;
  {
    wf::MutexLock lock(owned_mu_);
    all.swap(owned_);
  }
  for (const ChildPtr& child : all) child->Join();
}

void DefaultManager::OnExit(SupervisedChild* child, int64_t exit_code) {
  Unregister(child->id(), child);
  core::Log("Process '{}' (PID {}) exited with code {} and removed from registry", child->id(),
            child->pid(), exit_code);
}

Status DefaultManager::StartProcess(StartConfig config) {
  Result<Launch> launch = ValidateConfig(config);
  if (!launch.ok()) return Error::Wrap("invalid process config", launch.error());
  CollectFinished();

  wf::MutexLock change(change_mu_);
  {
    wf::WriterLock lock(mu_);
    if (shut_down_) return Error("process manager is shut down");
    auto it = processes_.find(config.Name);
    if (it != processes_.end()) {
      if (it->second->Running()) {
        it->second->AddHandlers(config.Handlers);
        lock.Unlock();
        core::Log("Process '{}' is already running, returning success", config.Name);
        return OkStatus();
      }
      processes_.erase(it);
      lock.Unlock();
      core::Log("Removed stopped process '{}' from registry", config.Name);
    }
  }
  core::Log("Starting process '{}' with command: {}", config.Name, CommandLine(config));

  Info info;
  info.ID = config.Name;
  info.Name = config.Name;
  info.Command = config.Command;
  info.Args = config.Args;
  info.Status = kStatusRunning;
  info.WorkingDir = launch->working_dir;

  internal::LaunchPlan plan;
  plan.program = launch->program;
  plan.argv.push_back(config.Command);
  if (config.Args.has_value()) {
    plan.argv.insert(plan.argv.end(), config.Args->begin(), config.Args->end());
  }
  plan.dir = launch->working_dir;
  // Outside mu_: readers go on while the system creates the child.
  Result<ChildPtr> started =
      starter_(plan, std::move(info), std::move(config.Handlers),
               [this](SupervisedChild* c, int64_t code) { OnExit(c, code); });
  if (!started.ok()) return started.error();
  ChildPtr child = std::move(*started);
  {
    wf::MutexLock owned_lock(owned_mu_);
    owned_.push_back(child);
  }
  {
    // Cleanup takes change_mu_ too, so the manager is still open. A child
    // whose end was already reported found no entry to remove: it is not
    // registered, as it would be gone by now. Otherwise its report comes
    // after this and removes the entry.
    wf::WriterLock lock(mu_);
    if (!child->ExitReported()) processes_[config.Name] = child;
  }
  core::Log("Process '{}' started with PID {}", config.Name, child->pid());
  return OkStatus();
}

Status DefaultManager::Kill(const std::string& id, const ChildPtr& child) {
  Result<bool> sent = child->Signal(StopKind::kKill);
  if (!sent.ok()) {
    return Error::Wrap(fmt::format("failed to kill process '{}'", id), sent.error());
  }
  if (!*sent) {
    core::Log("Process '{}' is not running, treating as already closed", id);
    return OkStatus();
  }
  Unregister(id, child.get());
  core::Log("Process '{}' killed and removed from registry", id);
  return OkStatus();
}

Status DefaultManager::KillProcess(const std::string& id) {
  ChildPtr child = Find(id);
  if (child == nullptr) {
    core::Log("Process '{}' not found, treating as already closed", id);
    return OkStatus();
  }
  return Kill(id, child);
}

Status DefaultManager::StopProcess(const std::string& id, bool force) {
  ChildPtr child = Find(id);
  if (child == nullptr) {
    core::Log("Process '{}' not found, treating as already stopped", id);
    return OkStatus();
  }
  if (!child->Running()) {
    core::Log("Process '{}' is not running, treating as already stopped", id);
    return OkStatus();
  }
  if (force) {
    core::Log("Force stopping process '{}'", id);
    return Kill(id, child);
  }
  Result<bool> sent = child->Signal(StopKind::kTerminate);
  const Clock::time_point deadline = Clock::now() + kStopGrace;
  if (sent.ok() && child->WaitEnded(deadline)) {
    // The child's end does not end what it started in its group.
    if (!child->WaitGroupGone(deadline) && child->SignalWholeGroup(StopKind::kKill)) {
      core::Log("Process '{}' left processes in its group after the grace period, killed them",
                id);
    }
    Unregister(id, child.get());
    core::Log("Process '{}' stopped gracefully and removed from registry", id);
    return OkStatus();
  }
  core::Log("Process '{}' graceful stop timeout, forcing kill", id);
  return Kill(id, child);
}

Status DefaultManager::Cleanup() {
  wf::MutexLock change(change_mu_);
  std::map<std::string, ChildPtr> registered;
  {
    wf::WriterLock lock(mu_);
    shut_down_ = true;
    registered.swap(processes_);
  }
  // All children get their SIGTERM first and share one grace period, so
  // shutdown stays bounded however many children run.
  std::vector<std::pair<std::string, ChildPtr>> stopping;
  for (const auto& [id, child] : registered) {
    // A child that already ended may have left members in its group.
    if (!child->SignalWholeGroup(StopKind::kTerminate)) continue;
    stopping.emplace_back(id, child);
  }
  const Clock::time_point deadline = Clock::now() + kCleanupGrace;
  std::vector<std::string> failures;
  for (const auto& [id, child] : stopping) {
    if (child->WaitEnded(deadline)) {
      core::Log("Process '{}' stopped gracefully during cleanup", id);
      if (!child->WaitGroupGone(deadline) && child->SignalWholeGroup(StopKind::kKill)) {
        core::Log("Process '{}' left processes in its group, killed them during cleanup", id);
      }
      continue;
    }
    Result<bool> sent = child->Signal(StopKind::kKill);
    if (!sent.ok()) {
      failures.push_back(fmt::format("failed to kill process '{}': {}", id, sent.error().text()));
      continue;
    }
    core::Log("Process '{}' killed during cleanup", id);
  }
  JoinAll();
  if (!failures.empty()) {
    std::string list;
    for (const std::string& f : failures) list += (list.empty() ? "" : " ") + f;
    return Error(fmt::format("cleanup completed with {} errors: [{}]", failures.size(), list));
  }
  core::Log("Process manager cleanup completed successfully");
  return OkStatus();
}

Result<Info> DefaultManager::GetProcess(const std::string& id) {
  ChildPtr child = Find(id);
  if (child == nullptr) return Error(fmt::format("process '{}' not found", id));
  return child->GetInfo();
}

Result<std::vector<std::string>> DefaultManager::GetProcessOutput(const std::string& id,
                                                                  int64_t count) {
  if (Find(id) == nullptr) return Error(fmt::format("process '{}' not found", id));
  return std::vector<std::string>{};
}

bool DefaultManager::IsProcessRunning(const std::string& id) {
  ChildPtr child = Find(id);
  return child != nullptr && child->Running();
}

std::vector<Info> DefaultManager::ListProcesses() {
  wf::ReaderLock lock(mu_);
  std::vector<Info> out;
  out.reserve(processes_.size());
  for (const auto& [id, child] : processes_) out.push_back(child->GetInfo());
  return out;
}

Status DefaultManager::AddEventHandler(const std::string& id, ProcessEventHandler handler) {
  ChildPtr child = Find(id);
  if (child == nullptr) return Error(fmt::format("process '{}' not found", id));
  child->AddHandlers({std::move(handler)});
  return OkStatus();
}

Status DefaultManager::RemoveEventHandler(const std::string& id,
                                          const ProcessEventHandler& handler) {
  ChildPtr child = Find(id);
  if (child == nullptr) return Error(fmt::format("process '{}' not found", id));
  child->RemoveHandler(handler);
  return OkStatus();
}

}  // namespace

const Error kErrUnsafeArgument("argument cannot be passed safely");

std::unique_ptr<Manager> NewManager(const core::Config& config) {
  return internal::NewManager(config, &SupervisedChild::Start);
}

namespace internal {

std::unique_ptr<Manager> NewManager(const core::Config& config, ChildStarter starter) {
  return std::make_unique<DefaultManager>(config, std::move(starter));
}

}  // namespace internal

}  // namespace wf::process
