// The Windows HEAD client's and dialer's words for their failures, pure so
// that they are tested on every platform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wf::nettest::internal::windows {

// The errno-style text ("connection refused") of a Winsock connect error, or
// of the Win32 code a completion port reports for it
// (ERROR_CONNECTION_REFUSED); empty for any other code.
std::string_view SocketErrorText(uint32_t code);

// A WinHTTP error (12001-12185) as a reason after `Head "<url>": `:
// "could not connect to server", "operation timed out", ...; "WinHTTP error
// N" for one without a text here.
std::string WinHttpErrorText(uint32_t code);

// The certificate problems of WINHTTP_CALLBACK_STATUS_SECURE_FAILURE's
// flags: "SSL certificate problem: certificate signed by unknown authority"
// (several joined by ", ").
std::string SecureFailureText(uint32_t flags);

}  // namespace wf::nettest::internal::windows
