/*
 * Kills every process whose executable name contains a given text, ignoring ASCII case, by walking
 * a process directory. The walk first collects all matches, each held by a pidfd opened before its
 * name was read. Only then is each one sent SIGKILL. A failed signal is logged and does not change
 * the Ok result. Only a process directory that cannot be opened gives an error.
 */
#include "proxy/internal/proc_kill_linux.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "core/log.h"
#include "platform/spawn.h"

namespace wf::proxy::internal {
namespace {

// ASCII only; every other byte is compared unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// -1 with errno ENOSYS on kernels before 5.3; the caller then falls back to kill().
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return line;
}

bool HasCommandLine(const std::string& dir) {
  std::ifstream in(dir + "/cmdline", std::ios::binary);
  char c;
  return static_cast<bool>(in.get(c));
}

std::string ExecutableName(const std::string& dir) {
  char buf[4096];
  ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf);
  if (n > 0) {
    std::string_view path(buf, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted) {
      path.remove_suffix(kDeleted.size());
    }
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  }
  // Another user's process: only its (15-byte) command name is readable.
  return ReadFirstLine(dir + "/comm");
}

// One matched process; the pidfd, when valid, is what End-style signalling goes through.
struct Match {
  pid_t pid;
  platform::UniqueFd pidfd;  // invalid without pidfd support
};

}  // namespace

// On a mismatch after a '*', the star absorbs one more text character and matching restarts there,
// e.g. "*ROME*" against "chrome" retries from 'h', 'r' and so on until "rome" lines up.
bool MatchesWildcard(std::string_view pattern, std::string_view text) {
  // Greedy matching with one backtrack point, linear in practice.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Status KillMatching(const std::string& proc_root, std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(proc_root.c_str()), ::closedir);
  if (dir == nullptr) {
    return Error("failed to list processes: open " + proc_root + ": " +
                 platform::ErrnoText(errno));
  }
  // A substring match; a '*' or '?' inside name itself still acts as a wildcard.
  const std::string pattern = "*" + std::string(name) + "*";
  const pid_t self = ::getpid();
  std::vector<Match> matches;
  while (dirent* entry = ::readdir(dir.get())) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Non-numeric entries, PID 1 and below, and this process are skipped.
    if (end == entry->d_name || *end != '\0' || pid <= 1 || pid == self) continue;
    // Held before the name is read: if the PID is reused meanwhile, the
    // signal fails instead of reaching the newcomer.
    platform::UniqueFd pidfd(PidfdOpen(static_cast<pid_t>(pid)));
    // ENOSYS keeps the match with an invalid descriptor, so the kill below falls back to the PID.
    if (!pidfd.valid() && errno != ENOSYS) continue;  // already gone
    const std::string path = proc_root + "/" + entry->d_name;
    if (!HasCommandLine(path)) continue;  // kernel thread or zombie
    if (!MatchesWildcard(pattern, ExecutableName(path))) continue;
    matches.push_back(Match{static_cast<pid_t>(pid), std::move(pidfd)});
  }
  // Finding nothing is logged but is not an error.
  if (matches.empty()) {
    core::Log("No processes found with name: {}", name);
    return OkStatus();
  }
  // Signals are sent only after the directory walk has finished.
  for (Match& m : matches) {
    int rc = m.pidfd.valid() ? PidfdSendSignal(m.pidfd.get(), SIGKILL) : ::kill(m.pid, SIGKILL);
    if (rc != 0) {
      core::Log("Warning: failed to kill process with PID {}: {}", m.pid,
                platform::ErrnoText(errno));
    }
  }
  core::Log("Successfully killed {} processes with name: {}", matches.size(), name);
  return OkStatus();
}

}  // namespace wf::proxy::internal
