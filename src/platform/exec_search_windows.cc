// The Windows executable search: the candidates of windows_rules.h, checked
// in order; the first regular file wins.
#include <windows.h>

#include "core/win32.h"
#include "core/win_path.h"
#include "platform/exec_search.h"
#include "platform/win32.h"
#include "platform/windows_rules.h"

namespace wf::platform {
namespace {

// True when `path` names an existing file that is not a directory.
bool IsFile(const std::string& path) {
  // A path that cannot be widened counts as no file, so the search moves on to the next candidate.
  Result<std::wstring> wide = win32::Widen(path);
  if (!wide.ok()) return false;
  const DWORD attrs = ::GetFileAttributesW(wide->c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The first call, with no buffer, returns the size including the terminating null. The second
// returns the length without it, or the needed size if the value grew meanwhile; got >= n then
// yields an empty string, as does an unset or empty variable.
std::string Env(const wchar_t* name) {
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::string();
  std::wstring value(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(got < n ? got : 0);
  return core::Narrow(value);
}

}  // namespace

Result<std::string> LookPath(std::string_view file, const char* path_list) {
  // An explicit path_list replaces PATH, but PATHEXT is always read from the environment.
  const std::string path = path_list != nullptr ? std::string(path_list) : Env(L"PATH");
  const std::vector<std::string> exts = windows::PathExtensions(Env(L"PATHEXT"));
  // The order of attempts comes entirely from SearchCandidates; a directory with a matching name
  // is passed over.
  for (const std::string& candidate : windows::SearchCandidates(file, path, exts)) {
    if (IsFile(candidate)) return candidate;
  }
  // Path-like names and bare names get different reasons.
  const char* reason = windows::IsPathLike(file) ? "file does not exist"
                                                 : "executable file not found in %PATH%";
  return SearchError(file, reason);
}

bool IsAbsolutePath(std::string_view path) { return core::winpath::IsAbs(path); }

std::string DirOf(std::string_view path) { return core::winpath::Dir(path); }

bool PathExists(const std::string& path) {
  Result<std::wstring> wide = win32::Widen(path);
  return wide.ok() && ::GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool RunsThroughInterpreter(std::string_view program) { return windows::IsBatchFile(program); }

Status CheckInterpreterArgument(std::string_view arg) { return windows::CheckBatchArgument(arg); }

}  // namespace wf::platform
