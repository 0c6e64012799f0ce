#include "nettest/internal/curl_multi.h"

#include <fmt/format.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <climits>
#include <cstring>

#include "nettest/internal/endpoint_text.h"
#include "nettest/internal/status_text.h"
#include "platform/errno_text.h"

namespace wf::nettest::internal {

struct CurlMulti::Transfer {
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (resolve != nullptr) curl_slist_free_all(resolve);
  }
  CURL* easy = nullptr;
  curl_slist* resolve = nullptr;
  std::string url;
  std::string reason;  // of the last status line seen
  std::string endpoint;  // of the last connection attempt, "ip:port"
  int socket_errno = 0;  // why the last socket could not be opened
  char errbuf[CURL_ERROR_SIZE] = {};
  Callback done;
};

// A socket curl asked us to watch. `want` is curl's latest CURL_POLL_* wish;
// a wait whose direction is no longer wanted is simply not renewed.
struct CurlMulti::Watch {
  Watch(asio::io_context& io, curl_socket_t s) : sd(io), fd(s) {}
  asio::posix::stream_descriptor sd;
  curl_socket_t fd;
  int want = 0;
  bool read_armed = false;
  bool write_armed = false;
  // False once curl is done with the socket (or the multi is gone); waits
  // that complete later do nothing.
  bool active = true;
};

namespace {

size_t OnHeader(char* buffer, size_t size, size_t count, void* data) {
  std::string_view line(buffer, size * count);
  if (line.substr(0, 5) == "HTTP/") static_cast<std::string*>(data)->assign(ReasonOfStatusLine(line));
  return size * count;
}

std::string InfoString(CURL* easy, CURLINFO info) {
  char* value = nullptr;
  if (curl_easy_getinfo(easy, info, &value) != CURLE_OK || value == nullptr) return "";
  return value;
}

long InfoLong(CURL* easy, CURLINFO info) {
  long value = 0;
  if (curl_easy_getinfo(easy, info, &value) != CURLE_OK) return 0;
  return value;
}

}  // namespace

// The reason of a failed transfer, in the same words as the TCP dialer where
// the system error is known.
std::string CurlMulti::FailureReason(const Transfer& t, CURLcode code) {
  if (code == CURLE_TOO_MANY_REDIRECTS) return "stopped after 10 redirects";
  if (code == CURLE_COULDNT_CONNECT && !t.endpoint.empty()) {
    if (t.socket_errno != 0) {
      return fmt::format("dial tcp {}: socket: {}", t.endpoint, platform::ErrnoText(t.socket_errno));
    }
    if (long os_errno = InfoLong(t.easy, CURLINFO_OS_ERRNO); os_errno != 0) {
      return fmt::format("dial tcp {}: connect: {}", t.endpoint,
                         platform::ErrnoText(static_cast<int>(os_errno)));
    }
  }
  if (t.errbuf[0] != '\0') return t.errbuf;
  return curl_easy_strerror(code);
}

// Opens the sockets of curl's connections, noting where each goes (curl
// forgets a failed attempt's address) and why opening failed.
curl_socket_t CurlMulti::OnOpenSocket(void* transfer, curlsocktype, curl_sockaddr* addr) {
  auto* t = static_cast<Transfer*>(transfer);
  char text[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (addr->family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr->addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text));
    port = ntohs(a->sin_port);
  } else if (addr->family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr->addr);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof(text));
    port = ntohs(a->sin6_port);
  }
  t->endpoint = JoinHostPort(text, port);
  int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
  t->socket_errno = fd < 0 ? errno : 0;
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

CurlMulti::CurlMulti(asio::io_context& io) : io_(io), multi_(curl_multi_init()), timer_(io) {
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::OnSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::OnTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  // Finished transfers leave their connections open for reuse (redirects to
  // the same server); a few are enough, and thousands would hold descriptors
  // that targets still starting need.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 32L);
}

CurlMulti::~CurlMulti() {
  *alive_ = false;
  for (auto& [easy, transfer] : transfers_) curl_multi_remove_handle(multi_, easy);
  transfers_.clear();
  // Closes the cached connections through OnCloseSocket.
  curl_multi_cleanup(multi_);
  for (auto& [fd, watch] : watches_) {
    watch->active = false;
    watch->sd.release();
  }
  watches_.clear();
}

void CurlMulti::Head(const std::string& url, const std::string& resolve,
                     std::chrono::nanoseconds timeout, Callback done) {
  auto t = std::make_unique<Transfer>();
  t->url = url;
  t->done = std::move(done);
  t->easy = curl_easy_init();
  if (t->easy == nullptr) {
    asio::post(io_, [t = std::shared_ptr<Transfer>(std::move(t))] {
      t->done({false, "", fmt::format("Head \"{}\": out of memory", t->url)});
    });
    return;
  }
  long timeout_ms = static_cast<long>(std::min<int64_t>(
      std::max<int64_t>(1, (timeout.count() + 999'999) / 1'000'000), LONG_MAX));
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // One small request per connection: Nagle never delays it, so save the
  // system call.
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 0L);
  // A HEAD answer is a status line and headers; thousands of transfers at
  // once should not each hold curl's default 16 KiB receive buffer.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 4096L);
  // Reachability from this host: straight to the target, whatever proxy the
  // environment names.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t->reason);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &CurlMulti::OnOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &CurlMulti::OnCloseSocket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
  if (!resolve.empty()) {
    t->resolve = curl_slist_append(nullptr, resolve.c_str());
    curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolve);
  }
  if (CURLMcode mc = curl_multi_add_handle(multi_, e); mc != CURLM_OK) {
    asio::post(io_, [t = std::shared_ptr<Transfer>(std::move(t)), mc] {
      t->done({false, "", fmt::format("Head \"{}\": {}", t->url, curl_multi_strerror(mc))});
    });
    return;
  }
  transfers_.emplace(e, std::move(t));
}

int CurlMulti::OnSocket(CURL*, curl_socket_t fd, int what, void* self_ptr, void*) {
  auto* self = static_cast<CurlMulti*>(self_ptr);
  if (what == CURL_POLL_REMOVE) {
    self->Drop(fd);
    return 0;
  }
  std::shared_ptr<Watch>& watch = self->watches_[fd];
  const bool fresh = !watch;
  if (!watch) {
    watch = std::make_shared<Watch>(self->io_, fd);
    boost::system::error_code ec;
    watch->sd.assign(fd, ec);
    if (ec) {
      // Not watchable: let curl see the failure on its next attempt.
      self->watches_.erase(fd);
      return -1;
    }
  }
  watch->want = what;
  if ((what & CURL_POLL_IN) && !watch->read_armed) self->Arm(watch, false, !fresh);
  if ((what & CURL_POLL_OUT) && !watch->write_armed) self->Arm(watch, true, true);
  return 0;
}

// Waits for the socket to become readable (or writable) with level-triggered
// meaning. The loop's reactor reports edges only, and curl may leave data
// unread or ask again for a socket that is already writable, so readiness is
// checked first (`check`) unless no edge can have passed unseen: a socket
// registered in this same call. Writing is always checked first: a connect
// on loopback is done at once, and finding that out by poll costs one system
// call where the reactor's first wait for writing costs two.
void CurlMulti::Arm(const std::shared_ptr<Watch>& watch, bool write, bool check) {
  (write ? watch->write_armed : watch->read_armed) = true;
  auto on_ready = [this, watch, write](const boost::system::error_code& ec) {
    (write ? watch->write_armed : watch->read_armed) = false;
    if (ec || !watch->active) return;
    const int bit = write ? CURL_POLL_OUT : CURL_POLL_IN;
    if ((watch->want & bit) == 0) return;
    Action(watch->fd, write ? CURL_CSELECT_OUT : CURL_CSELECT_IN);
    bool armed = write ? watch->write_armed : watch->read_armed;
    if (watch->active && (watch->want & bit) && !armed) Arm(watch, write, true);
  };
  pollfd p{watch->fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  if (check && ::poll(&p, 1, 0) > 0) {
    asio::post(io_, [on_ready] { on_ready({}); });
    return;
  }
  watch->sd.async_wait(write ? asio::posix::stream_descriptor::wait_write
                             : asio::posix::stream_descriptor::wait_read,
                       on_ready);
}

int CurlMulti::OnTimer(CURLM*, long timeout_ms, void* self_ptr) {
  auto* self = static_cast<CurlMulti*>(self_ptr);
  // Each new wish replaces the last; a queued run that is no longer wished
  // for sees another generation and does nothing.
  const uint64_t generation = ++self->timer_generation_;
  if (timeout_ms < 0) {
    self->timer_.cancel();
    return 0;
  }
  if (timeout_ms == 0) {
    // "As soon as possible" (every new transfer asks for it): a post, not a
    // reprogrammed system timer.
    self->timer_.cancel();
    asio::post(self->io_, [self, generation, alive = self->alive_] {
      if (*alive && generation == self->timer_generation_) self->Action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
  self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  self->timer_.async_wait([self, generation](const boost::system::error_code& ec) {
    if (!ec && generation == self->timer_generation_) self->Action(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

int CurlMulti::OnCloseSocket(void* self_ptr, curl_socket_t fd) {
  static_cast<CurlMulti*>(self_ptr)->Drop(fd);
  return ::close(fd);
}

void CurlMulti::Drop(curl_socket_t fd) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  it->second->active = false;
  it->second->sd.release();  // deregisters without closing; waits end aborted
  watches_.erase(it);
}

void CurlMulti::Action(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  CollectDone();
}

void CurlMulti::CollectDone() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    const CURLcode code = msg->data.result;
    auto it = transfers_.find(easy);
    if (it == transfers_.end()) continue;
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers_.erase(it);
    HeadOutcome out;
    if (code == CURLE_OK) {
      out.ok = true;
      out.details = HeadDetails(InfoLong(easy, CURLINFO_RESPONSE_CODE), t->reason);
    } else {
      // A redirect error names the request it refused, as the URL to fetch next.
      std::string url = t->url;
      if (code == CURLE_TOO_MANY_REDIRECTS) {
        if (std::string next = InfoString(easy, CURLINFO_REDIRECT_URL); !next.empty()) url = next;
      }
      out.error = fmt::format("Head \"{}\": {}", url, FailureReason(*t, code));
    }
    curl_multi_remove_handle(multi_, easy);
    Callback done = std::move(t->done);
    t.reset();
    done(std::move(out));
  }
}

void InitHeadClients() {
  static const CURLcode curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)curl_ready;
}

std::unique_ptr<HeadClient> NewHeadClient(asio::io_context& io) {
  return std::make_unique<CurlMulti>(io);
}

}  // namespace wf::nettest::internal
