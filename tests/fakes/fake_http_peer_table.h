// The connection table and tokens of the Windows caller check's lookups
// (http/internal/owner_lookups.h) for tests: which process shows as holding
// a client's end from which read on, each process's token, reads counted,
// and a gate that holds reads until the test opens it.
//
// Thread-safe (the lookup thread reads while the test sets up).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "core/mutex.h"
#include "http/internal/owner_lookups.h"

namespace wf::testing {

class FakePeerTable : public http::internal::PeerTable {
 public:
  // The client end on `client_port` shows `pid` from read number
  // `from_read` (counted from 1 over both families) on.
  void Show(uint16_t client_port, uint32_t pid, int from_read = 1) {
    wf::MutexLock lock(mu_);
    rows_[client_port] = {pid, from_read};
  }
  void Token(uint32_t pid, Result<http::PeerOwner> owner) {
    wf::MutexLock lock(mu_);
    tokens_.insert_or_assign(pid, std::move(owner));
  }
  void FailReads(std::string text) {
    wf::MutexLock lock(mu_);
    fail_ = std::move(text);
  }
  // While closed, a read waits (and counts as started) until Open.
  void Close() {
    wf::MutexLock lock(mu_);
    closed_ = true;
  }
  void Open() {
    wf::MutexLock lock(mu_);
    closed_ = false;
    opened_.NotifyAll();
  }
  int reads() {
    wf::MutexLock lock(mu_);
    return reads_;
  }

  Status Read(bool) override {
    wf::MutexLock lock(mu_);
    ++reads_;
    while (closed_) opened_.Wait(mu_);
    if (!fail_.empty()) return Error(fail_);
    return OkStatus();
  }
  uint32_t OwnerOf(const http::internal::ConnectionEnds& ends) const override {
    wf::MutexLock lock(mu_);
    auto it = rows_.find(ends.client_port);
    if (it == rows_.end() || reads_ < it->second.second) return 0;
    return it->second.first;
  }
  Result<http::PeerOwner> TokenOf(uint32_t pid) override {
    wf::MutexLock lock(mu_);
    ++token_reads_[pid];
    auto it = tokens_.find(pid);
    if (it == tokens_.end()) return Error("peer user: OpenProcess " + std::to_string(pid) + ": gone");
    return it->second;
  }
  int token_reads(uint32_t pid) {
    wf::MutexLock lock(mu_);
    return token_reads_[pid];
  }

 private:
  mutable wf::Mutex mu_;
  wf::CondVar opened_;
  std::map<uint16_t, std::pair<uint32_t, int>> rows_ WF_GUARDED_BY(mu_);
  std::map<uint32_t, Result<http::PeerOwner>> tokens_ WF_GUARDED_BY(mu_);
  std::map<uint32_t, int> token_reads_ WF_GUARDED_BY(mu_);
  std::string fail_ WF_GUARDED_BY(mu_);
  bool closed_ WF_GUARDED_BY(mu_) = false;
  int reads_ WF_GUARDED_BY(mu_) = 0;
};

}  // namespace wf::testing
