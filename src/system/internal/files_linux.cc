/*
 * Reads files and directories with plain POSIX calls. ReadChunks is the single open/read/close
 * loop, and ReadFile and ForEachLine feed their own callbacks through it. ReadTrimmed builds on
 * ReadFile, while ReadLink and ListDir call readlink and readdir directly. Error texts carry the
 * operation, the path and strerror's message.
 */
#include "system/internal/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system/internal/text.h"

namespace wf::system::internal {
namespace {

// Reads errno at call time, so it must run before anything else can overwrite errno, which is why
// the read error is built before close.
Error Errno(std::string_view op, const std::string& path) {
  return Error(std::string(op) + " " + path + ": " + std::strerror(errno));
}

// Calls `chunk` with each piece of the file as it is read, `size` bytes at
// most per read.
Status ReadChunks(const std::string& path, size_t size,
                  const std::function<void(std::string_view chunk)>& chunk) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errno("open", path);
  std::string buf(size, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A read interrupted by a signal is simply retried.
      if (errno == EINTR) continue;
      Error err = Errno("read", path);
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    chunk(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return OkStatus();
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  std::string out;
  Status read = ReadChunks(path, 8192, [&out](std::string_view chunk) { out.append(chunk); });
  if (!read.ok()) return read.error();
  return out;
}

Status ForEachLine(const std::string& path,
                   const std::function<void(std::string_view line)>& line) {
  std::string pending;  // an unfinished line
  Status read = ReadChunks(path, 1 << 18, [&](std::string_view chunk) {
    pending.append(chunk);
    std::string_view data = pending;
    size_t start = 0;
    // Emits every complete line and keeps the rest. For example, the chunk "a\nb" yields "a" and
    // leaves "b" pending for the next chunk.
    for (size_t nl; (nl = data.find('\n', start)) != std::string_view::npos; start = nl + 1) {
      line(data.substr(start, nl - start));
    }
    pending.erase(0, start);
  });
  if (!read.ok()) return read;
  // A last line without a trailing newline is still delivered.
  if (!pending.empty()) line(pending);
  return OkStatus();
}

std::optional<std::string> ReadTrimmed(const std::string& path) {
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) return std::nullopt;
  return std::string(TrimSpace(*text));
}

std::optional<std::string> ReadLink(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  // A result filling the whole buffer may be a cut-off target, so it is treated as unreadable.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Errno("open", path);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace wf::system::internal
