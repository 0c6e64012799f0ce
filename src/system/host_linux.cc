// Host facts, CPU time and memory from /proc, /sys and /etc.
#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <utility>

#include "core/quote.h"
#include "system/internal/files.h"
#include "system/internal/text.h"
#include "system/linux_sources.h"
#include "system/windows_rules.h"

namespace wf::system {
namespace {

using internal::Fields;
using internal::ParseUint;
using internal::ReadFile;
using internal::ReadTrimmed;
using internal::TrimSpace;

// Value of a shell-style assignment in os-release: double quotes with
// backslash escapes, single quotes literal, or a bare word.
std::string UnquoteOsRelease(std::string_view v) {
  // Quotes must match at both ends; otherwise the trimmed text is returned unchanged.
  v = TrimSpace(v);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    return std::string(v.substr(1, v.size() - 2));
  }
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      // A backslash is dropped and the next character kept, so "a\"b" becomes a"b. The test keeps
      // the closing quote from being taken as escaped.
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

// 32 hexadecimal digits as a lower-case 8-4-4-4-12 UUID.
Result<std::string> UuidFromHex(std::string_view hex) {
  // Every character must be a hex digit and the length exactly 32. The 32 digits are then split 8,
  // 4, 4, 4 and 12 around dashes.
  bool ok = hex.size() == 32;
  for (char c : hex) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
  if (!ok) return Error("HostID incorrect: " + core::Quote(hex) + "\n");
  std::string lower = internal::ToLower(hex);
  return lower.substr(0, 8) + "-" + lower.substr(8, 4) + "-" + lower.substr(12, 4) + "-" +
         lower.substr(16, 4) + "-" + lower.substr(20);
}

// Returns the first PRETTY_NAME found. A file without one gives an empty string, not an error.
Result<std::string> ReadPrettyName(const std::string& root) {
  Result<std::string> text = ReadFile(root + "/etc/os-release");
  if (!text.ok()) {
    // The file may live only in /usr/lib (os-release(5)).
    Result<std::string> fallback = ReadFile(root + "/usr/lib/os-release");
    // If both files fail, the error from /etc/os-release is the one reported.
    if (!fallback.ok()) return text.error();
    text = std::move(fallback);
  }
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    line = TrimSpace(line);
    // 12 is the length of "PRETTY_NAME=", so only the value is unquoted.
    if (line.rfind("PRETTY_NAME=", 0) == 0) return UnquoteOsRelease(line.substr(12));
  }
  return std::string();
}

// One processor block of /proc/cpuinfo, the fields we use.
struct Processor {
  std::string vendor;
  std::string model_name;
  double mhz = 0;
  std::string physical_id;
  std::string core_id;
};

// Each "processor" key opens a new block. Keys seen before the first one, and lines without a
// colon, are ignored.
std::vector<Processor> ParseCpuInfo(std::string_view text) {
  std::vector<Processor> cpus;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = TrimSpace(line.substr(0, colon));
    std::string_view value = TrimSpace(line.substr(colon + 1));
    if (key == "processor") {
      cpus.emplace_back();
      continue;
    }
    if (cpus.empty()) continue;
    Processor& p = cpus.back();
    if (key == "vendor_id") {
      p.vendor = value;
    } else if (key == "model name") {
      p.model_name = value;
    } else if (key == "cpu MHz") {
      // strtod gives 0 for an unparsable clock.
      p.mhz = std::strtod(std::string(value).c_str(), nullptr);
    } else if (key == "physical id") {
      p.physical_id = value;
    } else if (key == "core id") {
      p.core_id = value;
    }
  }
  return cpus;
}

}  // namespace

// Failing to read the hostname, os-release, kernel release, machine id or uptime fails the whole
// read. A failing uname only leaves arch empty.
Result<SystemInfoData> ReadHostFacts(const std::string& root) {
  SystemInfoData info;
  Result<std::string> hostname = ReadFile(root + "/proc/sys/kernel/hostname");
  if (!hostname.ok()) return hostname.error();
  info.hostname = TrimSpace(*hostname);
  Result<std::string> distro = ReadPrettyName(root);
  if (!distro.ok()) return distro.error();
  info.distro = *distro;
  Result<std::string> release = ReadFile(root + "/proc/sys/kernel/osrelease");
  if (!release.ok()) return release.error();
  // Linux has no product type, so "platform" stays empty.
  info.kernel = TrimSpace(*release);
  // release repeats the kernel string.
  info.release = info.kernel;
  struct utsname uts {};
  if (::uname(&uts) == 0) info.arch = uts.machine;
  Result<std::string> build = ReadMachineUuid(root);
  if (!build.ok()) return build.error();
  // build holds the machine id formatted as a UUID.
  info.build = *build;
  Result<std::string> uptime = ReadFile(root + "/proc/uptime");
  if (!uptime.ok()) return uptime.error();
  std::vector<std::string_view> f = Fields(TrimSpace(*uptime));
  if (f.empty()) return Error("parse " + root + "/proc/uptime: empty");
  // The first uptime field is seconds with a fraction, and the fraction is dropped: "12345.67"
  // gives 12345.
  info.uptime = static_cast<uint64_t>(std::strtod(std::string(f[0]).c_str(), nullptr));
  return info;
}

Result<MemoryStatus> ReadMemory(const std::string& root) {
  const std::string path = root + "/proc/meminfo";
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) return text.error();
  MemoryStatus mem;
  bool have_total = false, have_available = false;
  std::string_view rest = *text;
  // Scanning stops as soon as both keys are found. Lines whose second field is not a number are
  // skipped.
  while (!rest.empty() && !(have_total && have_available)) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::vector<std::string_view> f = Fields(line);
    if (f.size() < 2) continue;
    std::optional<uint64_t> kb = ParseUint(f[1]);
    if (!kb) continue;
    if (f[0] == "MemTotal:") {
      // meminfo values are in kB; 16384 becomes 16777216 bytes.
      mem.total = *kb * 1024, have_total = true;
    } else if (f[0] == "MemAvailable:") {
      mem.available = *kb * 1024, have_available = true;
    }
  }
  // Both keys are required. Without MemAvailable the read fails rather than estimating.
  if (!have_total || !have_available)
    return Error("parse " + path + ": MemTotal or MemAvailable missing");
  return mem;
}

Result<CpuTimes> ReadCpuTimes(const std::string& root) {
  const std::string path = root + "/proc/stat";
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) return text.error();
  std::string_view first = std::string_view(*text).substr(0, text->find('\n'));
  std::vector<std::string_view> f = Fields(first);
  // The first line must be the aggregate "cpu" line with at least four values.
  if (f.size() < 5 || f[0] != "cpu") return Error("parse " + path + ": no cpu line");
  // user nice system idle iowait irq softirq steal guest guest_nice
  uint64_t v[8] = {};
  // Columns beyond those present count as 0. Only the first eight are read, so the two guest
  // columns are left out of the total.
  for (size_t i = 0; i < 8 && i + 1 < f.size(); ++i) v[i] = ParseUint(f[i + 1]).value_or(0);
  CpuTimes t;
  for (uint64_t x : v) t.total += x;
  // iowait counts as idle time alongside idle itself.
  t.idle = v[3] + v[4];
  return t;
}

Result<std::string> ReadMachineUuid(const std::string& root) {
  Result<std::string> text = ReadFile(root + "/etc/machine-id");
  if (!text.ok()) return text.error();
  return UuidFromHex(TrimSpace(*text));
}

// Fails when cpuinfo cannot be read or lists no processor block.
Result<ProcessorFacts> ReadProcessor(const std::string& root) {
  Result<std::string> cpuinfo = ReadFile(root + "/proc/cpuinfo");
  if (!cpuinfo.ok()) return cpuinfo.error();
  std::vector<Processor> cpus = ParseCpuInfo(*cpuinfo);
  if (cpus.empty()) return Error("no processor in /proc/cpuinfo");

  // Logical processors of the first package, and physical cores as distinct
  // (package, core) pairs; without core ids every processor counts.
  const Processor& first = cpus.front();
  int32_t logical = 0;
  std::set<std::pair<std::string, std::string>> cores;
  size_t without_core = 0;
  for (const Processor& p : cpus) {
    // Two packages of four cores with two threads each give sixteen blocks. That is logical = 8
    // and eight distinct (package, core) pairs.
    if (p.physical_id == first.physical_id) ++logical;
    if (p.core_id.empty()) {
      ++without_core;
    } else {
      cores.emplace(p.physical_id, p.core_id);
    }
  }

  // The maximum clock; virtual machines often have no cpufreq, then the
  // current clock is the best figure there is.
  double mhz = first.mhz;
  if (std::optional<std::string> khz =
          ReadTrimmed(root + "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")) {
    // The file holds kHz, so 3600000 becomes 3600.0 MHz. A zero or unparsable value keeps the
    // cpuinfo clock.
    if (std::optional<uint64_t> v = ParseUint(*khz); v && *v > 0) mhz = *v / 1000.0;
  }
  ProcessorFacts out;
  out.vendor = first.vendor;
  out.model = first.model_name;
  out.mhz = mhz;
  out.logical = logical;
  out.physical_cores = static_cast<int64_t>(cores.size() + without_core);
  return out;
}

// A product UUID that IsInvalidUUID rejects also falls back to the machine id.
Result<std::string> ReadSystemUuid(const std::string& root) {
  // The firmware's product UUID is readable by root only; others get the
  // machine id, which is just as stable for one installation.
  if (std::optional<std::string> dmi = ReadTrimmed(root + "/sys/class/dmi/id/product_uuid")) {
    if (!IsInvalidUUID(*dmi)) return internal::ToLower(*dmi);
  }
  return ReadMachineUuid(root);
}

}  // namespace wf::system
