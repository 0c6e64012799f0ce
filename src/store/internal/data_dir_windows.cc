/*
 * On Windows, the default directory is the system temporary path converted to UTF-8, with a fixed
 * fallback when the query fails or its result exceeds MAX_PATH.
 */
#include <windows.h>

#include "core/win32.h"
#include "core/win_path.h"
#include "store/internal/data_dir.h"

namespace wf::store::internal {

std::string DefaultDataDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return "C:\\Windows\\Temp";
  return core::Narrow(std::wstring_view(buf, n));
}

std::string DatabasePath(std::string_view dir, std::string_view file_name) {
  return core::winpath::Join({dir, file_name});
}

}  // namespace wf::store::internal
