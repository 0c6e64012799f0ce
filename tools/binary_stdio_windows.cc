#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "tools/binary_stdio.h"

namespace wf::tools {

void UseBinaryStdio() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::_setmode(::_fileno(stdin), _O_BINARY);  // "-" reads a capture from it
}

}  // namespace wf::tools
