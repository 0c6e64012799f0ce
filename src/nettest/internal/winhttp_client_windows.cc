// The Windows HEAD client (head_client.h): WinHTTP in asynchronous mode, so
// TLS goes through the system's own stack and its certificate store, as a
// Windows user expects (a company's root certificate installed there is
// trusted here too). WinHTTP runs each request on its own threads and
// reports through a status callback; the callback only posts the event to
// the tester's loop, where every handle is driven, so the client's state
// belongs to the loop thread alone.
//
// Redirects are followed here, not by WinHTTP: its own following would hide
// the URL an eleventh redirect leads to, which the error must name, and
// would refuse https-to-http. It is turned off on every request, and a
// request where that fails is not sent (winhttp_hop.h). One session per client (per test run), so a
// run's keep-alive connections close with it; no proxy.
#include <windows.h>
#include <winhttp.h>

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <climits>
#include <optional>
#include <unordered_map>

#include "core/mutex.h"
#include "core/win32.h"
#include "nettest/internal/head_client.h"
#include "nettest/internal/http_url.h"
#include "nettest/internal/status_text.h"
#include "nettest/internal/url_reference.h"
#include "nettest/internal/windows_error_text.h"
#include "nettest/internal/winhttp_hop.h"

namespace wf::nettest::internal {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kCallbackFlags =
    WINHTTP_CALLBACK_FLAG_SENDREQUEST_COMPLETE | WINHTTP_CALLBACK_FLAG_HEADERS_AVAILABLE |
    WINHTTP_CALLBACK_FLAG_REQUEST_ERROR | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
    WINHTTP_CALLBACK_FLAG_HANDLES;

constexpr int kMaxRedirects = 10;

class WinHttpClient;

// What WinHTTP's threads share with the loop: where their events go.
struct Gate {
  wf::Mutex mu;
  // Null once the client is gone: no event is posted after that, so none
  // can reach a loop that no longer exists. Held while posting.
  asio::io_context* io WF_GUARDED_BY(mu) = nullptr;
  // Loop thread only: the client, null once it is destroyed, for events
  // posted before.
  WinHttpClient* client = nullptr;
};

// The context of one request handle: which transfer and which of its hops
// (a redirect opens a new request). Freed by the handle's closing notice,
// the last callback WinHTTP makes for the handle.
struct Token {
  std::shared_ptr<Gate> gate;
  uint64_t serial;
  int hop;
};

struct Event {
  uint64_t serial;
  int hop;
  DWORD status;
  DWORD error = 0;  // of REQUEST_ERROR
  DWORD flags = 0;  // of SECURE_FAILURE
};

std::optional<std::wstring> QueryText(HINTERNET request, DWORD what) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

class WinHttpClient : public HeadClient {
 public:
  explicit WinHttpClient(asio::io_context& io) : io_(io), gate_(std::make_shared<Gate>()) {
    {
      wf::MutexLock lock(gate_->mu);
      gate_->io = &io;
    }
    gate_->client = this;
    session_ = ::WinHttpOpen(L"wrenfold-helper", WINHTTP_ACCESS_TYPE_NO_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (session_ == nullptr) {
      session_error_ = "WinHttpOpen: " + core::Win32ErrorText(::GetLastError());
      return;
    }
    if (::WinHttpSetStatusCallback(session_, &OnStatus, kCallbackFlags, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
      session_error_ = "WinHttpSetStatusCallback: " + core::Win32ErrorText(::GetLastError());
      ::WinHttpCloseHandle(session_);
      session_ = nullptr;
      return;
    }
    // Every target at once, also many on one server (best effort: the
    // default is already unlimited on current systems).
    DWORD unlimited = INFINITE;
    ::WinHttpSetOption(session_, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &unlimited, sizeof unlimited);
  }

  ~WinHttpClient() override {
    gate_->client = nullptr;
    {
      wf::MutexLock lock(gate_->mu);
      gate_->io = nullptr;
    }
    for (auto& [serial, t] : transfers_) CloseHandles(*t);
    transfers_.clear();
    if (session_ != nullptr) ::WinHttpCloseHandle(session_);
  }

  void Head(const std::string& url, const std::string& /*resolve*/,
            std::chrono::nanoseconds timeout, Callback done) override {
    // The pin is not taken: WinHTTP resolves the name itself, which the
    // run's lookup has just shown to resolve.
    auto t = std::make_unique<Transfer>(io_);
    t->serial = ++next_serial_;
    t->url = url;
    t->done = std::move(done);
    const auto now = Clock::now();
    t->deadline = timeout < Clock::time_point::max() - now ? now + timeout : Clock::time_point::max();
    t->budget_ms = std::clamp<int64_t>((timeout.count() + 999'999) / 1'000'000, 1, INT_MAX);
    Transfer& ref = *t;
    transfers_.emplace(ref.serial, std::move(t));
    ref.timer.expires_at(ref.deadline);
    ref.timer.async_wait([this, gate = gate_, serial = ref.serial](const boost::system::error_code& ec) {
      if (ec || gate->client == nullptr) return;
      if (auto it = transfers_.find(serial); it != transfers_.end()) {
        Transfer& t = *it->second;
        Complete(t, Failure(t.url, fmt::format("operation timed out after {} milliseconds",
                                               t.budget_ms)));
      }
    });
    Send(ref);
  }

 private:
  struct Transfer {
    explicit Transfer(asio::io_context& io) : timer(io) {}
    uint64_t serial = 0;
    int hop = 0;           // requests sent so far, redirects included
    std::string url;       // of the request in flight
    std::string host;      // of that URL, for lookup failures
    HINTERNET connect = nullptr;
    HINTERNET request = nullptr;
    DWORD secure_flags = 0;  // certificate problems reported for this hop
    Clock::time_point deadline;
    int64_t budget_ms = 0;
    asio::steady_timer timer;
    Callback done;
  };

  static HeadOutcome Failure(const std::string& url, const std::string& reason) {
    return {false, "", fmt::format("Head \"{}\": {}", url, reason)};
  }

  // On WinHTTP's threads (or inside a WinHTTP call on the loop): hands the
  // event to the loop, never acting on it here.
  static void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD length) {
    auto* token = reinterpret_cast<Token*>(context);
    if (token == nullptr) return;  // the session's and connections' notices
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
      delete token;
      return;
    }
    Event ev{token->serial, token->hop, status};
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR && info != nullptr) {
      ev.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
    } else if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info != nullptr &&
               length >= sizeof(DWORD)) {
      ev.flags = *static_cast<DWORD*>(info);
    }
    const std::shared_ptr<Gate>& gate = token->gate;
    wf::MutexLock lock(gate->mu);
    if (gate->io == nullptr) return;
    asio::post(*gate->io, [gate, ev] {
      if (gate->client != nullptr) gate->client->OnEvent(ev);
    });
  }

  // Opens and sends the request for t.url (the steps and their checks are
  // StartHop's); a failure completes the transfer.
  void Send(Transfer& t) {
    if (session_ == nullptr) return Complete(t, Failure(t.url, session_error_));
    ++t.hop;
    t.secure_flags = 0;
    // Split here, not by WinHttpCrackUrl, which (in Wine) misreads a
    // bracketed IPv6 host.
    HttpUrl url;
    std::string bad;
    if (!ParseHttpUrl(t.url, &url, &bad)) return Complete(t, Failure(t.url, bad));
    t.host = url.host;
    // WinHTTP's own limits end a hop no later than the transfer's timer.
    const int left = static_cast<int>(std::clamp<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - Clock::now()).count(), 1,
        INT_MAX));
    Hop hop(*this, t);
    std::optional<HopFailure> failure = StartHop(hop, url, left);
    if (!failure) return;
    if (!failure->reason.empty()) return Complete(t, Failure(t.url, failure->reason));
    Fail(t, failure->code);
  }

  // The WinHTTP calls of one hop (winhttp_hop.h), on the transfer's handles.
  class Hop : public HopRequest {
   public:
    Hop(WinHttpClient& client, Transfer& t) : client_(client), t_(t) {}

    uint32_t Open(const HttpUrl& url) override {
      const std::wstring host = core::Widen(url.host);
      const std::wstring path = core::Widen(url.path);
      t_.connect = ::WinHttpConnect(client_.session_, host.c_str(),
                                    static_cast<INTERNET_PORT>(url.port), 0);
      if (t_.connect == nullptr) return LastError();
      t_.request = ::WinHttpOpenRequest(t_.connect, L"HEAD", path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        url.tls ? WINHTTP_FLAG_SECURE : 0);
      return t_.request == nullptr ? LastError() : 0;
    }

    uint32_t DisableRedirects() override {
      DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
      return ::WinHttpSetOption(t_.request, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects,
                                sizeof no_redirects)
                 ? 0
                 : LastError();
    }

    void LimitWaits(int milliseconds) override {
      ::WinHttpSetTimeouts(t_.request, milliseconds, milliseconds, milliseconds, milliseconds);
    }

    uint32_t Send() override {
      auto* token = new Token{client_.gate_, t_.serial, t_.hop};
      DWORD_PTR context = reinterpret_cast<DWORD_PTR>(token);
      if (!::WinHttpSetOption(t_.request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
        const uint32_t err = LastError();
        delete token;  // the handle does not know it
        return err;
      }
      // From here the handle's closing notice frees the token.
      if (!::WinHttpSendRequest(t_.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                WINHTTP_NO_REQUEST_DATA, 0, 0, context)) {
        return LastError();
      }
      return 0;
    }

   private:
    // A failed call's code; never 0, which would read as success.
    static uint32_t LastError() {
      const DWORD err = ::GetLastError();
      return err != 0 ? err : ERROR_GEN_FAILURE;
    }

    WinHttpClient& client_;
    Transfer& t_;
  };

  void OnEvent(const Event& ev) {
    auto it = transfers_.find(ev.serial);
    if (it == transfers_.end()) return;  // completed already
    Transfer& t = *it->second;
    if (ev.hop != t.hop) return;  // of a request left behind by a redirect
    switch (ev.status) {
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        t.secure_flags |= ev.flags;
        break;
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        if (!::WinHttpReceiveResponse(t.request, nullptr)) Fail(t, ::GetLastError());
        break;
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        OnHeaders(t);
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        Fail(t, ev.error);
        break;
      default:
        break;
    }
  }

  // Any answer is the outcome, except a redirect, which is followed.
  void OnHeaders(Transfer& t) {
    DWORD code = 0;
    DWORD size = sizeof code;
    ::WinHttpQueryHeaders(t.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
    const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    if (redirect) {
      if (std::optional<std::wstring> location = QueryText(t.request, WINHTTP_QUERY_LOCATION)) {
        std::string next = ResolveReference(t.url, core::Narrow(*location));
        if (t.hop > kMaxRedirects) {
          return Complete(t, Failure(next, "stopped after 10 redirects"));
        }
        CloseHandles(t);
        t.url = std::move(next);
        return Send(t);
      }
    }
    std::optional<std::wstring> reason = QueryText(t.request, WINHTTP_QUERY_STATUS_TEXT);
    HeadOutcome out;
    out.ok = true;
    out.details = HeadDetails(code, reason.has_value() ? core::Narrow(*reason) : std::string());
    Complete(t, std::move(out));
  }

  void Fail(Transfer& t, DWORD code) {
    std::string reason;
    if (code == ERROR_WINHTTP_SECURE_FAILURE && t.secure_flags != 0) {
      reason = windows::SecureFailureText(t.secure_flags);
    } else if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED) {
      reason = fmt::format("dial tcp: lookup {}: no such host", t.host);
    } else {
      reason = windows::WinHttpErrorText(code);
    }
    Complete(t, Failure(t.url, reason));
  }

  // Ends the transfer: its handles close (a request in flight is cancelled)
  // and `done` runs from the loop, never inline.
  void Complete(Transfer& t, HeadOutcome out) {
    auto it = transfers_.find(t.serial);
    std::unique_ptr<Transfer> owned = std::move(it->second);
    transfers_.erase(it);
    CloseHandles(*owned);
    asio::post(io_, [done = std::move(owned->done), out = std::move(out)]() mutable {
      done(std::move(out));
    });
  }

  static void CloseHandles(Transfer& t) {
    if (t.request != nullptr) ::WinHttpCloseHandle(t.request);
    if (t.connect != nullptr) ::WinHttpCloseHandle(t.connect);
    t.request = nullptr;
    t.connect = nullptr;
  }

  asio::io_context& io_;
  const std::shared_ptr<Gate> gate_;
  HINTERNET session_ = nullptr;
  std::string session_error_;  // why there is no session
  uint64_t next_serial_ = 0;
  std::unordered_map<uint64_t, std::unique_ptr<Transfer>> transfers_;
};

}  // namespace

void InitHeadClients() {}

std::unique_ptr<HeadClient> NewHeadClient(asio::io_context& io) {
  return std::make_unique<WinHttpClient>(io);
}

}  // namespace wf::nettest::internal
