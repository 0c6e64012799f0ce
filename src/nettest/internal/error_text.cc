/*
 * Lowers the first letter only when a lowercase letter follows, so "Connection refused" changes
 * but "SSL error" keeps its capitals.
 */
#include "nettest/internal/error_text.h"

#include <cctype>

namespace wf::nettest::internal {

std::string LowerFirst(std::string_view text) {
  std::string out(text);
  if (out.size() >= 2 && std::isupper(static_cast<unsigned char>(out[0])) &&
      std::islower(static_cast<unsigned char>(out[1]))) {
    out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  }
  return out;
}

}  // namespace wf::nettest::internal
