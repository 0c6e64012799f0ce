// A caller check for tests of the HTTP session (http/internal/host.h):
// answers at once with a fixed verdict, or, made without one, keeps every
// lookup until the test settles it, as the Windows check does while its
// lookup thread reads the connection table.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "http/internal/host.h"

namespace wf::testing {

class FakeCallerCheck : public http::internal::CallerCheck {
 public:
  // Every caller waits for Settle.
  FakeCallerCheck() = default;
  // Every caller gets `verdict` at once ("" serves).
  explicit FakeCallerCheck(std::string verdict) : verdict_(std::move(verdict)) {}

  std::optional<std::string> Check(uintptr_t, Verdict later, uint64_t* ticket) override {
    if (verdict_) return verdict_;
    wf::MutexLock lock(mu_);
    *ticket = next_++;
    waiting_.emplace(*ticket, std::move(later));
    return std::nullopt;
  }
  void Cancel(uint64_t ticket) override {
    Verdict gone;
    wf::MutexLock lock(mu_);
    cancelled_.push_back(ticket);
    if (auto it = waiting_.find(ticket); it != waiting_.end()) {
      gone = std::move(it->second);
      waiting_.erase(it);
    }
    lock.Unlock();
  }
  void Stop() override {
    std::map<uint64_t, Verdict> gone;
    wf::MutexLock lock(mu_);
    gone.swap(waiting_);
    lock.Unlock();
  }

  // Gives every waiting caller `refusal` ("" serves); how many there were.
  size_t Settle(const std::string& refusal) {
    std::map<uint64_t, Verdict> due;
    {
      wf::MutexLock lock(mu_);
      due.swap(waiting_);
    }
    for (auto& [ticket, later] : due) later(refusal);
    return due.size();
  }
  size_t waiting() {
    wf::MutexLock lock(mu_);
    return waiting_.size();
  }
  std::vector<uint64_t> cancelled() {
    wf::MutexLock lock(mu_);
    return cancelled_;
  }

 private:
  const std::optional<std::string> verdict_;
  wf::Mutex mu_;
  std::map<uint64_t, Verdict> waiting_ WF_GUARDED_BY(mu_);
  std::vector<uint64_t> cancelled_ WF_GUARDED_BY(mu_);
  uint64_t next_ WF_GUARDED_BY(mu_) = 1;
};

}  // namespace wf::testing
