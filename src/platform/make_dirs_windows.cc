// Windows implementation of make_dirs.h: CreateDirectoryW forward from the
// volume over the cleaned path (core/win_path.h), so either separator works.
#include <windows.h>

#include "core/win32.h"
#include "core/win_path.h"
#include "platform/make_dirs.h"

namespace wf::platform {
namespace {

bool IsDirectory(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

Status MakeDirs(const std::string& dir) {
  if (dir.empty() || dir == ".") return OkStatus();
  const std::string clean = core::winpath::Clean(dir);
  if (IsDirectory(core::Widen(clean))) return OkStatus();
  // Forward from the volume: every prefix that ends before a separator.
  const size_t volume = core::winpath::VolumeName(clean).size();
  for (size_t pos = volume;;) {
    pos = clean.find('\\', pos + 1);
    const std::string prefix = clean.substr(0, pos);
    if (prefix.size() > volume) {
      const std::wstring wide = core::Widen(prefix);
      if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
        DWORD err = ::GetLastError();
        if (err != ERROR_ALREADY_EXISTS || !IsDirectory(wide)) {
          return Error("mkdir " + prefix + ": " + core::Win32ErrorText(err));
        }
      }
    }
    if (pos == std::string::npos) return OkStatus();
  }
}

}  // namespace wf::platform
