// The logger's queue: order across threads, a full queue holding callers
// back without dropping records, and failure reports reaching the file while
// the console is stuck.
#include "core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/temp_dir.h"

namespace wf::core {
namespace {

using namespace std::chrono_literals;

using testing::ReadFile;

// Points HOME at a fresh directory, opens the log file there and sends
// standard output to `stdout_fd` for the test's life.
class LogFixture : public ::testing::Test {
 protected:
  void Open(int stdout_fd) {
    ::setenv("HOME", home_.path().c_str(), 1);
    saved_stdout_ = ::dup(STDOUT_FILENO);
    ::dup2(stdout_fd, STDOUT_FILENO);
    Config config = MakeConfig("logtest", 0);
    log_path_ = LogPath(config);
    ASSERT_TRUE(InitLogging(config).ok());
  }
  void TearDown() override {
    CloseLogFile();
    if (saved_stdout_ >= 0) {
      ::dup2(saved_stdout_, STDOUT_FILENO);
      ::close(saved_stdout_);
    }
  }

  // Lines of `text` that contain `marker`, with the time prefix cut off.
  static std::vector<std::string> Lines(const std::string& text, const std::string& marker) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      size_t at = line.find(marker);
      if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
  }

  testing::TempDir home_{"wf-log-test-"};
  std::string log_path_;
  int saved_stdout_ = -1;
};

TEST_F(LogFixture, RecordsOfManyThreadsArriveWholeAndInOrderInFileAndConsole) {
  std::string console_path = home_.Path("console");
  int console = ::open(console_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_APPEND, 0600);
  ASSERT_GE(console, 0);
  Open(console);

  constexpr int kThreads = 8, kRecords = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) {
        // Access-log lines and Log records share one order.
        if (i % 3 == 0) {
          WriteAccessLog("rec t" + std::to_string(t) + " " + std::to_string(i) + " " +
                         std::string(i % 200, 'x') + "\n");
        } else {
          Log("rec t{} {} {}", t, i, std::string(i % 200, 'y'));
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  FlushLog();

  std::vector<std::string> file = Lines(ReadFile(log_path_), "rec t");
  std::vector<std::string> out = Lines(ReadFile(console_path), "rec t");
  ::close(console);
  ASSERT_EQ(file.size(), size_t{kThreads * kRecords});
  EXPECT_EQ(file, out) << "the console got another order than the file";
  std::map<int, int> next;
  for (const std::string& line : file) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "rec t%d %d", &t, &i), 2) << line;
    ASSERT_EQ(i, next[t]) << "thread " << t << " out of order: " << line;
    ++next[t];
    size_t fill = line.size() - line.rfind(' ') - 1;
    ASSERT_EQ(fill, size_t(i % 200)) << "torn record: " << line;
  }
}

// A console nobody reads: the writer blocks on it, the queue fills, callers
// wait; once read, every record arrives.
TEST_F(LogFixture, FullQueueHoldsCallersBackAndDropsNothing) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  Open(pipe_fds[1]);

  // 8 MiB through a 4 MiB queue and a 64 KiB pipe.
  constexpr int kRecords = 8192;
  const std::string fill(1000, 'z');
  std::atomic<int> done{0};
  std::thread logger([&] {
    for (int i = 0; i < kRecords; ++i) {
      Log("fill {} {}", i, fill);
      done.store(i + 1);
    }
  });
  // The caller must stall; if records were dropped it would finish at once.
  int seen = -1;
  for (int i = 0; i < 50 && done.load() != seen; ++i) {
    seen = done.load();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(done.load(), kRecords) << "the caller never waited for room";

  // Failure reports reach the file while the console is stuck.
  std::atomic<bool> reported{false};
  std::thread reporter([&] {
    WriteErrorLog("handler failure report\n");
    reported = true;
  });
  bool on_file = false;
  for (int i = 0; i < 100 && !on_file; ++i) {
    on_file = ReadFile(log_path_).find("handler failure report") != std::string::npos;
    if (!on_file) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(on_file) << "a failure report waited for the console";

  // Read the console until every record came through.
  std::string console;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) console.append(buf, size_t(n));
  });
  logger.join();
  reporter.join();
  FlushLog();
  ::dup2(saved_stdout_, STDOUT_FILENO);  // the last write end of the pipe...
  ::close(pipe_fds[1]);                  // ...closes, so the reader sees EOF
  reader.join();
  ::close(pipe_fds[0]);
  EXPECT_TRUE(reported.load());

  std::vector<std::string> file = Lines(ReadFile(log_path_), "fill ");
  ASSERT_EQ(file.size(), size_t{kRecords});
  EXPECT_EQ(Lines(console, "fill "), file);
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_EQ(file[i], "fill " + std::to_string(i) + " " + fill);
  }
}

}  // namespace
}  // namespace wf::core
