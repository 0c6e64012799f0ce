// The Linux HEAD client (head_client.h): HTTP(S) transfers on libcurl's
// multi interface, driven by the event loop: curl tells us which sockets to
// watch and when its timer is due, and the loop calls back into curl when a
// socket is ready or the timer expires. One CurlMulti serves one test run;
// its connections close when it goes.
//
// Only on the event-loop thread, and never destroyed from inside one of its
// own callbacks (post the destruction instead).
#pragma once

#include <curl/curl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "nettest/internal/head_client.h"

namespace wf::nettest::internal {

class CurlMulti : public HeadClient {
 public:
  explicit CurlMulti(asio::io_context& io);
  ~CurlMulti() override;
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  // Sends HEAD to `url`, following up to 10 redirects and verifying
  // certificates against the system's CA store, all within `timeout`.
  // `resolve` pins a host name to addresses already looked up
  // ("host:port:addr,addr"; empty for none). `done` is called once, never
  // inline.
  void Head(const std::string& url, const std::string& resolve, std::chrono::nanoseconds timeout,
            Callback done) override;

 private:
  struct Transfer;
  struct Watch;

  static int OnSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data);
  static int OnTimer(CURLM* multi, long timeout_ms, void* self);
  static int OnCloseSocket(void* self, curl_socket_t fd);
  static curl_socket_t OnOpenSocket(void* transfer, curlsocktype purpose, curl_sockaddr* addr);
  static std::string FailureReason(const Transfer& t, CURLcode code);

  void Arm(const std::shared_ptr<Watch>& watch, bool write, bool check);
  void Action(curl_socket_t fd, int events);
  void CollectDone();
  void Drop(curl_socket_t fd);

  asio::io_context& io_;
  CURLM* multi_;
  asio::steady_timer timer_;
  uint64_t timer_generation_ = 0;  // of curl's latest timer wish
  // False once destroyed, for runs posted before.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Transfers in flight, by easy handle.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers_;
  // Sockets curl asked us to watch, by descriptor.
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
};

}  // namespace wf::nettest::internal
