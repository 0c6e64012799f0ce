// Kill by name on Linux: the manager over the real /proc walk, against
// children of the test's own.
#include "proxy/internal/backend_linux.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "core/config.h"
#include "fakes/temp_dir.h"
#include "proxy/manager.h"

namespace wf::proxy::internal {
namespace {

// Children run a copy of sleep under a unique name, so the walk over the
// real /proc can only ever match them.
class LinuxKillTest : public ::testing::Test {
 protected:
  // Kill by name over the process table under `proc_root`.
  Status Kill(const std::string& name, const std::string& proc_root = "/proc") {
    return NewManagerOn(config_, NewLinuxBackend(proc_root))->Kill(name);
  }

  void SetUp() override {
    std::random_device rd;
    tag_ = "wfkill" + std::to_string(rd()) + "x";
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  pid_t Start(const std::string& name) {
    std::filesystem::path exe = dir_.Path(name);
    std::filesystem::copy_file("/bin/sleep", exe);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(exe.c_str(), exe.c_str(), "30", nullptr);
      ::_exit(127);
    }
    children_.push_back(pid);
    // Until exec has happened the child still runs this test's executable.
    std::string want = exe.string();
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pid;
  }

  // The signal that ended the child, or 0 while it still runs after a while.
  int EndSignal(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(children_, pid);
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
  }

  core::Config config_;
  std::string tag_;
  testing::TempDir dir_{"wfkill-"};
  std::vector<pid_t> children_;
};

TEST_F(LinuxKillTest, KillsEveryMatchInAnyCaseAndSparesTheRest) {
  pid_t a = Start(tag_ + "-Alpha");
  pid_t b = Start("pre-" + tag_ + "-alpha-post");
  pid_t other = Start(tag_ + "-beta");
  // Part of the name, another letter case, and a wildcard inside.
  std::string upper;
  for (char c : tag_ + "-AL?HA") upper.push_back(static_cast<char>(std::toupper(c)));
  ASSERT_TRUE(Kill(upper).ok());
  EXPECT_EQ(EndSignal(a), SIGKILL);
  EXPECT_EQ(EndSignal(b), SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0) << "an unrelated child was killed";
}

TEST_F(LinuxKillTest, NoMatchSucceedsAndAnUnreadableProcFails) {
  EXPECT_TRUE(Kill(tag_ + "-nothing").ok());
  Status s = Kill("x", dir_.Path("no-proc"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(),
            "failed to list processes: open " + dir_.Path("no-proc") +
                ": no such file or directory");
}

TEST_F(LinuxKillTest, NeverSignalsItself) {
  // Child mode: a copy of this test binary under the unique name kills by
  // that name, which matches itself only.
  if (const char* self_tag = std::getenv("WF_KILL_SELF_TAG")) {
    ASSERT_TRUE(Kill(self_tag).ok());
    return;
  }
  std::filesystem::path exe = dir_.Path(tag_ + "-self");
  std::filesystem::copy_file("/proc/self/exe", exe);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("WF_KILL_SELF_TAG", tag_.c_str(), 1);
    ::execl(exe.c_str(), exe.c_str(), "--gtest_filter=LinuxKillTest.NeverSignalsItself",
            nullptr);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace wf::proxy::internal
