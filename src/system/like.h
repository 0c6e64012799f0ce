// SQL LIKE matching as WMI does it for adapter names.
// Pure and thread-safe.
#pragma once

#include <string_view>

namespace wf::system {

// True when all of `text` matches `pattern`: '%' stands for any run of
// characters (also none), '_' for exactly one character (a UTF-8 code
// point); every other character stands for itself, compared without regard
// to ASCII letter case. There is no escape character.
bool MatchLike(std::string_view text, std::string_view pattern);

}  // namespace wf::system
