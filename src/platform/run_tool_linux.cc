// Linux implementation of run_tool.h: posix_spawn into a process group of
// its own, one pipe for the output, poll(2) against the deadline, SIGKILL to
// the group at the limit.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/exec_search.h"
#include "platform/run_tool.h"
#include "platform/spawn.h"

namespace wf::platform {
namespace {

// The service's environment with `additions` set over it.
std::vector<std::string> EnvironmentWith(
    const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::string> env = CurrentEnvironment();
  for (const auto& [key, value] : additions) {
    const std::string prefix = key + "=";
    std::erase_if(env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    env.push_back(prefix + value);
  }
  return env;
}

}  // namespace

Result<ToolResult> RunTool(const ToolCommand& command) {
  Result<std::string> path = LookPath(command.program);
  if (!path.ok()) return path.error();
  Result<Pipe> pipe = MakePipe();
  if (!pipe.ok()) return pipe.error();
  SpawnOptions options;
  options.path = *path;
  options.argv.push_back(command.program);
  options.argv.insert(options.argv.end(), command.args.begin(), command.args.end());
  if (!command.env.empty()) options.env = EnvironmentWith(command.env);
  options.stdout_fd = pipe->write.get();
  options.stderr_fd = command.merge_stderr ? pipe->write.get() : -1;
  Result<pid_t> pid = Spawn(options);
  pipe->write.Reset();  // only the tool holds the write end now
  if (!pid.ok()) return pid.error();

  ToolResult result;
  const auto deadline = std::chrono::steady_clock::now() + command.timeout;
  char buf[16384];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !result.timed_out) {
      (void)SignalGroup(*pid, SIGKILL);
      result.timed_out = true;  // the pipe closes once the group is gone
    }
    pollfd pfd{pipe->read.get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, result.timed_out ? 1000 : static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (result.timed_out) break;  // a process outside the group keeps the pipe open
      continue;
    }
    ssize_t n = ::read(pipe->read.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (result.output.size() < command.output_cap) {
      result.output.append(
          buf, std::min(static_cast<size_t>(n), command.output_cap - result.output.size()));
    }
  }
  Result<ExitStatus> status = Reap(*pid);
  if (!status.ok()) return status.error();
  result.exit_code = status->ExitCode();
  if (result.timed_out) {
    result.status = ToolTimedOut(command.timeout);
  } else if (!status->success()) {
    result.status = Error(status->Describe());
  }
  return result;
}

}  // namespace wf::platform
