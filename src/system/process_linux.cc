// The process list from /proc: one directory open per process and one read
// each of stat, status and cmdline, plus the executable link.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <unordered_map>

#include "system/internal/files.h"
#include "system/internal/text.h"
#include "system/linux_sources.h"

namespace wf::system {
namespace {

using internal::Fields;
using internal::ParseUint;

// Reads `name` under the directory `dirfd` into `out`; false on failure.
bool ReadAt(int dirfd, const char* name, std::string& out) {
  // The buffer is cleared first so that a failed open leaves it empty rather than holding the
  // previous file's text, since callers reuse buffers.
  out.clear();
  int fd = ::openat(dirfd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Reads in 4096-byte chunks and appends until end of file, so larger files such as a long
  // cmdline are read whole.
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried. The function returns true only at end of file; a read error
    // closes the descriptor and returns false, leaving partial text in out.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

// The fields of /proc/<pid>/stat we use. The name in parentheses may hold
// blanks and ')' itself, so the fields are counted from the last ')'.
struct Stat {
  std::string comm;
  uint64_t utime = 0;
  uint64_t stime = 0;
  uint64_t start_time = 0;
  uint64_t rss_pages = 0;
};

// For "12 (a) b) S 1 ...", comm becomes "a) b". Field N of stat is f[N-3], and at least 22 fields
// are needed to reach f[21]. A numeric field that does not parse becomes 0 rather than failing.
bool ParseStat(std::string_view text, Stat* st) {
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return false;
  }
  st->comm = text.substr(open + 1, close - open - 1);
  std::vector<std::string_view> f = Fields(text.substr(close + 1));
  // f[0] is field 3 (state): utime 14, stime 15, starttime 22, rss 24.
  if (f.size() < 22) return false;
  st->utime = ParseUint(f[11]).value_or(0);
  st->stime = ParseUint(f[12]).value_or(0);
  st->start_time = ParseUint(f[19]).value_or(0);
  st->rss_pages = ParseUint(f[21]).value_or(0);
  return true;
}

std::optional<uint32_t> RealUid(std::string_view status) {
  // Searching for "\nUid:" matches only at the start of a line. In "Uid:\t1000\t1000\t1000\t1000"
  // the first number is the real uid.
  size_t at = status.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view line = status.substr(at + 5);
  line = line.substr(0, line.find('\n'));
  std::vector<std::string_view> f = Fields(line);
  if (f.empty()) return std::nullopt;
  std::optional<uint64_t> uid = ParseUint(f[0]);
  if (!uid) return std::nullopt;
  return static_cast<uint32_t>(*uid);
}

// The executable's file name; a replaced binary reads "<path> (deleted)".
std::optional<std::string> ExeName(int dirfd) {
  char buf[4096];
  ssize_t n = ::readlinkat(dirfd, "exe", buf, sizeof buf);
  // A result that fills the buffer may be cut short, so it is rejected. So is a missing or
  // unreadable link, and the caller then uses comm instead.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  std::string_view path(buf, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // The suffix is stripped only when a path comes before it.
  if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted) {
    path.remove_suffix(kDeleted.size());
  }
  std::string_view base = internal::BaseName(path);
  // An empty base name also gives nullopt, so the caller falls back to comm.
  if (base.empty()) return std::nullopt;
  return std::string(base);
}

std::optional<int32_t> PidOf(std::string_view name) {
  std::optional<uint64_t> pid = ParseUint(name);
  // Only names that parse as a number from 1 to INT32_MAX count as PIDs. Every other /proc entry
  // is skipped.
  if (!pid || *pid == 0 || *pid > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*pid);
}

// The first number in /proc/uptime is seconds since boot. An unreadable file gives 0, which makes
// elapsed non-positive, and cpu_percent then keeps its default.
double UptimeSeconds(const std::string& root) {
  Result<std::string> text = internal::ReadFile(root + "/proc/uptime");
  if (!text.ok()) return 0;
  return std::strtod(text->c_str(), nullptr);
}

}  // namespace

std::optional<std::string> SystemUserName(uint32_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // A missing uid, or an entry too large for the 4096-byte buffer, gives nullopt.
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

Result<std::vector<ProcessInfo>> ReadProcesses(const std::string& root,
                                               const UserNameFn& user_name) {
  const std::string proc = root + "/proc";
  Result<std::vector<std::string>> names = internal::ListDir(proc);
  if (!names.ok()) return names.error();

  // utime, stime and start time are counted in clock ticks; hz converts them to seconds.
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  const double uptime = UptimeSeconds(root);
  Result<MemoryStatus> mem = ReadMemory(root);
  const double total_mem = mem.ok() ? static_cast<double>(mem->total) : 0;

  // Many processes share few accounts; the account database is asked once
  // per uid and collection.
  std::unordered_map<uint32_t, std::string> users;
  std::vector<ProcessInfo> out;
  // The directory entry count is an upper bound, because non-PID entries are skipped.
  out.reserve(names->size());
  // These buffers are reused for every process; ReadAt clears each one before reading into it.
  std::string stat_text, status_text, cmdline;
  for (const std::string& name : *names) {
    std::optional<int32_t> pid = PidOf(name);
    if (!pid) continue;
    // All later reads go through this one descriptor with openat and readlinkat, so they refer to
    // the same /proc entry.
    int dirfd = ::open((proc + "/" + name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) continue;
    Stat st;
    if (!ReadAt(dirfd, "stat", stat_text) || !ParseStat(stat_text, &st)) {
      ::close(dirfd);  // it ended meanwhile
      continue;
    }
    ProcessInfo info;
    info.pid = *pid;
    info.name = ExeName(dirfd).value_or(st.comm);

    info.user = "unknown";
    if (ReadAt(dirfd, "status", status_text)) {
      if (std::optional<uint32_t> uid = RealUid(status_text)) {
        auto it = users.find(*uid);
        if (it == users.end()) {
          // A failed lookup is also cached, as "unknown", so each uid is asked about at most once
          // per call.
          it = users.emplace(*uid, user_name(*uid).value_or("unknown")).first;
        }
        info.user = it->second;
      }
    }

    if (ReadAt(dirfd, "cmdline", cmdline)) {
      while (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
      for (char& c : cmdline) {
        if (c == '\0') c = ' ';
      }
      info.command = cmdline;
    }
    ::close(dirfd);

    // With hz 100, uptime 1000 s and start_time 50000 ticks, the process started at 500 s and has
    // run for 500 s. If utime+stime is 2500 ticks (25 s), cpu_percent is 5. This is an average
    // over the whole lifetime, and it can exceed 100 on several cores.
    const double elapsed = uptime - static_cast<double>(st.start_time) / hz;
    if (elapsed > 0) {
      info.cpu_percent = 100 * (static_cast<double>(st.utime + st.stime) / hz) / elapsed;
    }
    if (total_mem > 0) {
      // rss_pages times the page size in bytes gives resident bytes, which are then taken as a
      // share of total_mem.
      info.mem_percent =
          static_cast<float>(100 * static_cast<double>(st.rss_pages) * page / total_mem);
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<uint64_t> ReadStartTime(const std::string& root, int32_t pid) {
  Result<std::string> text = internal::ReadFile(root + "/proc/" + std::to_string(pid) + "/stat");
  Stat st;
  // Returns nullopt when the stat file cannot be read or parsed.
  if (!text.ok() || !ParseStat(*text, &st)) return std::nullopt;
  return st.start_time;
}

std::optional<ProcessIdentity> ReadProcessIdentity(const std::string& root, int32_t pid) {
  // One directory descriptor serves both reads, so the start time and the name come from the same
  // /proc entry. The name falls back from the executable's name to comm, as in ReadProcesses.
  int dirfd =
      ::open((root + "/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return std::nullopt;
  std::string text;
  Stat st;
  std::optional<ProcessIdentity> id;
  if (ReadAt(dirfd, "stat", text) && ParseStat(text, &st)) {
    id = ProcessIdentity{st.start_time, ExeName(dirfd).value_or(st.comm)};
  }
  ::close(dirfd);
  return id;
}

}  // namespace wf::system
