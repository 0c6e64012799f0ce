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

// Records are queued by callers and written by one writer thread, in order,
// each whole: first to the log file, then to the console stream. Batching
// keeps a busy access log at one write per batch instead of two per request.
// The queue is bounded: when the console or disk cannot keep up, callers
// wait, as they would with direct writes.
class Sink {
 public:
  ~Sink() { Stop(); }

  void Write(Console console, std::string record) {
    std::unique_lock<std::mutex> lock(mu_);
    StartLocked();
    space_cv_.wait(lock, [this] { return queued_bytes_ < kMaxQueued || stopping_; });
    if (stopping_) {
      // The writer is gone (process exit): write directly, still in order.
      lock.unlock();
      std::lock_guard<std::mutex> io(io_mu_);
      WriteRecords({{console, std::move(record)}});
      return;
    }
    const size_t record_size = record.size();
    queued_bytes_ += record_size;
    queue_.push_back({console, std::move(record)});
    ++enqueued_;
    // Wake the writer only when it sleeps; while it writes a batch, later
    // records gather for the next one without a wake-up each.
    if (writer_idle_) {
      writer_idle_ = false;
      work_cv_.notify_one();
    } else if (queued_bytes_ >= kBatchBytes && queued_bytes_ - record_size < kBatchBytes) {
      work_cv_.notify_one();  // a full batch ends the writer's linger
    }
  }

  // Returns once every record queued before the call is written.
  void Flush() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!writer_.joinable()) return;
    uint64_t target = enqueued_;
    if (written_ >= target) return;
    ++flush_waiters_;
    work_cv_.notify_one();  // cut the writer's linger short
    done_cv_.wait(lock, [&] { return written_ >= target || stopping_; });
    --flush_waiters_;
  }

  // Replaces the log file (-1: none). Earlier records are written first.
  void SetFile(int fd) {
    Flush();
    std::lock_guard<std::mutex> io(io_mu_);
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
    done_cv_.notify_all();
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

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      if (queue_.empty() && !stopping_) {
        writer_idle_ = true;
        work_cv_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        writer_idle_ = false;
        // Linger briefly so a busy access log is written in batches rather
        // than one wake-up per request; a flush or a full batch ends it.
        work_cv_.wait_for(lock, kLinger, [this] {
          return stopping_ || flush_waiters_ > 0 || queued_bytes_ >= kBatchBytes;
        });
      }
      if (queue_.empty()) return;
      std::vector<Record> batch;
      batch.swap(queue_);
      uint64_t count = batch.size();
      queued_bytes_ = 0;
      space_cv_.notify_all();
      lock.unlock();
      {
        std::lock_guard<std::mutex> io(io_mu_);
        WriteRecords(std::move(batch));
      }
      lock.lock();
      written_ += count;
      done_cv_.notify_all();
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
  std::condition_variable done_cv_;
  // Guarded by mu_.
  std::vector<Record> queue_;
  size_t queued_bytes_ = 0;
  uint64_t enqueued_ = 0;
  uint64_t written_ = 0;
  bool stopping_ = false;
  bool writer_idle_ = false;  // the writer waits on work_cv_
  int flush_waiters_ = 0;     // callers inside Flush
  std::thread writer_;

  // Serialises the writes themselves and guards the file descriptor; taken
  // without mu_ so callers can queue while a batch is being written.
  std::mutex io_mu_;
  int file_fd_ = -1;  // Guarded by io_mu_.
};

Sink& TheSink() {
  static Sink sink;
  return sink;
}

thread_local uint64_t t_records_logged = 0;

}  // namespace

uint64_t RecordsLoggedByThisThread() { return t_records_logged; }

void LogLine(std::string_view message) {
  std::string record = FormatLogStamp(std::chrono::system_clock::now());
  record.reserve(record.size() + message.size() + 2);
  record += ' ';
  record.append(message);
  if (record.back() != '\n') record += '\n';
  ++t_records_logged;
  TheSink().Write(Console::kStdout, std::move(record));
}

void WriteAccessLog(std::string_view text) {
  TheSink().Write(Console::kStdout, std::string(text));
}

void WriteErrorLog(std::string_view text) {
  // Failure reports are rare and matter most when something is going wrong:
  // they are on disk before the caller goes on.
  TheSink().Write(Console::kStderr, std::string(text));
  TheSink().Flush();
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
