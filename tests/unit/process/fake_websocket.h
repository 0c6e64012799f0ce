// A WebSocket that records what is sent to it, for hub and route tests. It
// writes nothing until StartReading, which plays a peer reading at a steady
// rate: a thread "writes" queued messages as the rate allows and reports
// each one as the real transport does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/route.h"

namespace wf::process {

class FakeWebSocket : public http::WebSocket {
 public:
  explicit FakeWebSocket(bool accepts = true) : accepts_(accepts) {}
  ~FakeWebSocket() override { StopReading(); }

  bool SendText(std::string text) override {
    {
      std::lock_guard lock(mu_);
      ++send_calls_;
      if (!accepts_ || closed_) return false;
      queued_ += text.size();
      unsent_.push_back(text.size());
      queued_at_send_.push_back(queued_);
      texts_.push_back(std::move(text));
    }
    cv_.notify_all();
    return true;
  }
  size_t QueuedBytes() const override {
    std::lock_guard lock(mu_);
    return queued_;
  }
  void SetOnWritten(std::function<void(size_t)> on_written) override {
    std::lock_guard lock(mu_);
    on_written_ = std::move(on_written);
  }

  // Starts writing queued messages at `bytes_per_second`, one report each.
  void StartReading(size_t bytes_per_second) {
    reader_ = std::thread([this, bytes_per_second] {
      constexpr auto kTick = std::chrono::milliseconds(5);
      const size_t per_tick = bytes_per_second * kTick.count() / 1000;
      size_t allowance = 0;
      auto next = std::chrono::steady_clock::now();
      std::unique_lock lock(mu_);
      for (;;) {
        next += kTick;
        if (cv_.wait_until(lock, next, [&] { return stop_; })) return;
        // A peer that has nothing to read saves no allowance for later.
        allowance = unsent_.empty() ? 0 : allowance + per_tick;
        while (!unsent_.empty() && unsent_.front() <= allowance && !closed_) {
          const size_t n = unsent_.front();
          unsent_.pop_front();
          allowance -= n;
          queued_ -= n;
          std::function<void(size_t)> report = on_written_;
          lock.unlock();
          if (report) report(n);
          lock.lock();
        }
      }
    });
  }
  // Reports progress without bytes, as the transport does when the network
  // took nothing new but its peer read from what the network holds.
  void ReportPeerRead() {
    std::function<void(size_t)> report;
    {
      std::lock_guard lock(mu_);
      report = on_written_;
    }
    if (report) report(0);
  }
  // Stops the reading thread. Call it while the test still holds the fake:
  // the thread may hold the subscriber's last reference for a moment.
  void StopReading() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (reader_.joinable()) reader_.join();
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
  // Guarded by mu_.
  std::vector<std::string> texts_;
  std::deque<size_t> unsent_;  // sizes of the messages not yet "written"
  size_t queued_ = 0;
  std::vector<size_t> queued_at_send_;
  std::function<void(size_t)> on_written_;
  bool closed_ = false;
  bool stop_ = false;
  int send_calls_ = 0;
  std::thread reader_;  // started by StartReading, joined by the destructor
};

}  // namespace wf::process
