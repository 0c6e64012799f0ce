#include "core/win_path.h"

#include "core/path_clean.h"

#include <vector>

namespace wf::core::winpath {
namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Splits at either separator; empty elements included.
std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSep(path[i])) {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool IsDriveRooted(std::string_view path) {
  return path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && IsSep(path[2]);
}

// "\\?\" exactly (Windows passes what follows to the kernel unchanged) and a
// drive letter, a colon and a separator: the long-path form of "C:\...".
// "//?/" and mixed separators are device paths that Windows normalises, not
// this form.
constexpr std::string_view kLongPrefix = "\\\\?\\";

bool IsLongDrivePath(std::string_view path) {
  return path.substr(0, kLongPrefix.size()) == kLongPrefix &&
         IsDriveRooted(path.substr(kLongPrefix.size()));
}

}  // namespace

std::string_view VolumeName(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && IsLetter(path[0])) return path.substr(0, 2);
  if (IsLongDrivePath(path)) return path.substr(0, kLongPrefix.size() + 2);
  // UNC: two separators, a server name, a separator, a share name.
  if (path.size() >= 5 && IsSep(path[0]) && IsSep(path[1]) && !IsSep(path[2]) && path[2] != '.') {
    size_t server_end = 2;
    while (server_end < path.size() && !IsSep(path[server_end])) ++server_end;
    if (server_end + 1 >= path.size() || IsSep(path[server_end + 1])) return {};
    size_t share_end = server_end + 1;
    while (share_end < path.size() && !IsSep(path[share_end])) ++share_end;
    return path.substr(0, share_end);
  }
  return {};
}

std::string Clean(std::string_view path) {
  std::string_view volume = VolumeName(path);
  std::string_view rest = path.substr(volume.size());
  std::string prefix(volume);
  // A volume in the "?" namespace other than the exact long-path prefix
  // ("//?/C:", "\\?/C:") keeps its separators as sent: unified, it would
  // read as the long-path form of a drive path, which Windows does not take
  // it for.
  const bool device_namespace = volume.size() > 2 && volume[2] == '?';
  for (char& c : prefix) {
    if (c == '/' && !device_namespace) c = '\\';
  }
  if (rest.empty()) {
    // A UNC share alone is complete; "C:" means the drive's current
    // directory.
    if (volume.size() > 2) return prefix;
    return prefix + ".";
  }
  return prefix + CleanElements(rest, IsSep, '\\');
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '\\';
    joined.append(part);
  }
  return joined.empty() ? std::string() : Clean(joined);
}

std::string Dir(std::string_view path) {
  std::string_view volume = VolumeName(path);
  size_t i = path.size();
  while (i > volume.size() && !IsSep(path[i - 1])) --i;
  std::string dir = Clean(path.substr(volume.size(), i - volume.size()));
  if (dir == "." && volume.size() > 2) return Clean(volume);
  return std::string(volume) + dir;
}

bool IsAbs(std::string_view path) {
  if (IsLongDrivePath(path)) return true;
  std::string_view volume = VolumeName(path);
  if (volume.empty()) return false;
  if (volume.size() > 2) return true;  // UNC
  return path.size() > 2 && IsSep(path[2]);
}

bool IsReservedName(std::string_view element) {
  // The device is named by the part before the first dot or colon, without
  // trailing spaces: "NUL.txt", "NUL:.txt", "COM1:" and "NUL " open the
  // device.
  std::string_view base = element.substr(0, element.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualsFold(base, name)) return true;
  }
  for (std::string_view stem : {"COM", "LPT"}) {
    if (base.size() < 4 || !EqualsFold(base.substr(0, 3), stem)) continue;
    std::string_view digit = base.substr(3);
    if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return true;
    // Windows also names ports with the superscript digits 1, 2 and 3.
    if (digit == "\xc2\xb9" || digit == "\xc2\xb2" || digit == "\xc2\xb3") return true;
  }
  return false;
}

bool IsLocal(std::string_view path) {
  if (path.empty() || IsSep(path[0])) return false;
  if (path.find(':') != std::string_view::npos) return false;
  for (std::string_view elem : Elements(path)) {
    if (IsReservedName(elem)) return false;
  }
  std::string clean = Clean(path);
  return !(clean == ".." || clean.rfind("..\\", 0) == 0);
}

bool HasColonAfterDrive(std::string_view path) {
  size_t drive_end = 0;
  if (IsLongDrivePath(path)) {
    drive_end = kLongPrefix.size() + 2;
  } else if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
    drive_end = 2;
  }
  return path.find(':', drive_end) != std::string_view::npos;
}

bool IsDevicePath(std::string_view path) {
  if (path.size() >= 4 && IsSep(path[0]) && IsSep(path[1]) && (path[2] == '.' || path[2] == '?') &&
      IsSep(path[3]) && !IsLongDrivePath(path)) {
    return true;
  }
  for (std::string_view elem : Elements(path.substr(VolumeName(path).size()))) {
    if (IsReservedName(elem)) return true;
  }
  return false;
}

}  // namespace wf::core::winpath
