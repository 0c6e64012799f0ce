#include "core/log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/timefmt.h"

namespace wf::core {
namespace {

// Writes all of `text` to `fd`; false on a write error.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Where a record goes after the log file (or alone, before the file opens).
enum class Console { kStdout, kStderr };

// Two ways in, one order out. Log records are written by the caller
// (WriteDirect), so a request's lines are on disk before its answer leaves.
// High-volume access-log lines are queued (Queue) and written by one writer
// thread in batches, one wake-up per batch instead of two writes per request.
// Every write happens under io_mu_, and a direct write first drains the
// queue, so records keep the order in which they were logged. The queue is
// bounded: when the console or disk cannot keep up, callers wait, as they
// would with direct writes.
//
// Lock order: io_mu_ before mu_.
class Sink {
 public:
  ~Sink() { Stop(); }

  void Queue(Console console, std::string record) {
    std::unique_lock<std::mutex> lock(mu_);
    StartLocked();
    space_cv_.wait(lock, [this] { return queued_bytes_ < kMaxQueued || stopping_; });
    if (stopping_) {
      lock.unlock();
      WriteDirect(console, std::move(record));  // the writer is gone (exit)
      return;
    }
    const size_t record_size = record.size();
    queued_bytes_ += record_size;
    queue_.push_back({console, std::move(record)});
    // Wake the writer only when it sleeps; while it lingers or writes,
    // later records gather for the same batch.
    if (writer_idle_) {
      writer_idle_ = false;
      work_cv_.notify_one();
    } else if (queued_bytes_ >= kBatchBytes && queued_bytes_ - record_size < kBatchBytes) {
      work_cv_.notify_one();  // a full batch ends the writer's linger
    }
  }

  // Writes what is queued, then `record`, before returning.
  void WriteDirect(Console console, std::string record) {
    std::lock_guard<std::mutex> io(io_mu_);
    std::vector<Record> batch = TakeQueue();
    batch.push_back({console, std::move(record)});
    WriteRecords(std::move(batch));
  }

  // Returns once every record queued before the call is written.
  void Flush() {
    std::lock_guard<std::mutex> io(io_mu_);
    WriteRecords(TakeQueue());
  }

  // Replaces the log file (-1: none). Earlier records are written first.
  void SetFile(int fd) {
    std::lock_guard<std::mutex> io(io_mu_);
    WriteRecords(TakeQueue());
    if (file_fd_ >= 0) ::close(file_fd_);
    file_fd_ = fd;
  }

  void Stop() {
    Flush();
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      t.swap(writer_);
    }
    work_cv_.notify_all();
    space_cv_.notify_all();
    if (t.joinable()) t.join();
  }

 private:
  struct Record {
    Console console;
    std::string text;
  };
  static constexpr size_t kMaxQueued = 4u << 20;
  static constexpr size_t kBatchBytes = 64u << 10;
  static constexpr std::chrono::milliseconds kLinger{2};

  void StartLocked() {
    if (!writer_.joinable() && !stopping_) writer_ = std::thread([this] { Run(); });
  }

  // Takes the queued records (under mu_) and frees their room.
  std::vector<Record> TakeQueue() {
    std::vector<Record> batch;
    {
      std::lock_guard<std::mutex> lock(mu_);
      batch.swap(queue_);
      queued_bytes_ = 0;
    }
    space_cv_.notify_all();
    return batch;
  }

  void Run() {
    while (true) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (queue_.empty() && !stopping_) {
          writer_idle_ = true;
          work_cv_.wait(lock, [this] { return !queue_.empty() || stopping_; });
          writer_idle_ = false;
          // Linger briefly so a busy access log is written in batches rather
          // than one wake-up per request; a full batch ends it early.
          work_cv_.wait_for(lock, kLinger,
                            [this] { return stopping_ || queued_bytes_ >= kBatchBytes; });
        }
        if (queue_.empty() && stopping_) return;
      }
      std::lock_guard<std::mutex> io(io_mu_);
      WriteRecords(TakeQueue());
    }
  }

  // Called with io_mu_ held, so the file descriptor cannot change underneath.
  // Consecutive records for the same console are joined into one write.
  void WriteRecords(std::vector<Record> batch) {
    size_t i = 0;
    std::string buf;
    while (i < batch.size()) {
      Console console = batch[i].console;
      buf.clear();
      for (; i < batch.size() && batch[i].console == console; ++i) buf += batch[i].text;
      int console_fd = console == Console::kStdout ? STDOUT_FILENO : STDERR_FILENO;
      if (file_fd_ < 0) {
        // Before logging is set up every record goes to standard error.
        WriteAll(STDERR_FILENO, buf);
        continue;
      }
      if (!WriteAll(file_fd_, buf)) continue;  // a failed file write stops the record
      WriteAll(console_fd, buf);
    }
  }

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable space_cv_;
  // Guarded by mu_.
  std::vector<Record> queue_;
  size_t queued_bytes_ = 0;
  bool stopping_ = false;
  bool writer_idle_ = false;  // the writer waits on work_cv_
  std::thread writer_;

  // Serialises the writes themselves and guards the file descriptor.
  std::mutex io_mu_;
  int file_fd_ = -1;  // Guarded by io_mu_.
};

Sink& TheSink() {
  static Sink sink;
  return sink;
}

}  // namespace

void LogLine(std::string_view message) {
  std::string record = FormatLogStamp(std::chrono::system_clock::now());
  record.reserve(record.size() + message.size() + 2);
  record += ' ';
  record.append(message);
  if (record.back() != '\n') record += '\n';
  TheSink().WriteDirect(Console::kStdout, std::move(record));
}

void WriteAccessLog(std::string_view text) {
  TheSink().Queue(Console::kStdout, std::string(text));
}

void WriteErrorLog(std::string_view text) {
  // Failure reports are rare and matter most when something is going wrong:
  // they are on disk before the caller goes on.
  TheSink().WriteDirect(Console::kStderr, std::string(text));
}

void FlushLog() { TheSink().Flush(); }

Status InitLogging(const Config& config) {
  std::filesystem::path path = LogPath(config);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (!ec) {
    // create_directories uses the umask-filtered 0777; the service's
    // directories are 0755.
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms(0755), ec);
  } else {
    path = std::filesystem::path(*config.GetTempDir()) / kLogFileName;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    return Error(fmt::format("open {}: {}", path.string(), std::strerror(errno)));
  }
  TheSink().SetFile(fd);
  Log("Log file initialized at: {}", path.string());
  return OkStatus();
}

void CloseLogFile() { TheSink().SetFile(-1); }

}  // namespace wf::core
