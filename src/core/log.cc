#include "core/log.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log_rotation.h"
#include "core/os.h"
#include "core/mutex.h"
#include "core/timefmt.h"

namespace wf::core {
namespace {

// Where a record goes after the log file (or alone, before the file opens).
enum class Console { kStdout, kStderr };

// Callers queue records; one writer thread writes them, in batches, first to
// the log file and then to the console, so a request never waits for a disk
// or a console (a terminal, a pipe, the journal) that another request is
// writing to.
//
// - Order: records leave the queue in the order they entered it, and every
//   drain takes the whole queue under io_mu_, so the file gets them in that
//   order. Each drain then takes a console ticket under io_mu_ and writes its
//   console part when its ticket comes up, so the console gets the same order
//   without io_mu_ being held across a console write.
// - Bound: the queue holds at most kMaxQueued bytes; a caller that finds it
//   full waits for room, so nothing is ever dropped.
// - Latency: access-log lines let the writer linger up to kLinger to gather
//   a batch (one wake-up per batch instead of one per request); a Log record
//   ends the linger, so it reaches the file promptly.
// - Failure reports (WriteAndWait) drain the queue themselves and are on the
//   file before the caller goes on, even while a stuck console holds the
//   writer thread.
//
// Lock order: io_mu_, then mu_; console_mu_ is never held with another.
class Sink {
 public:
  ~Sink() { Stop(); }

  // Queues `record`; waits only while the queue is full. `prompt` ends the
  // writer's linger.
  void Queue(Console console, std::string record, bool prompt) {
    wf::MutexLock lock(mu_);
    StartLocked();
    while (queued_bytes_ >= kMaxQueued && !stopping_) space_cv_.Wait(mu_);
    if (stopping_) {
      lock.Unlock();
      WriteAndWait(console, std::move(record));  // the writer is gone (exit)
      return;
    }
    const size_t record_size = record.size();
    queued_bytes_ += record_size;
    queue_.push_back({console, std::move(record)});
    bool wake = false;
    if (prompt && !prompt_queued_) {
      prompt_queued_ = true;  // no linger for this batch
      wake = true;
    }
    if (writer_idle_) {
      writer_idle_ = false;
      wake = true;
    } else if (queued_bytes_ >= kBatchBytes && queued_bytes_ - record_size < kBatchBytes) {
      wake = true;  // a full batch ends the linger
    }
    // While the writer writes (not waiting) a notify is a no-op.
    if (wake) work_cv_.NotifyOne();
  }

  // Writes what is queued, then `record`, before returning.
  void WriteAndWait(Console console, std::string record) {
    Drain(Record{console, std::move(record)}, std::nullopt, /*may_rotate=*/false);
  }

  // Returns once every record queued before the call is written.
  // Only tests and shutdown flush: never a request thread, so it may rotate.
  void Flush() { Drain(std::nullopt, std::nullopt, /*may_rotate=*/true); }

  // Replaces the log file (fd -1: none). Earlier records go to the old one.
  void SetFile(int fd, std::string path, LogRotation rotation) {
    Drain(std::nullopt, OpenFile{fd, std::move(path), rotation}, /*may_rotate=*/false);
  }

  void Stop() {
    Flush();
    std::thread t;
    {
      wf::MutexLock lock(mu_);
      stopping_ = true;
      t.swap(writer_);
    }
    work_cv_.NotifyAll();
    space_cv_.NotifyAll();
    if (t.joinable()) t.join();
  }

 private:
  struct Record {
    Console console;
    std::string text;
  };
  struct OpenFile {
    int fd;
    std::string path;
    LogRotation rotation;
  };
  static constexpr size_t kMaxQueued = 4u << 20;
  static constexpr size_t kBatchBytes = 64u << 10;
  static constexpr std::chrono::milliseconds kLinger{2};

  void StartLocked() WF_REQUIRES(mu_) {
    if (!writer_.joinable() && !stopping_) writer_ = std::thread([this] { Run(); });
  }

  // Takes the queued records (under mu_) and frees their room.
  std::vector<Record> TakeQueue() {
    std::vector<Record> batch;
    {
      wf::MutexLock lock(mu_);
      batch.swap(queue_);
      queued_bytes_ = 0;
      prompt_queued_ = false;
    }
    space_cv_.NotifyAll();
    return batch;
  }

  void Run() {
    while (true) {
      {
        wf::MutexLock lock(mu_);
        if (queue_.empty() && !stopping_) {
          writer_idle_ = true;
          while (queue_.empty() && !stopping_) work_cv_.Wait(mu_);
          writer_idle_ = false;
          const auto linger_until = std::chrono::steady_clock::now() + kLinger;
          while (!stopping_ && !prompt_queued_ && queued_bytes_ < kBatchBytes) {
            if (!work_cv_.WaitUntil(mu_, linger_until)) break;
          }
        }
        if (queue_.empty() && stopping_) return;
      }
      Drain(std::nullopt, std::nullopt, /*may_rotate=*/true);
    }
  }

  // Writes the queue (and `extra` after it) to the file, then, when this
  // drain's console turn comes, to the console. With `new_file` the file is
  // replaced after the write. A failure report's drain runs on a request
  // thread and never rotates (nor does replacing the file); the writer's
  // and Flush's do.
  void Drain(std::optional<Record> extra, std::optional<OpenFile> new_file, bool may_rotate) {
    std::vector<Record> batch;
    bool to_console = true;
    bool had_file;
    uint64_t ticket;
    {
      wf::MutexLock io(io_mu_);
      batch = TakeQueue();
      if (extra) batch.push_back(std::move(*extra));
      had_file = file_.fd >= 0;
      // A failed file write stops the records, as a combined writer would.
      if (had_file && !batch.empty()) to_console = WriteFileLocked(batch, may_rotate);
      if (new_file) {
        if (file_.fd >= 0) CloseFile(file_.fd);
        file_ = std::move(*new_file);
        file_size_ = file_.fd >= 0 ? FileSize(file_.fd) : 0;
        retry_at_ = 0;
      }
      ticket = next_ticket_++;
    }
    wf::MutexLock turn(console_mu_);
    while (console_turn_ != ticket) console_cv_.Wait(console_mu_);
    turn.Unlock();
    if (to_console) WriteConsole(batch, had_file);
    turn.Lock();
    ++console_turn_;
    turn.Unlock();
    console_cv_.NotifyAll();
  }

  // Writes the batch to the file, rotating between two records when the
  // next would take the file past the limit. False on a write error.
  bool WriteFileLocked(const std::vector<Record>& batch, bool may_rotate) WF_REQUIRES(io_mu_) {
    const uint64_t max = file_.rotation.max_bytes;
    std::string chunk;
    for (const Record& r : batch) {
      const uint64_t before = file_size_ + chunk.size();
      if (may_rotate && max > 0 && before > 0 && before + r.text.size() > max &&
          before >= retry_at_) {
        if (!chunk.empty() && !WriteChunkLocked(chunk)) return false;
        chunk.clear();
        if (Status s = RotateLocked(); !s.ok()) {
          // Kept in the file it concerns; tried again one limit later.
          retry_at_ = file_size_ + max;
          chunk = FormatLogStamp(std::chrono::system_clock::now());
          chunk += " Log rotation failed: " + s.error().text() + "\n";
        } else {
          retry_at_ = 0;
        }
        if (file_.fd < 0) return true;  // no file to reopen: the console has them
      }
      chunk += r.text;
    }
    return WriteChunkLocked(chunk);
  }

  bool WriteChunkLocked(const std::string& chunk) WF_REQUIRES(io_mu_) {
    if (chunk.empty()) return true;
    if (!WriteAll(file_.fd, chunk)) return false;
    file_size_ += chunk.size();
    return true;
  }

  // Closes the file, shifts the old files up, renames it to <file>.1 and
  // opens <file> anew with its permissions. On a failed rename the file is
  // opened again for appending, so records keep going where they went.
  Status RotateLocked() WF_REQUIRES(io_mu_) {
    const std::string& path = file_.path;
    const int mode = FileMode(file_.fd);
    CloseFile(file_.fd);
    file_.fd = -1;
    const int keep = std::max(1, file_.rotation.keep);
    Status renamed = OkStatus();
    for (int i = keep - 1; i >= 1 && renamed.ok(); --i) {
      renamed = RenameOver(path + "." + std::to_string(i), path + "." + std::to_string(i + 1));
    }
    if (renamed.ok()) renamed = RenameOver(path, path + ".1");
    Result<int> fd = OpenLogFile(path);
    if (!fd.ok()) {
      // Nowhere left to write: later records go to standard error.
      file_size_ = 0;
      const std::string text = FormatLogStamp(std::chrono::system_clock::now()) +
                               " Log rotation failed: " + fd.error().text() + "\n";
      WriteAll(StderrFile(), text);
      return fd.error();
    }
    file_.fd = *fd;
    file_size_ = FileSize(file_.fd);
    if (!renamed.ok()) return renamed;
    return SetFileMode(file_.fd, path, mode);
  }

  // Consecutive records for the same console are joined into one write.
  // Before logging is set up (no file) every record goes to standard error.
  static void WriteConsole(const std::vector<Record>& batch, bool had_file) {
    size_t i = 0;
    std::string buf;
    while (i < batch.size()) {
      Console console = batch[i].console;
      buf.clear();
      for (; i < batch.size() && batch[i].console == console; ++i) buf += batch[i].text;
      WriteAll(had_file && console == Console::kStdout ? StdoutFile() : StderrFile(), buf);
    }
  }

  wf::Mutex mu_;
  wf::CondVar work_cv_;
  wf::CondVar space_cv_;
  // Guarded by mu_.
  std::vector<Record> queue_ WF_GUARDED_BY(mu_);
  size_t queued_bytes_ WF_GUARDED_BY(mu_) = 0;
  bool prompt_queued_ WF_GUARDED_BY(mu_) = false;  // a Log record waits in queue_
  bool stopping_ WF_GUARDED_BY(mu_) = false;
  bool writer_idle_ WF_GUARDED_BY(mu_) = false;  // the writer waits on work_cv_
  std::thread writer_;

  // Serialises the file writes; guards the file, its size and the tickets.
  wf::Mutex io_mu_;
  OpenFile file_ WF_GUARDED_BY(io_mu_){-1, {}, {}};
  uint64_t file_size_ WF_GUARDED_BY(io_mu_) = 0;
  // After a failed rotation: the size at which to try again.
  uint64_t retry_at_ WF_GUARDED_BY(io_mu_) = 0;
  uint64_t next_ticket_ WF_GUARDED_BY(io_mu_) = 0;

  // Console writes go in ticket order, so in file order.
  wf::Mutex console_mu_;
  wf::CondVar console_cv_;
  uint64_t console_turn_ WF_GUARDED_BY(console_mu_) = 0;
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
  TheSink().Queue(Console::kStdout, std::move(record), /*prompt=*/true);
}

void WriteAccessLog(std::string_view text) {
  TheSink().Queue(Console::kStdout, std::string(text), /*prompt=*/false);
}

void WriteErrorLog(std::string_view text) {
  // Failure reports are rare and matter most when something is going wrong:
  // they are on the file before the caller goes on.
  TheSink().WriteAndWait(Console::kStderr, std::string(text));
}

void FlushLog() { TheSink().Flush(); }

Status InitLogging(const Config& config, const LogRotation& rotation) {
  std::string path = LogPath(config);
  std::filesystem::path dir = FsPath(path).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec) {
    // create_directories uses the umask-filtered 0777; the service's
    // directories are 0755 (Windows keeps only the read-only bit of it).
    std::filesystem::permissions(dir, std::filesystem::perms(0755), ec);
  } else {
    path = JoinPath(config, {*config.GetTempDir(), kLogFileName});
  }
  Result<int> fd = OpenLogFile(path);
  if (!fd.ok()) return fd.error();
  TheSink().SetFile(*fd, path, rotation);
  Log("Log file initialized at: {}", path);
  return OkStatus();
}

Status InitLogging(const Config& config) { return InitLogging(config, LogRotation{}); }

void CloseLogFile() { TheSink().SetFile(-1, {}, {}); }

}  // namespace wf::core
