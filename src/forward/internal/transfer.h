// How one direction of a relay moves bytes from a source socket to a
// destination socket: through a pipe with splice(2) (Linux) or through a
// buffer in user space. Fill adds to what is staged, up to the capacity; it
// is called only while pending() < capacity() and nothing of the batch has
// been drained yet. Drain writes the batch out; the next Fill follows once
// nothing is pending.
//
// Sockets are non-blocking native handles (a descriptor on Linux, a SOCKET on
// Windows); a Transfer belongs to one relay direction and is used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace wf::forward::internal {

struct IoStatus {
  size_t bytes = 0;
  // 0: success (Fill with 0 bytes: end of stream); EAGAIN: would block;
  // anything else: the system's code of the failure (errno, Windows: the
  // WSA error), whose text is SocketErrorText (internal/socket_io.h).
  int error = 0;
};

class Transfer {
 public:
  virtual ~Transfer() = default;
  // Reads what `src` has, up to the stage's capacity.
  virtual IoStatus Fill(uintptr_t src) = 0;
  // Writes what is staged into `dst`.
  virtual IoStatus Drain(uintptr_t dst) = 0;
  virtual size_t pending() const = 0;
  // The most one Fill can stage.
  virtual size_t capacity() const = 0;
};

// Every direction starts with a small buffer: most connections exchange a
// few small messages, and a pipe pair costs descriptors and system calls.
// A direction whose read fills it is carrying bulk data and moves on to a
// pipe (or, without one, to a large buffer).
constexpr size_t kSmallBuffer = 16 * 1024;
constexpr size_t kLargeBuffer = 64 * 1024;

std::unique_ptr<Transfer> NewBufferTransfer(size_t size);
// A pipe moved by splice(2); nullptr where none can be had (no pipe support,
// out of descriptors), and the caller falls back to NewBufferTransfer. Fill
// fails with EINVAL on a source that splice does not support.
std::unique_ptr<Transfer> NewSpliceTransfer();

}  // namespace wf::forward::internal
