/*
 * On Linux, the default directory is TMPDIR when it is set and nonempty, else /tmp; database paths
 * are joined and lexically normalized.
 */
#include <cstdlib>
#include <filesystem>

#include "store/internal/data_dir.h"

namespace wf::store::internal {

std::string DefaultDataDir() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return tmp;
  return "/tmp";
}

std::string DatabasePath(std::string_view dir, std::string_view file_name) {
  return (std::filesystem::path(dir) / file_name).lexically_normal().string();
}

}  // namespace wf::store::internal
