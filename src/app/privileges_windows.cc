/*
 * Probes the Windows process token. windows is always set, while admin is set only when the token
 * reports elevation; a failed token call leaves admin false.
 */
#include <windows.h>

#include "app/privileges.h"

namespace wf::app {

Privileges ProbePrivileges() {
  Privileges p;
  p.windows = true;
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) {
      p.admin = elevation.TokenIsElevated != 0;
    }
    ::CloseHandle(token);
  }
  return p;
}

}  // namespace wf::app
