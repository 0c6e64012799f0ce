// Platforms without splice(2): every direction uses the buffered copy.
#include "forward/internal/transfer.h"

namespace wf::forward::internal {

std::unique_ptr<Transfer> NewSpliceTransfer() { return nullptr; }

}  // namespace wf::forward::internal
