// System error texts in the tester's words, as its Linux and Windows
// halves both report them. No I/O; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace wf::nettest::internal {

// A system error text in lower case at its start ("Connection refused" gives
// "connection refused"); acronyms ("SSL ...") are kept.
std::string LowerFirst(std::string_view text);

}  // namespace wf::nettest::internal
