/*
 * Windows socket helpers. Winsock recv and send work on a SOCKET, and WSAEWOULDBLOCK is mapped to
 * EAGAIN so callers test the same code as on Linux. Other WSA codes are kept as they are and
 * turned into text by the system message table. Listeners get SO_EXCLUSIVEADDRUSE.
 */
#include <winsock2.h>

#include <errno.h>

#include <climits>

#include "core/win32.h"
#include "forward/internal/socket_io.h"

namespace wf::forward::internal {
namespace {

// Winsock takes an int length, so a larger request is cut to INT_MAX; one call then moves at most
// that many bytes and reports the count it moved.
int Clamp(size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

IoStatus Failed() {
  const int error = ::WSAGetLastError();
  // Read straight after the failing call, before any other Winsock call on this thread can replace
  // the last error.
  return {0, error == WSAEWOULDBLOCK ? EAGAIN : error};
}

}  // namespace

IoStatus ReceiveSome(uintptr_t socket, char* data, size_t size) {
  int n = ::recv(static_cast<SOCKET>(socket), data, Clamp(size), 0);
  if (n == SOCKET_ERROR) return Failed();
  return {static_cast<size_t>(n), 0};
}

IoStatus SendSome(uintptr_t socket, const char* data, size_t size) {
  int n = ::send(static_cast<SOCKET>(socket), data, Clamp(size), 0);
  if (n == SOCKET_ERROR) return Failed();
  return {static_cast<size_t>(n), 0};
}

// WSA error codes take their text from the system's message table ("An
// existing connection was forcibly closed by the remote host.").
std::string SocketErrorText(int error) { return core::Win32ErrorText(static_cast<uint32_t>(error)); }

void PrepareListener(uintptr_t socket) {
  BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&on), sizeof on);
}

void WithoutPipeSignal(const std::function<void()>& start_threads) { start_threads(); }

}  // namespace wf::forward::internal
