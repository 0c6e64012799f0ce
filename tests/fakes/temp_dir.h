// A fresh folder under the system's temporary directory (mkdtemp, so no two
// tests or test processes share one), removed with all it holds when the
// object goes. Create one per test or fixture; a suite-wide one lives in a
// static pointer set up in SetUpTestSuite.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace wf::testing {

class TempDir {
 public:
  // `prefix` names the folder after the test, to tell leftovers apart.
  explicit TempDir(std::string_view prefix = "wf-test-") {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      // A constructor cannot fail a test; without the folder none can run.
      std::perror(("mkdtemp " + tmpl).c_str());
      std::abort();
    }
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The absolute path of `rel`, a path relative to the folder.
  std::string Path(std::string_view rel) const { return path_ + "/" + std::string(rel); }

  // Writes `content` to `rel` with permissions `mode` (0755 for a script),
  // creating parent folders; returns the file's absolute path.
  std::string Write(std::string_view rel, std::string_view content, mode_t mode = 0644) const {
    std::filesystem::path p = Path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    ::chmod(p.c_str(), mode);
    return p.string();
  }
  std::string Mkdir(std::string_view rel) const {
    std::filesystem::create_directories(Path(rel));
    return Path(rel);
  }
  // A symbolic link at `rel` pointing at `target` (which need not exist).
  void Link(std::string_view rel, const std::string& target) const {
    std::filesystem::path p = Path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::remove(p);
    std::filesystem::create_symlink(target, p);
  }
  void Remove(std::string_view rel) const { std::filesystem::remove_all(Path(rel)); }

 private:
  std::string path_;
};

// The whole file at `path`, or "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace wf::testing
