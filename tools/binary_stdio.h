// Standard streams of the command-line tools.
#pragma once

namespace wf::tools {

// Makes stdout and stderr write bytes as given: on Windows the C runtime
// would turn every "\n" into "\r\n", so output would differ from Linux's.
// Nothing to do on Linux.
void UseBinaryStdio();

}  // namespace wf::tools
