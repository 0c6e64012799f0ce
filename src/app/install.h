// The installation step, used by the install mode of the command line and by
// POST /install.
#pragma once

#include <memory>
#include <string>

#include "core/config.h"
#include "core/error.h"

namespace wf::app {

class InstallManager {
 public:
  virtual ~InstallManager() = default;
  // Installs from the source directory.
  [[nodiscard]] virtual Status Install(const std::string& source_dir) = 0;
};

// The manager of this platform. On Linux installation is not offered:
// Install always fails with "installation is not supported on this platform".
// On Windows it always fails with "Windows implementation not yet available".
std::unique_ptr<InstallManager> NewInstallManager(const core::Config& config);

}  // namespace wf::app
