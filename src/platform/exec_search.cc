// The platform-neutral part of the executable search (the search itself is
// exec_search_<os>.cc).
#include "platform/exec_search.h"

#include <string>

namespace wf::platform {

Error SearchError(std::string_view file, std::string_view reason) {
  return Error("exec: \"" + std::string(file) + "\": " + std::string(reason));
}

}  // namespace wf::platform
