#include "core/timefmt.h"

#include <fmt/format.h>
#include <time.h>

#include <climits>

namespace wf::core {
namespace {

struct LocalParts {
  struct tm tm;
  long nanos;
};

LocalParts ToLocal(SystemTime t) {
  auto since = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  LocalParts p{};
  time_t tt = static_cast<time_t>(secs.count());
  // localtime_r takes a process-wide lock; hot paths (access log, health)
  // ask for the same second many times.
  thread_local time_t cached_second = -1;
  thread_local struct tm cached_tm;
  if (tt != cached_second) {
    localtime_r(&tt, &cached_tm);
    cached_second = tt;
  }
  p.tm = cached_tm;
  p.nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  return p;
}

}  // namespace

std::string FormatRfc3339(std::optional<SystemTime> t) {
  if (!t) return "0001-01-01T00:00:00Z";
  LocalParts p = ToLocal(*t);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", p.tm.tm_year + 1900,
                                p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min,
                                p.tm.tm_sec);
  if (p.nanos != 0) {
    std::string frac = fmt::format("{:09}", p.nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  long off = p.tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
  }
  return out;
}

std::string FormatDateTime(SystemTime t) {
  LocalParts p = ToLocal(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                     p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
}

std::string FormatLogStamp(SystemTime t) {
  // Every log record and access-log line asks for this; most ask within the
  // same second as the one before.
  thread_local int64_t cached_second = INT64_MIN;
  thread_local std::string cached;
  int64_t second = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  if (second != cached_second) {
    LocalParts p = ToLocal(t);
    cached = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", p.tm.tm_year + 1900,
                         p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
    cached_second = second;
  }
  return cached;
}

}  // namespace wf::core
