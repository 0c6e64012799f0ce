#include "tools/binary_stdio.h"

namespace wf::tools {

void UseBinaryStdio() {}

}  // namespace wf::tools
