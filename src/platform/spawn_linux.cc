// Linux implementation of spawn.h: posix_spawn (glibc's clone-and-exec, which
// reports exec failures to the caller) with the child's descriptors closed
// from 3 up, its signal dispositions and mask reset, and an optional new
// process group.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/spawn.h"

// This process's own environment: Spawn hands it to the child when options.env has no value, and
// CurrentEnvironment copies it into strings.
extern char** environ;

namespace wf::platform {
namespace {

// Owns the posix_spawn attribute objects.
class SpawnAttrs {
 public:
  // Both objects are set up here and destroyed in the destructor, so each early return in Spawn
  // releases them; copying is deleted because two copies would destroy the same objects twice.
  SpawnAttrs() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnAttrs() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnAttrs(const SpawnAttrs&) = delete;
  SpawnAttrs& operator=(const SpawnAttrs&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Either dup2 `fd` onto `target` or open /dev/null there.
int AddStdio(posix_spawn_file_actions_t* actions, int fd, int target) {
  // A negative fd gives the stream /dev/null: read-only for standard input (target 0), write-only
  // for 1 and 2.
  if (fd < 0) {
    return posix_spawn_file_actions_addopen(actions, target, "/dev/null",
                                            target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // glibc clears close-on-exec even when fd == target.
  return posix_spawn_file_actions_adddup2(actions, fd, target);
}

std::string AbsolutePath(const std::string& path) {
  // Empty and absolute paths come back unchanged, as does a relative one when getcwd fails.
  // Example: cwd "/srv" and "bin/tool" give "/srv/bin/tool"; cwd "/" gives "/bin/tool", since no
  // second slash is added.
  if (path.empty() || path[0] == '/') return path;
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return path;
  std::string out(buf);
  if (out.back() != '/') out.push_back('/');
  out.append(path);
  return out;
}

// The pointers aim into the strings of `items`, so `items` must outlive the result; the trailing
// nullptr ends the list as posix_spawn requires for argv and envp.
std::vector<char*> CStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

Error SpawnError(const std::string& path, int err) {
  return Error("fork/exec " + path + ": " + ErrnoText(err));
}

}  // namespace

// Self-assignment is skipped because Reset would otherwise close the descriptor that Release is
// about to hand over.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int UniqueFd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<Pipe> MakePipe() {
  int fds[2];
  // With O_CLOEXEC neither end leaks into children through exec; Spawn's dup2 action is what
  // places a chosen end on 0, 1 or 2.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error("pipe2: " + ErrnoText(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

Result<pid_t> Spawn(const SpawnOptions& options) {
  // An empty argv is refused with EINVAL before any attribute object is set up.
  if (options.argv.empty()) return SpawnError(options.path, EINVAL);
  SpawnAttrs sa;
  // The child's working directory changes before exec, so a relative program
  // path would otherwise be looked up from the new directory.
  const std::string program = options.dir.empty() ? options.path : AbsolutePath(options.path);

  // Each step runs only while rc is still 0, so the first failing action's error number is the one
  // reported. In the child the actions run in the order added: stdio, then closing 3 and up, then
  // chdir.
  int rc = 0;
  if (rc == 0) rc = AddStdio(sa.actions(), options.stdin_fd, 0);
  if (rc == 0) rc = AddStdio(sa.actions(), options.stdout_fd, 1);
  if (rc == 0) rc = AddStdio(sa.actions(), options.stderr_fd, 2);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(sa.actions(), 3);
  if (rc == 0 && !options.dir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(sa.actions(), options.dir.c_str());
  }
  if (rc != 0) return SpawnError(options.path, rc);

  // Ignored signals and the blocked mask survive exec; a child must start
  // with the defaults whatever the service did with its own signals.
  sigset_t defaults;
  // SIGKILL and SIGSTOP are left out because their dispositions cannot be changed.
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigset_t empty;
  sigemptyset(&empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // With SETPGROUP, group 0 makes the child lead a new group whose id is its own pid, which is
    // the group that SignalGroup's kill(-pid) reaches.
    posix_spawnattr_setpgroup(sa.attr(), 0);
  }
  posix_spawnattr_setsigdefault(sa.attr(), &defaults);
  posix_spawnattr_setsigmask(sa.attr(), &empty);
  posix_spawnattr_setflags(sa.attr(), flags);

  std::vector<char*> argv = CStrings(options.argv);
  std::vector<char*> envp;
  char** env = environ;
  if (options.env.has_value()) {
    envp = CStrings(*options.env);
    env = envp.data();
  }
  pid_t pid = -1;
  // Failures of the child's file actions or of exec come back in rc, not in errno.
  rc = posix_spawn(&pid, program.c_str(), sa.actions(), sa.attr(), argv.data(), env);
  if (rc != 0) return SpawnError(options.path, rc);
  return pid;
}

std::string ExitStatus::Describe() const {
  if (exited) return "exit status " + std::to_string(code);
  std::string out = "signal: " + SignalName(signal);
  if (core_dumped) out += " (core dumped)";
  return out;
}

Result<ExitStatus> WaitForExit(pid_t pid) {
  siginfo_t info;
  for (;;) {
    std::memset(&info, 0, sizeof info);
    // WNOWAIT leaves the child waitable, so its pid stays reserved and a later Reap still collects
    // it; only EINTR is retried.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) return Error("waitid: " + ErrnoText(errno));
  }
  ExitStatus st;
  // For CLD_EXITED si_status holds the exit code; otherwise it holds the signal number.
  if (info.si_code == CLD_EXITED) {
    st.exited = true;
    st.code = info.si_status;
  } else {
    st.signal = info.si_status;
    st.core_dumped = info.si_code == CLD_DUMPED;
  }
  return st;
}

Result<ExitStatus> Reap(pid_t pid) {
  int raw = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &raw, 0);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return Error("wait: " + ErrnoText(errno));
  }
  ExitStatus st;
  // A status that is neither an exit nor a signal leaves st at its defaults.
  if (WIFEXITED(raw)) {
    st.exited = true;
    st.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    st.signal = WTERMSIG(raw);
    st.core_dumped = WCOREDUMP(raw);
  }
  return st;
}

Status SignalGroup(pid_t pid, int sig) {
  // A pid of 0 or less would address the caller's own group or more, so it is refused as ESRCH
  // before any kill.
  if (pid <= 0) return Error(ErrnoText(ESRCH));
  // The group is signalled first, then the pid itself, so a child that has left its group is still
  // reached; either success counts. If both fail, the group's error is reported unless it is
  // ESRCH, in which case the direct kill's error is.
  int group_rc = ::kill(-pid, sig);
  int group_err = errno;
  int own_rc = ::kill(pid, sig);
  if (group_rc == 0 || own_rc == 0) return OkStatus();
  return Error(ErrnoText(group_err == ESRCH ? errno : group_err));
}

std::string SignalName(int sig) {
  static constexpr std::array<const char*, 32> kNames = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  // Only 1 to 31 use the table; 0, negatives and 32 and up give "signal N", so 34 gives "signal
  // 34".
  if (sig > 0 && sig < static_cast<int>(kNames.size())) return kNames[sig];
  return "signal " + std::to_string(sig);
}

}  // namespace wf::platform
