// Starting child programs and observing their end.
//
// Children are started with posix_spawn and an argument vector, never through
// a shell. Each child can lead a process group of its own, so that signals
// reach its descendants too. Every file descriptor of the service except the
// three standard ones is closed in the child, so a child never holds sockets,
// logs or another child's pipes.
//
// The waiting functions are split so that a supervisor can wait for the end
// without reaping (WaitForExit), then reap under its own lock (Reap): until
// then the PID cannot be reused, so a signal sent under that lock never hits
// an unrelated process.
//
// All functions are thread-safe. The service must not reap children behind
// their owner's back (no waitpid(-1), SIGCHLD not ignored).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/errno_text.h"  // the texts of the errors below

namespace wf::platform {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose both ends are close-on-exec (Spawn duplicates the child's end
// onto its standard stream).
[[nodiscard]] Result<Pipe> MakePipe();

struct SpawnOptions {
  // Program file: absolute, or relative to the service's working directory
  // (it is made absolute before the child changes directory).
  std::string path;
  // The full argument vector, argv[0] included.
  std::vector<std::string> argv;
  // Working directory of the child; empty inherits the service's.
  std::string dir;
  // "KEY=value" entries; nullopt passes the service's environment.
  std::optional<std::vector<std::string>> env;
  // Descriptors that become the child's standard streams; -1 gives /dev/null.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // The child leads a new process group (its PGID equals its PID).
  bool new_process_group = true;
};

// Starts the child. Errors: "fork/exec <path>: <reason>" (for example
// "no such file or directory", "permission denied").
[[nodiscard]] Result<pid_t> Spawn(const SpawnOptions& options);

// The service's environment as "KEY=value" entries.
std::vector<std::string> CurrentEnvironment();

// How a child ended, as reported by the system.
struct ExitStatus {
  bool exited = false;  // ended by exit(); `code` holds the status
  int code = 0;
  int signal = 0;  // ended by this signal when !exited
  bool core_dumped = false;

  bool success() const { return exited && code == 0; }
  // The exit code, or -1 when the child was ended by a signal.
  int ExitCode() const { return exited ? code : -1; }
  // "exit status 3", "signal: killed", "signal: segmentation fault (core dumped)".
  std::string Describe() const;
};

// Blocks until the child has ended and says how, without reaping it.
// Errors: "waitid: <reason>".
[[nodiscard]] Result<ExitStatus> WaitForExit(pid_t pid);

// Reaps an ended child and returns how it ended (blocks if it still runs).
// Errors: "wait: <reason>".
[[nodiscard]] Result<ExitStatus> Reap(pid_t pid);

// Sends `sig` to the process group led by `pid` and to `pid` itself (it may
// have left its group). Succeeds when either delivery succeeded; the error
// is the system's reason ("no such process", "operation not permitted").
[[nodiscard]] Status SignalGroup(pid_t pid, int sig);

// The lower-case name of a signal ("killed", "terminated"), or "signal N".
std::string SignalName(int sig);

}  // namespace wf::platform
