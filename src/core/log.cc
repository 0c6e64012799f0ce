#include "core/log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/timefmt.h"

namespace wf::core {
namespace {

// Guards the sink configuration and serialises every write, so records never
// interleave within the file or on the console.
std::mutex g_mu;
int g_file_fd = -1;  // Guarded by g_mu.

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

// File first, then the console stream; a failed file write stops the record.
void WriteCombined(int console_fd, std::string_view text) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_file_fd >= 0 && !WriteAll(g_file_fd, text)) return;
  WriteAll(console_fd, text);
}

// Before InitLogging (and after a failed one) records go to stderr only.
void WriteRecord(std::string_view text) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_file_fd < 0) {
    WriteAll(STDERR_FILENO, text);
    return;
  }
  if (!WriteAll(g_file_fd, text)) return;
  WriteAll(STDOUT_FILENO, text);
}

}  // namespace

void LogLine(std::string_view message) {
  std::string record = FormatLogStamp(std::chrono::system_clock::now());
  record.reserve(record.size() + message.size() + 2);
  record += ' ';
  record.append(message);
  if (record.back() != '\n') record += '\n';
  WriteRecord(record);
}

void WriteAccessLog(std::string_view text) { WriteCombined(STDOUT_FILENO, text); }

void WriteErrorLog(std::string_view text) { WriteCombined(STDERR_FILENO, text); }

Status InitLogging(const Config& config) {
  std::filesystem::path path = LogPath(config);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (!ec) {
    // create_directories uses the umask-filtered 0777; the service's
    // directories are 0755.
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms(0755), ec);
    ec.clear();
  } else {
    path = std::filesystem::path(*config.GetTempDir()) / kLogFileName;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    return Error(fmt::format("open {}: {}", path.string(), std::strerror(errno)));
  }
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_file_fd >= 0) ::close(g_file_fd);
    g_file_fd = fd;
  }
  Log("Log file initialized at: {}", path.string());
  return OkStatus();
}

void CloseLogFile() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_file_fd >= 0) {
    ::close(g_file_fd);
    g_file_fd = -1;
  }
}

}  // namespace wf::core
