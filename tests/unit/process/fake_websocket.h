// A WebSocket that records what is sent to it, for hub and route tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "http/route.h"

namespace wf::process {

class FakeWebSocket : public http::WebSocket {
 public:
  explicit FakeWebSocket(bool accepts = true) : accepts_(accepts) {}

  bool SendText(std::string text) override {
    {
      std::lock_guard lock(mu_);
      ++send_calls_;
      if (!accepts_ || closed_) return false;
      texts_.push_back(std::move(text));
    }
    cv_.notify_all();
    return true;
  }
  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
  }

  std::vector<std::string> texts() const {
    std::lock_guard lock(mu_);
    return texts_;
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  int send_calls() const {
    std::lock_guard lock(mu_);
    return send_calls_;
  }
  // Waits (at most 30 s) until a text containing `needle` has arrived.
  std::vector<std::string> WaitForText(const std::string& needle) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const std::string& t : texts_) {
        if (t.find(needle) != std::string::npos) return true;
      }
      return false;
    });
    return texts_;
  }

 private:
  const bool accepts_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
  bool closed_ = false;
  int send_calls_ = 0;
};

}  // namespace wf::process
