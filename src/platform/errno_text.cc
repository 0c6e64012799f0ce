#include "platform/errno_text.h"

#include <system_error>

namespace wf::platform {

std::string ErrnoText(int err) {
  // The generic category's text is strerror's, read without its shared buffer.
  std::string text = std::generic_category().message(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace wf::platform
