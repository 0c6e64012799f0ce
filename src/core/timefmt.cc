#include "core/timefmt.h"

#include <fmt/format.h>
#include <time.h>

#include <climits>

#include "core/os.h"

namespace wf::core {
namespace {

struct LocalParts {
  struct tm tm;
  long offset;  // seconds east of UTC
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
  thread_local long cached_offset = 0;
  if (tt != cached_second) {
    ToLocalTime(tt, &cached_tm, &cached_offset);
    cached_second = tt;
  }
  p.tm = cached_tm;
  p.offset = cached_offset;
  p.nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  return p;
}

}  // namespace

namespace {

// Appends `v` as exactly `width` decimal digits (v >= 0).
void AppendDigits(std::string& out, long v, int width) {
  char buf[16];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

}  // namespace

// Built digit by digit: every health answer and process message carries one.
std::string FormatRfc3339(std::optional<SystemTime> t) {
  if (!t) return "0001-01-01T00:00:00Z";
  LocalParts p = ToLocal(*t);
  std::string out;
  out.reserve(36);
  AppendDigits(out, p.tm.tm_year + 1900, 4);
  out.push_back('-');
  AppendDigits(out, p.tm.tm_mon + 1, 2);
  out.push_back('-');
  AppendDigits(out, p.tm.tm_mday, 2);
  out.push_back('T');
  AppendDigits(out, p.tm.tm_hour, 2);
  out.push_back(':');
  AppendDigits(out, p.tm.tm_min, 2);
  out.push_back(':');
  AppendDigits(out, p.tm.tm_sec, 2);
  if (p.nanos != 0) {
    out.push_back('.');
    AppendDigits(out, p.nanos, 9);
    while (out.back() == '0') out.pop_back();
  }
  long off = p.offset;
  if (off == 0) {
    out.push_back('Z');
  } else {
    out.push_back(off < 0 ? '-' : '+');
    if (off < 0) off = -off;
    AppendDigits(out, off / 3600, 2);
    out.push_back(':');
    AppendDigits(out, (off % 3600) / 60, 2);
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
