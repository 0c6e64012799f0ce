// A WebSocket that records what is sent to it, for hub and route tests.
#pragma once

#include <algorithm>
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
      queued_ += text.size();
      queued_at_send_.push_back(queued_);
      texts_.push_back(std::move(text));
    }
    cv_.notify_all();
    return true;
  }
  // Unsent bytes: what was sent, less `drain_per_look` bytes for every look
  // (a subscriber that keeps reading), or nothing (one that stopped).
  size_t QueuedBytes() const override {
    std::lock_guard lock(mu_);
    size_t now = queued_;
    queued_ -= std::min(queued_, drain_per_look_);
    return now;
  }
  void SetDrain(size_t drain_per_look) {
    std::lock_guard lock(mu_);
    drain_per_look_ = drain_per_look;
  }
  // The unsent bytes right after each text was accepted.
  std::vector<size_t> queued_at_send() const {
    std::lock_guard lock(mu_);
    return queued_at_send_;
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
  mutable size_t queued_ = 0;
  size_t drain_per_look_ = 0;
  std::vector<size_t> queued_at_send_;
};

}  // namespace wf::process
