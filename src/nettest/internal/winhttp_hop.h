// One hop of the Windows HEAD client (a request, or the request a redirect
// leads to): the steps that set it up and send it on WinHTTP, in their
// order, and which failures end the transfer. The client
// (winhttp_client_windows.cc) implements HopRequest over the hop's WinHTTP
// handles; tests drive StartHop with a fake, so the order and the checks run
// on every platform.
//
// Only on the client's loop thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nettest/internal/http_url.h"

namespace wf::nettest::internal {

// The WinHTTP calls of one hop. Each step that can fail returns 0 when it
// succeeded, else the system's error code (never 0 on failure).
class HopRequest {
 public:
  virtual ~HopRequest() = default;
  // Opens the connection's and the request's handles for a HEAD of `url`.
  virtual uint32_t Open(const HttpUrl& url) = 0;
  // Turns off WinHTTP's own following of redirects.
  virtual uint32_t DisableRedirects() = 0;
  // Bounds WinHTTP's own waits (resolve, connect, send, receive). Best
  // effort: the transfer's own timer ends the hop in time regardless.
  virtual void LimitWaits(int milliseconds) = 0;
  // Sends the request; its events then reach the client's callback.
  virtual uint32_t Send() = 0;
};

// Why a hop could not be sent: the failed call's error code, worded by the
// client as any WinHTTP failure is, or a reason of its own.
struct HopFailure {
  uint32_t code = 0;
  std::string reason;  // when set, the reason after `Head "<url>": `
};

// Sets up and sends the hop's request: nothing once it is sent, else why
// not, and no later step has run. The hop is never sent while WinHTTP would
// follow redirects itself: the client follows them, to stop after ten and
// name the URL the eleventh leads to, and WinHTTP's own following would do
// neither.
[[nodiscard]] std::optional<HopFailure> StartHop(HopRequest& request, const HttpUrl& url,
                                                 int wait_ms);

}  // namespace wf::nettest::internal
