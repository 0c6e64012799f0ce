// The "file" route group: POST /file/write, POST /install, GET /health,
// GET /version.
#pragma once

#include "app/install.h"
#include "core/config.h"
#include "http/route.h"

namespace wf::app {

void RegisterFileRoutes(http::Router& router, InstallManager& installer,
                        const core::Config& config);

}  // namespace wf::app
