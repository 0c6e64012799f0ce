// What the relays ask of the operating system's sockets, one implementation
// per platform (socket_io_linux.cc, socket_io_windows.cc): non-blocking
// receives and sends on native handles, the texts of their errors, the
// listener's address option, and keeping a write to a vanished peer from
// ending the process.
//
// Thread-safe (no state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "forward/internal/transfer.h"

namespace wf::forward::internal {

// One receive or send on a non-blocking socket; "would block" is EAGAIN on
// every platform, other failures keep the system's code.
IoStatus ReceiveSome(uintptr_t socket, char* data, size_t size);
IoStatus SendSome(uintptr_t socket, const char* data, size_t size);

// The system's text for an IoStatus error ("Connection reset by peer").
std::string SocketErrorText(int error);

// Set between open and bind. Linux: SO_REUSEADDR, so a forwarder restarted on
// its port does not wait for old connections in TIME_WAIT. Windows:
// SO_EXCLUSIVEADDRUSE, since SO_REUSEADDR there would let another process
// bind the same port and take the forwarded connections (Windows lets a
// port in TIME_WAIT be bound again without it). Best effort.
void PrepareListener(uintptr_t socket);

// Runs `start_threads` so that the threads it starts never receive SIGPIPE
// (Linux: splice(2) into a socket raises it even where send() would take
// MSG_NOSIGNAL, and a write must fail with EPIPE instead); Windows has no
// such signal and just runs it.
void WithoutPipeSignal(const std::function<void()>& start_threads);

}  // namespace wf::forward::internal
