/*
 * Holds weak references to one I/O thread's sessions under mu_; Live returns the survivors and
 * prunes the rest.
 */
#include "http/internal/session_registry.h"

namespace wf::http::internal {

void SessionRegistry::Add(std::weak_ptr<SessionBase> session) {
  wf::MutexLock lock(mu_);
  sessions_.push_back(std::move(session));
}

std::vector<std::shared_ptr<SessionBase>> SessionRegistry::Live() {
  std::vector<std::shared_ptr<SessionBase>> out;
  wf::MutexLock lock(mu_);
  out.reserve(sessions_.size());
  for (size_t i = 0; i < sessions_.size();) {
    if (auto s = sessions_[i].lock()) {
      out.push_back(std::move(s));
      ++i;
    } else {
      // Swap-remove reorders entries; i is not advanced, so the moved-in entry is checked next.
      sessions_[i] = std::move(sessions_.back());
      sessions_.pop_back();
    }
  }
  return out;
}

}  // namespace wf::http::internal
