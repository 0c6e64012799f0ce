// Refuses a second instance: asks whether something already accepts
// connections at the listen address.
#pragma once

#include <string>

#include "core/error.h"

namespace wf::app {

// TCP address: connects (500 ms limit); accepted gives
// "tcp address <addr> already in use". Socket path: connects (500 ms limit);
// accepted gives "unix socket <path> already in use"; otherwise a stale
// socket file at the path is removed.
[[nodiscard]] Status EnsureSingleInstance(const std::string& addr);

}  // namespace wf::app
