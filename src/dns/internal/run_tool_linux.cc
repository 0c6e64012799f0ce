/*
 * Runs one program found by platform::LookPath with its standard output and standard error sharing
 * one pipe, reads that pipe until it closes, then reaps the child and turns a failed exit into the
 * status. A tool still running at its limit has its process group killed, after which each wait
 * for output lasts at most one second. Output past kMaxOutput is read and dropped, so the child
 * never blocks on a full pipe.
 */
#include "dns/internal/run_tool_linux.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/exec_search.h"
#include "platform/spawn.h"

namespace wf::dns::internal {

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                std::chrono::milliseconds limit) {
  constexpr size_t kMaxOutput = 1 << 20;
  ToolRun run;
  Result<std::string> path = platform::LookPath(program);
  if (!path.ok()) {
    run.status = path.error();
    return run;
  }
  Result<platform::Pipe> pipe = platform::MakePipe();
  if (!pipe.ok()) {
    run.status = pipe.error();
    return run;
  }
  platform::SpawnOptions options;
  options.path = *path;
  options.argv.push_back(program);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdout_fd = pipe->write.get();
  options.stderr_fd = pipe->write.get();
  Result<pid_t> pid = platform::Spawn(options);
  // The parent's write end must close here, or the read end would never see end of file and every
  // run would last until its limit.
  pipe->write.Reset();
  if (!pid.ok()) {
    run.status = pid.error();
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[16384];
  bool killed = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The kill is sent once; after it, `killed` switches poll to one-second waits.
    if (left.count() <= 0 && !killed) {
      (void)platform::SignalGroup(*pid, SIGKILL);
      killed = true;  // the pipe closes once the group is gone
    }
    pollfd pfd{pipe->read.get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, killed ? 1000 : static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (killed) break;  // a grandchild keeps the pipe open; stop reading
      continue;
    }
    ssize_t n = ::read(pipe->read.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading goes on past 1 MiB so the pipe keeps draining: a run writing 1.5 MiB keeps its first
    // 1 MiB and drops the rest.
    if (run.output.size() < kMaxOutput) {
      run.output.append(buf, std::min(static_cast<size_t>(n), kMaxOutput - run.output.size()));
    }
  }
  // Reaped after reading, so an exit status of 1 or a kill becomes the status while the collected
  // output is still returned.
  Result<platform::ExitStatus> status = platform::Reap(*pid);
  if (!status.ok()) {
    run.status = status.error();
  } else if (!status->success()) {
    run.status = Error(status->Describe());
  }
  return run;
}

}  // namespace wf::dns::internal
