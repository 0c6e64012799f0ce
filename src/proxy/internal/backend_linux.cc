/*
 * Carries out the Linux side of the backend: each proxy mode becomes a list of gnome writes that
 * the DesktopSettings member checks and applies, and process lookup walks the process directory
 * under proc_root_. For each numeric entry, a pidfd is opened first, then the cmdline and
 * executable name are read, and the name goes to the caller's filter. Each accepted entry becomes
 * a LinuxProcess that owns that pidfd, so a later End signals the same process that was inspected.
 * settings_ is the only state shared between calls.
 */
#include "proxy/internal/backend_linux.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/spawn.h"
#include "proxy/gnome_settings.h"
#include "proxy/internal/desktop_settings_linux.h"

namespace wf::proxy::internal {
namespace {

// -1 with errno ENOSYS on kernels before 5.3; the caller then falls back to kill().
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Null siginfo and zero flags make this a plain kill through the descriptor; it fails with ESRCH
// once the process behind the pidfd has exited, even if its PID was handed to another process.
int PidfdSendSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Gives an empty string when the file cannot be opened or is empty; getline drops the newline that
// ends comm.
std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return line;
}

// True only if one byte can be read: kernel threads and zombies have an empty cmdline, and an
// unreadable file counts the same.
bool HasCommandLine(const std::string& dir) {
  std::ifstream in(dir + "/cmdline", std::ios::binary);
  char c;
  return static_cast<bool>(in.get(c));
}

// readlink does not add a terminator, so only its n bytes are used; n <= 0 (no permission, or the
// process is gone) falls back to comm.
std::string ExecutableName(const std::string& dir) {
  char buf[4096];
  ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf);
  if (n > 0) {
    std::string_view path(buf, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    // The kernel appends " (deleted)" when the executable file was removed or replaced, e.g.
    // "/usr/lib/chromium/chromium (deleted)" gives "chromium".
    if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted) {
      path.remove_suffix(kDeleted.size());
    }
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  }
  // Another user's process: only its (15-byte) command name is readable.
  return ReadFirstLine(dir + "/comm");
}

class LinuxProcess final : public FoundProcess {
 public:
  LinuxProcess(pid_t pid, platform::UniqueFd pidfd)
      : pid_(pid), id_(std::to_string(pid)), pidfd_(std::move(pidfd)) {}

  const std::string& id() const override { return id_; }

  // Uses the pidfd when one was opened and falls back to kill by PID otherwise; the error text
  // comes from errno.
  Status End() override {
    int rc = pidfd_.valid() ? PidfdSendSignal(pidfd_.get(), SIGKILL) : ::kill(pid_, SIGKILL);
    if (rc != 0) return Error(platform::ErrnoText(errno));
    return OkStatus();
  }

 private:
  const pid_t pid_;
  const std::string id_;
  const platform::UniqueFd pidfd_;  // invalid without pidfd support
};

class LinuxBackend final : public Backend {
 public:
  explicit LinuxBackend(std::string proc_root) : proc_root_(std::move(proc_root)) {}

  System system() const override { return System::kLinux; }

  Status WritePac(std::string_view url) override { return settings_.Apply(gnome::PacWrites(url)); }

  Status WriteGlobal(std::string_view host, std::string_view port,
                     std::string_view bypass) override {
    Result<std::vector<gnome::Write>> writes = gnome::GlobalWrites(host, port, bypass);
    if (!writes.ok()) return writes.error();
    return settings_.Apply(*writes);
  }

  Status WriteOff() override { return settings_.Apply(gnome::OffWrites()); }

  // Linux has no PowerShell step; the manager never asks.
  bool HasPowerShell() override { return false; }
  platform::ToolResult RunKillScript(std::string_view) override {
    // Always a failed result, so a stray call cannot be mistaken for a successful kill.
    return platform::Flatten(Error("no PowerShell on Linux"));
  }

  Result<std::vector<std::unique_ptr<FoundProcess>>> FindProcesses(
      const NameFilter& wanted) override {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(proc_root_.c_str()), ::closedir);
    if (dir == nullptr) return Error("open " + proc_root_ + ": " + platform::ErrnoText(errno));
    const pid_t self = ::getpid();
    std::vector<std::unique_ptr<FoundProcess>> found;
    while (dirent* entry = ::readdir(dir.get())) {
      char* end = nullptr;
      long pid = std::strtol(entry->d_name, &end, 10);
      // The end check rejects names such as "self" or "12a"; PID 0, PID 1 and this service's own
      // PID are never returned.
      if (end == entry->d_name || *end != '\0' || pid <= 1 || pid == self) continue;
      // Held before the name is read: if the PID is reused meanwhile, the
      // signal fails instead of reaching the newcomer.
      platform::UniqueFd pidfd(PidfdOpen(static_cast<pid_t>(pid)));
      // ESRCH here means the process already exited; ENOSYS keeps the entry with an invalid
      // descriptor, so End later signals by PID.
      if (!pidfd.valid() && errno != ENOSYS) continue;  // already gone
      const std::string path = proc_root_ + "/" + entry->d_name;
      if (!HasCommandLine(path)) continue;  // kernel thread or zombie
      // Filter order matters: a pidfd is held and cmdline checked before the name is read.
      if (!wanted(ExecutableName(path))) continue;
      // The pidfd moves into the process object, which closes it when dropped.
      found.push_back(std::make_unique<LinuxProcess>(static_cast<pid_t>(pid), std::move(pidfd)));
    }
    return found;
  }

 private:
  // Immutable after construction.
  const std::string proc_root_;
  // Thread-safe on its own.
  DesktopSettings settings_;
};

}  // namespace

std::unique_ptr<Backend> NewLinuxBackend(std::string proc_root) {
  return std::make_unique<LinuxBackend>(std::move(proc_root));
}

std::unique_ptr<Backend> NewPlatformBackend() { return NewLinuxBackend("/proc"); }

}  // namespace wf::proxy::internal
