// Captures the service log in a test: before InitLogging the logger writes
// every record to standard error, so for the object's life standard error
// goes to an unlinked temporary file, read back with Text(). Reading opens no
// descriptor, so a test may read while its process is out of them.
//
// One capture at a time per process; Text() may be called from any thread.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace wf::testing {

class LogCapture {
 public:
  LogCapture() {
    core::FlushLog();  // earlier records stay where they were going
    std::string tmpl = (std::filesystem::temp_directory_path() / "wf-log-XXXXXX").string();
    fd_ = ::mkstemp(tmpl.data());
    if (fd_ < 0) {
      std::perror(("mkstemp " + tmpl).c_str());
      std::abort();
    }
    ::unlink(tmpl.c_str());
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd_, STDERR_FILENO);
  }
  ~LogCapture() {
    core::FlushLog();
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(fd_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged since the capture began (the logger is flushed first).
  std::string Text() const {
    core::FlushLog();
    std::string text;
    char buf[65536];
    for (off_t at = 0;;) {
      ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n <= 0) return text;
      text.append(buf, static_cast<size_t>(n));
      at += n;
    }
  }

  // The captured lines that contain `marker`, without their time prefix
  // (each starts at the marker).
  std::vector<std::string> Lines(std::string_view marker) const {
    std::vector<std::string> out;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);) {
      size_t at = line.find(marker);
      if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
};

}  // namespace wf::testing
