// HEAD requests for the tester, driven by its event loop: the seam between
// the tester and each platform's HTTP client (Linux: libcurl's multi
// interface, curl_multi.h; Windows: WinHTTP in asynchronous mode,
// winhttp_client_windows.cc). One client serves one test run; its
// connections close when it goes.
//
// Only on the event-loop thread (the one running `io`), and never destroyed
// from inside one of its own callbacks (post the destruction instead).
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace wf::nettest::internal {

namespace asio = boost::asio;

struct HeadOutcome {
  bool ok = false;
  std::string details;  // "HTTP HEAD response: 200 200 OK"
  std::string error;    // `Head "<url>": <reason>`
};

class HeadClient {
 public:
  using Callback = std::function<void(HeadOutcome)>;
  virtual ~HeadClient() = default;

  // Sends HEAD to `url`, following up to 10 redirects (an eleventh fails
  // with `Head "<its url>": stopped after 10 redirects`) and verifying
  // certificates against the system's trust store, all within `timeout`,
  // without any proxy. `resolve` pins the URL's host name to addresses
  // already looked up ("host:port:addr,addr"; empty for none) where the
  // client can take them. `done` is called once, never inline.
  virtual void Head(const std::string& url, const std::string& resolve,
                    std::chrono::nanoseconds timeout, Callback done) = 0;
};

// Process-wide set-up of the platform's client, once, before the first
// client is made.
void InitHeadClients();
std::unique_ptr<HeadClient> NewHeadClient(asio::io_context& io);

}  // namespace wf::nettest::internal
