// A scripted operating system for the local address set (capture/internal/
// address_os.h): the listing is what the test set (or a failure), the
// subscription can fail, and a change is reported when the test calls
// Report(). Counts the listings. Thread-safe.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/internal/address_os.h"

namespace wf::testing {

class FakeAddressOs : public capture::internal::AddressOs {
 public:
  // The addresses the next listings give; nothing: listing fails.
  void SetAddresses(std::optional<std::vector<std::string>> addresses) {
    std::lock_guard lock(state_->mu);
    addresses_ = std::move(addresses);
  }
  // A non-empty text makes Subscribe fail with it.
  void FailSubscribe(std::string text) { subscribe_error_ = std::move(text); }
  // Wakes the watcher as a change report would, and waits (bounded) until
  // it listed the addresses again.
  bool Report() {
    std::unique_lock lock(state_->mu);
    int seen = listings_;
    ++state_->reports;
    state_->cv.notify_all();
    return state_->cv.wait_for(lock, std::chrono::seconds(5), [&] { return listings_ > seen; });
  }
  int Listings() const {
    std::lock_guard lock(state_->mu);
    return listings_;
  }

  std::optional<std::vector<std::string>> List() override {
    std::lock_guard lock(state_->mu);
    ++listings_;
    state_->cv.notify_all();
    return addresses_;
  }
  Result<std::unique_ptr<capture::internal::AddressChanges>> Subscribe() override {
    if (!subscribe_error_.empty()) return Error(subscribe_error_);
    return std::unique_ptr<capture::internal::AddressChanges>(std::make_unique<Changes>(state_));
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int reports = 0;
    bool stopped = false;
  };
  class Changes : public capture::internal::AddressChanges {
   public:
    explicit Changes(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Wake Wait() override {
      std::unique_lock lock(state_->mu);
      state_->cv.wait(lock, [&] { return state_->stopped || state_->reports > taken_; });
      if (state_->stopped) return Wake::kStopped;
      taken_ = state_->reports;
      return Wake::kMaybeChanged;
    }
    void Stop() override {
      std::lock_guard lock(state_->mu);
      state_->stopped = true;
      state_->cv.notify_all();
    }

   private:
    std::shared_ptr<State> state_;
    int taken_ = 0;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::optional<std::vector<std::string>> addresses_;
  std::string subscribe_error_;
  int listings_ = 0;
};

}  // namespace wf::testing
