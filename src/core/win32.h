// Helpers at the Win32 boundary (Windows build only): the service keeps
// UTF-8 everywhere and converts to and from UTF-16 where it calls the W
// functions.
//
// Thread-safe (no state).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace wf::core {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);
// The system's message for a Win32 error code, in UTF-8 without the trailing
// line break ("Access is denied."); "Win32 error N" when it has none.
std::string Win32ErrorText(uint32_t code);

}  // namespace wf::core
