// The logger's queue: order across threads, a full queue holding callers
// back without dropping records, failure reports reaching the file while
// the console is stuck, and rotation by size.
#include "core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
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

#include "core/log_rotation.h"
#include "fakes/temp_dir.h"

namespace wf::core {
namespace {

using namespace std::chrono_literals;

using testing::ReadFile;

// Points HOME at a fresh directory, opens the log file there and sends
// standard output to `stdout_fd` for the test's life.
class LogFixture : public ::testing::Test {
 protected:
  void Open(int stdout_fd, const LogRotation& rotation = {}) {
    ::setenv("HOME", home_.path().c_str(), 1);
    saved_stdout_ = ::dup(STDOUT_FILENO);
    ::dup2(stdout_fd, STDOUT_FILENO);
    Config config = MakeConfig("logtest", 0);
    log_path_ = LogPath(config);
    ASSERT_TRUE(InitLogging(config, rotation).ok());
  }

  // Standard output to /dev/null: the rotation tests read only the files.
  void OpenQuiet(const LogRotation& rotation) {
    devnull_ = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(devnull_, 0);
    Open(devnull_, rotation);
  }

  // The rotated files oldest first, then the live file.
  std::vector<std::string> LogFiles() const {
    std::vector<std::string> files;
    for (int i = 1; std::filesystem::exists(log_path_ + "." + std::to_string(i)); ++i) {
      files.insert(files.begin(), log_path_ + "." + std::to_string(i));
    }
    files.push_back(log_path_);
    return files;
  }

  static int Mode(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
  }
  void TearDown() override {
    CloseLogFile();
    if (devnull_ >= 0) ::close(devnull_);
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
  int devnull_ = -1;
};

// Checks that `lines` ("rot t<thread> <i> <fill>") hold, for each thread,
// the records from its first seen index to its last one exactly once, in
// order and whole; returns the count per thread.
std::map<int, int> CheckSequences(const std::vector<std::string>& lines) {
  std::map<int, int> next, first;
  for (const std::string& line : lines) {
    int t = -1, i = -1;
    EXPECT_EQ(std::sscanf(line.c_str(), "rot t%d %d", &t, &i), 2) << line;
    if (!next.count(t)) next[t] = first[t] = i;
    EXPECT_EQ(i, next[t]) << "thread " << t << " lost, repeated or reordered: " << line;
    next[t] = i + 1;
    EXPECT_EQ(line.size() - line.rfind(' ') - 1, size_t(i % 150)) << "torn record: " << line;
  }
  std::map<int, int> counts;
  for (const auto& [t, n] : next) counts[t] = n - first[t];
  return counts;
}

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

// Many writers, a small limit: every record lands once, in order and whole,
// across the live file and the rotated ones; each rotated file stays within
// the limit and keeps the live file's permissions.
TEST_F(LogFixture, RotationKeepsEveryRecordOnceInOrderAcrossTheFiles) {
  constexpr uint64_t kMax = 64 << 10;
  OpenQuiet({kMax, 100});
  ASSERT_EQ(::chmod(log_path_.c_str(), 0600), 0);

  constexpr int kThreads = 8, kRecords = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) {
        if (i % 2 == 0) {
          WriteAccessLog("rot t" + std::to_string(t) + " " + std::to_string(i) + " " +
                         std::string(i % 150, 'a') + "\n");
        } else {
          Log("rot t{} {} {}", t, i, std::string(i % 150, 'b'));
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  FlushLog();

  const std::vector<std::string> files = LogFiles();
  ASSERT_GT(files.size(), 10u) << "the log was not rotated";
  std::vector<std::string> all;
  for (size_t f = 0; f < files.size(); ++f) {
    const std::string text = ReadFile(files[f]);
    EXPECT_EQ(Mode(files[f]), 0600) << files[f];
    if (f + 1 < files.size()) {
      EXPECT_LE(text.size(), kMax) << files[f];
      EXPECT_GT(text.size(), kMax / 2) << files[f];
    }
    ASSERT_TRUE(text.empty() || text.back() == '\n') << files[f] << " ends inside a record";
    for (std::string& line : Lines(text, "rot t")) all.push_back(std::move(line));
  }
  ASSERT_EQ(all.size(), size_t{kThreads * kRecords});
  for (const auto& [t, n] : CheckSequences(all)) EXPECT_EQ(n, kRecords) << "thread " << t;
}

// With `keep` old files the oldest go, and what is left is the newest
// records without a gap.
TEST_F(LogFixture, RotationKeepsOnlyTheNewestFiles) {
  OpenQuiet({16 << 10, 2});
  constexpr int kRecords = 4000;  // about 20 files' worth
  for (int i = 0; i < kRecords; ++i) Log("rot t0 {} {}", i, std::string(i % 150, 'c'));
  FlushLog();

  EXPECT_TRUE(std::filesystem::exists(log_path_ + ".2"));
  EXPECT_FALSE(std::filesystem::exists(log_path_ + ".3"));
  std::vector<std::string> all;
  for (const std::string& file : LogFiles()) {
    for (std::string& line : Lines(ReadFile(file), "rot t")) all.push_back(std::move(line));
  }
  ASSERT_FALSE(all.empty());
  CheckSequences(all);
  EXPECT_EQ(all.back().substr(0, 11), "rot t0 3999");
  EXPECT_LT(all.size(), size_t{kRecords} / 4);
}

// A rotation that cannot rename (here a folder stands where the first old
// file would go) loses nothing: records stay in the live file, the failure
// is logged there once per limit's worth of growth, and rotation resumes
// once the obstacle is gone.
TEST_F(LogFixture, FailedRotationKeepsWritingAndTriesAgainLater) {
  std::filesystem::create_directories(home_.Path(".local/share/logtest/logs/wrenfold.helper.log.1/x"));
  OpenQuiet({8 << 10, 1});
  for (int i = 0; i < 300; ++i) Log("rot t0 {} {}", i, std::string(i % 150, 'd'));
  FlushLog();
  std::string live = ReadFile(log_path_);
  EXPECT_EQ(Lines(live, "rot t").size(), 300u);
  const size_t failures = Lines(live, "Log rotation failed: rename ").size();
  EXPECT_GE(failures, 1u);
  EXPECT_LE(failures, live.size() / (8 << 10) + 1) << "retried on every batch";

  std::filesystem::remove_all(log_path_ + ".1");
  for (int i = 300; i < 600; ++i) Log("rot t0 {} {}", i, std::string(i % 150, 'd'));
  FlushLog();
  ASSERT_TRUE(std::filesystem::is_regular_file(log_path_ + ".1"));
  std::vector<std::string> all;
  for (const std::string& file : LogFiles()) {
    for (std::string& line : Lines(ReadFile(file), "rot t")) all.push_back(std::move(line));
  }
  CheckSequences(all);
  EXPECT_EQ(all.back().substr(0, 10), "rot t0 599");
}

}  // namespace
}  // namespace wf::core
