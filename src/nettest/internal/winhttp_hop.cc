/*
 * Runs the hop's setup steps in a fixed order and stops at the first nonzero code. Open and Send
 * failures carry no reason, so the client words them; a failure to turn off redirects gets its own
 * reason.
 */
#include "nettest/internal/winhttp_hop.h"

#include "nettest/internal/windows_error_text.h"

namespace wf::nettest::internal {

std::optional<HopFailure> StartHop(HopRequest& request, const HttpUrl& url, int wait_ms) {
  if (uint32_t code = request.Open(url); code != 0) return HopFailure{code, ""};
  if (uint32_t code = request.DisableRedirects(); code != 0) {
    return HopFailure{
        code, "cannot turn off WinHTTP's redirect following: " + windows::WinHttpErrorText(code)};
  }
  request.LimitWaits(wait_ms);
  if (uint32_t code = request.Send(); code != 0) return HopFailure{code, ""};
  return std::nullopt;
}

}  // namespace wf::nettest::internal
