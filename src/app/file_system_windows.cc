#include <windows.h>

#include "app/file_system.h"
#include "core/win32.h"
#include "core/win_path.h"

namespace wf::app::fs {
namespace {

Error FileError(const char* op, const std::string& path, DWORD err) {
  return Error(std::string(op) + " " + path + ": " + core::Win32ErrorText(err));
}

}  // namespace

// The W functions (with long paths enabled) take paths shorter than 32767.
size_t MaxPathBytes() { return 32766; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string Clean(const std::string& path) { return core::winpath::Clean(path); }

bool Usable(const std::string& path) {
  return core::winpath::IsAbs(path) || core::winpath::IsLocal(path);
}

// Absolute paths may still name a device ("C:\x\NUL", "C:\x\COM1:",
// "\\.\PhysicalDrive0"): a write there never reaches a regular file. Nor
// does one through a colon after the drive ("C:\x\a.txt:evil"), which
// writes a stream that Explorer does not show; a device name with a colon
// reads as the device it opens.
std::string PlaceRefusal(const std::string& cleaned) {
  if (core::winpath::IsDevicePath(cleaned)) return "device paths are not writable";
  if (core::winpath::HasColonAfterDrive(cleaned)) return "alternate data streams are not writable";
  return "";
}

std::string Dir(const std::string& cleaned) { return core::winpath::Dir(cleaned); }

Status WriteWhole(const std::string& path, const std::string& content) {
  const std::wstring wide = core::Widen(path);
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileError("open", path, ::GetLastError());
  // A pipe or a console put in place after the check is not truncated or
  // written.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return NotRegularFile(path);
  }
  if (!::SetEndOfFile(file)) {  // the handle is at offset 0: truncates
    DWORD err = ::GetLastError();
    ::CloseHandle(file);
    return FileError("truncate", path, err);
  }
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, p, chunk, &written, nullptr)) {
      DWORD err = ::GetLastError();
      ::CloseHandle(file);
      return FileError("write", path, err);
    }
    p += written;
    left -= written;
  }
  if (!::CloseHandle(file)) return FileError("close", path, ::GetLastError());
  return OkStatus();
}

bool Missing(const std::string& path) {
  if (::GetFileAttributesW(core::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD err = ::GetLastError();
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

}  // namespace wf::app::fs
