/*
 * Linux socket helpers. recv and send work on the raw descriptor, and send passes MSG_NOSIGNAL.
 * EWOULDBLOCK is reported as EAGAIN, and error texts come from the system category. Listeners get
 * SO_REUSEADDR, and SIGPIPE is blocked while the relay threads are started.
 */
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <system_error>

#include "forward/internal/socket_io.h"

namespace wf::forward::internal {

IoStatus ReceiveSome(uintptr_t socket, char* data, size_t size) {
  ssize_t n = ::recv(static_cast<int>(socket), data, size, 0);
  // A failed receive reports zero bytes together with the code, so the caller can tell it apart
  // from end of stream, which is zero bytes with error 0.
  if (n < 0) return {0, errno == EWOULDBLOCK ? EAGAIN : errno};
  return {static_cast<size_t>(n), 0};
}

IoStatus SendSome(uintptr_t socket, const char* data, size_t size) {
  ssize_t n = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
  if (n < 0) return {0, errno == EWOULDBLOCK ? EAGAIN : errno};
  return {static_cast<size_t>(n), 0};
}

std::string SocketErrorText(int error) { return std::system_category().message(error); }

void PrepareListener(uintptr_t socket) {
  int on = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// New threads inherit the signal mask of the thread that starts them.
void WithoutPipeSignal(const std::function<void()>& start_threads) {
  sigset_t pipe_signal, old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  start_threads();
  // The caller's own mask comes back, so only the threads started in between keep SIGPIPE blocked.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

}  // namespace wf::forward::internal
