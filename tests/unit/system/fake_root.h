// A throw-away directory laid out like the parts of "/" the readers use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fakes/temp_dir.h"

namespace wf::system::testing {

// Paths are relative to the root: Write("proc/uptime", ...).
class FakeRoot : public wf::testing::TempDir {
 public:
  FakeRoot() : TempDir("wf-system-") {}
};

// A /proc/<pid>/stat line: comm, then fields 3..24 with utime, stime,
// start time and rss where the kernel puts them.
inline std::string StatLine(int pid, std::string_view comm, uint64_t utime, uint64_t stime,
                            uint64_t start, uint64_t rss_pages) {
  return std::to_string(pid) + " (" + std::string(comm) + ") S 1 1 1 0 -1 4194304 100 0 0 0 " +
         std::to_string(utime) + " " + std::to_string(stime) + " 0 0 20 0 1 0 " +
         std::to_string(start) + " 10000000 " + std::to_string(rss_pages) +
         " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
}

// The host files every host collector needs: a 2-package machine with two
// cores of two threads each, 16 GiB of memory with a quarter in use.
inline void WriteHost(const FakeRoot& root) {
  root.Write("proc/sys/kernel/hostname", "box\n");
  root.Write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  root.Write(
      "etc/os-release",
      "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
  root.Write("etc/machine-id", "3D1219C7C4C5404AAA1F6D2A48ADFDA4\n");
  root.Write("proc/uptime", "12345.67 40000.00\n");
  root.Write("proc/meminfo",
             "MemTotal:       16777216 kB\nMemFree:         1000000 kB\n"
             "MemAvailable:   12582912 kB\nBuffers:          100 kB\n");
  std::string cpuinfo;
  int n = 0;
  for (int package = 0; package < 2; ++package) {
    for (int core = 0; core < 2; ++core) {
      for (int thread = 0; thread < 2; ++thread) {
        cpuinfo += "processor\t: " + std::to_string(n++) +
                   "\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) Gold\n"
                   "cpu MHz\t\t: 1200.000\nphysical id\t: " +
                   std::to_string(package) + "\ncore id\t\t: " + std::to_string(core) + "\n\n";
      }
    }
  }
  root.Write("proc/cpuinfo", cpuinfo);
  root.Write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "2904000\n");
  root.Write("proc/stat", "cpu  100 0 50 800 50 0 0 0 10 0\ncpu0 1 2 3 4\n");
}

}  // namespace wf::system::testing
