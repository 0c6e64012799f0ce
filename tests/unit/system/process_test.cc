/*
 * Tests the Linux process readers against a fake root directory filled with proc files. The
 * fixture writes uptime and meminfo, which the CPU and memory shares are derived from. Each test
 * adds stat, status, cmdline and exe entries per pid before calling ReadProcesses,
 * ReadProcessIdentity or ReadStartTime. The tests then check which directories become records and
 * which fallbacks fill the name, user and command.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "fake_root.h"
#include "system/linux_sources.h"

namespace wf::system {
namespace {

using testing::FakeRoot;
using testing::StatLine;

// Clock ticks per second on this host; stat times are written in ticks so the reader's division by
// the same value gives whole seconds.
const uint64_t kHz = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
// Page size on this host; StatLine's last argument is in pages, so 1024 * 1024 / kPage * 41 is 41
// MiB resident.
const uint64_t kPage = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));

// Account lookup passed to ReadProcesses: only uid 0 and 1000 have names, and any other uid yields
// nullopt, which the reader reports as "unknown".
std::optional<std::string> Users(uint32_t uid) {
  static const std::map<uint32_t, std::string> kUsers = {{0, "root"}, {1000, "ana"}};
  auto it = kUsers.find(uid);
  if (it == kUsers.end()) return std::nullopt;
  return it->second;
}

// Minimal status file whose Uid line carries uid as its first field and zeros after it; the tests
// expect the user to come from that first field.
std::string Status(int uid) {
  return "Name:\tx\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" + std::to_string(uid) +
         "\t0\t0\t0\nGid:\t0\t0\t0\t0\n";
}

class ProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Uptime of 1000 s is the reference for a process's age: one started at tick 999 * kHz has
    // lived 1 s.
    root_.Write("proc/uptime", "1000.00 0.00\n");
    // 4 GiB of memory.
    root_.Write("proc/meminfo", "MemTotal: 4194304 kB\nMemAvailable: 2097152 kB\n");
  }
  FakeRoot root_;
};

TEST_F(ProcessesTest, ReadsNameUserCommandAndShares) {
  // Started at second 999 of uptime and used 2 CPU seconds since: 200%.
  root_.Write("proc/42/stat",
              StatLine(42, "server", kHz, kHz, 999 * kHz, 1024 * 1024 / kPage * 41));
  // Memory share traced: 41 MiB resident of MemTotal 4194304 kB (4096 MiB) is about 1.0 percent.
  root_.Write("proc/42/status", Status(1000));
  // The NUL-separated arguments with a trailing NUL read back joined by single spaces, with no
  // trailing space.
  root_.Write("proc/42/cmdline",
              std::string("/opt/app/server") + '\0' + "--port" + '\0' + "8080" + '\0');
  // The name comes from the executable's base name with the " (deleted)" suffix dropped, so
  // "server" is still expected.
  root_.Link("proc/42/exe", "/opt/app/server (deleted)");

  Result<std::vector<ProcessInfo>> list = ReadProcesses(root_.path(), Users);
  ASSERT_TRUE(list.ok()) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  const ProcessInfo& p = list->front();
  EXPECT_EQ(p.pid, 42);
  EXPECT_EQ(p.name, "server");
  EXPECT_EQ(p.user, "ana");
  EXPECT_EQ(p.command, "/opt/app/server --port 8080");
  EXPECT_DOUBLE_EQ(p.cpu_percent, 200);
  EXPECT_FLOAT_EQ(p.mem_percent, static_cast<float>(100.0 * 41 / 4096));
}

// A short name holding ") " checks that the stat line is not cut at the first closing parenthesis.
TEST_F(ProcessesTest, FallbacksAndSkips) {
  // A kernel thread: no executable, no command line; the short name serves,
  // even one holding ") ".
  root_.Write("proc/2/stat", StatLine(2, "kworker/0:1) x", 0, 0, 0, 0));
  root_.Write("proc/2/status", Status(0));
  // An empty cmdline gives an empty command, not the short name.
  root_.Write("proc/2/cmdline", "");
  // An account without a name.
  root_.Write("proc/7/stat", StatLine(7, "daemon", 0, 0, 0, 0));
  // Uid 4242 has no name in Users, so the user reads "unknown".
  root_.Write("proc/7/status", Status(4242));
  root_.Link("proc/7/exe", "/usr/sbin/daemond");
  // Ended between the listing and the read: no stat.
  root_.Mkdir("proc/9");
  // Not processes.
  root_.Mkdir("proc/self");
  // "1x" is not all digits, so it is skipped even though its stat file parses; pid 9 without stat
  // is skipped without failing the list.
  root_.Write("proc/1x/stat", StatLine(1, "no", 0, 0, 0, 0));

  Result<std::vector<ProcessInfo>> list = ReadProcesses(root_.path(), Users);
  ASSERT_TRUE(list.ok());
  std::map<int32_t, ProcessInfo> by_pid;
  for (const ProcessInfo& p : *list) by_pid[p.pid] = p;
  ASSERT_EQ(by_pid.size(), 2u);
  EXPECT_EQ(by_pid[2].name, "kworker/0:1) x");
  EXPECT_EQ(by_pid[2].user, "root");
  EXPECT_EQ(by_pid[2].command, "");
  // The executable's base name "daemond" wins over the stat name "daemon".
  EXPECT_EQ(by_pid[7].name, "daemond");
  EXPECT_EQ(by_pid[7].user, "unknown");
  EXPECT_EQ(by_pid[7].cpu_percent, 0);
}

// Without a proc directory the whole call fails, unlike a single pid that vanished.
TEST_F(ProcessesTest, NoProcFailsTheList) {
  FakeRoot empty;
  EXPECT_FALSE(ReadProcesses(empty.path(), Users).ok());
}

TEST_F(ProcessesTest, IdentityIsStartTimeAndName) {
  // Start time 777 is the raw tick count from stat; both readers return it unscaled.
  root_.Write("proc/42/stat", StatLine(42, "sh", 0, 0, 777, 0));
  root_.Link("proc/42/exe", "/usr/bin/dash");
  std::optional<ProcessIdentity> id = ReadProcessIdentity(root_.path(), 42);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->start_time, 777u);
  // As in the listing, the name comes from the executable link ("dash"), not from stat ("sh").
  EXPECT_EQ(id->name, "dash");
  EXPECT_EQ(ReadStartTime(root_.path(), 42), 777u);
  // A pid with no proc files gives no identity.
  EXPECT_FALSE(ReadProcessIdentity(root_.path(), 43));
}

}  // namespace
}  // namespace wf::system
