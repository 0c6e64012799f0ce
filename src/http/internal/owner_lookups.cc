/*
 * Finds the process behind each submitted connection on one background thread, working in rounds.
 * Submit queues an entry under mu_ with a fresh ticket and wakes the thread. Run takes every entry
 * that is due and releases mu_ while Round reads the peer tables and tokens. It then puts back the
 * entries to look at again and calls the settled entries' done outside the lock. The counters
 * in_round_ and cancelled_ let Submit's cap and Cancel account for entries that are out of
 * waiting_ during a round.
 */
#include "http/internal/owner_lookups.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "http/caller_rule.h"

namespace wf::http::internal {

using SteadyClock = std::chrono::steady_clock;

OwnerLookups::OwnerLookups(std::unique_ptr<PeerTable> table, std::string service_user,
                           size_t max_waiting)
    : table_(std::move(table)), service_user_(std::move(service_user)), max_waiting_(max_waiting) {
  thread_ = std::thread([this] { Run(); });
}

OwnerLookups::~OwnerLookups() { Stop(); }

Result<uint64_t> OwnerLookups::Submit(ConnectionEnds ends, Done done) {
  wf::MutexLock lock(mu_);
  if (stopping_) return Error("peer user: the server is stopping");
  // Entries taken into the current round still count, so the cap holds while mu_ is released for
  // Round.
  if (waiting_.size() + in_round_ >= max_waiting_) {
    return Error("peer user: " + std::to_string(max_waiting_) + " owner lookups already waiting");
  }
  const uint64_t ticket = next_ticket_++;
  waiting_.emplace(ticket, Waiting{std::move(ends), std::move(done), 0, SteadyClock::now()});
  wake_.NotifyOne();
  return ticket;
}

void OwnerLookups::Cancel(uint64_t ticket) {
  std::map<uint64_t, Waiting>::node_type gone;  // its `done` holds the connection: dropped unlocked
  wf::MutexLock lock(mu_);
  auto it = waiting_.find(ticket);
  if (it != waiting_.end()) {
    gone = waiting_.extract(it);
  } else if (in_round_ > 0) {
    cancelled_.push_back(ticket);
  }
  lock.Unlock();
}

void OwnerLookups::Stop() {
  std::map<uint64_t, Waiting> dropped;
  {
    wf::MutexLock lock(mu_);
    stopping_ = true;
    // The entries are moved out under the lock and destroyed when Stop returns, after the thread
    // is joined and outside mu_.
    dropped.swap(waiting_);
    wake_.NotifyAll();
  }
  if (thread_.joinable()) thread_.join();
}

void OwnerLookups::Run() {
  wf::MutexLock lock(mu_);
  while (!stopping_) {
    if (waiting_.empty()) {
      wake_.Wait(mu_);
      continue;
    }
    // Everything due now goes into one round; the rest waits for its time.
    const SteadyClock::time_point now = SteadyClock::now();
    SteadyClock::time_point next = SteadyClock::time_point::max();
    std::map<uint64_t, Waiting> due;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second.due <= now) {
        due.insert(waiting_.extract(it++));
      } else {
        next = std::min(next, it->second.due);
        ++it;
      }
    }
    // When nothing is due, the thread sleeps until the earliest due time among the entries left.
    if (due.empty()) {
      wake_.WaitUntil(mu_, next);
      continue;
    }
    // This is set before unlocking, so that Submit's cap and Cancel see these entries while they
    // are out of waiting_.
    in_round_ = due.size();
    lock.Unlock();
    std::map<uint64_t, Waiting> settled = Round(due);
    lock.Lock();
    // What is left looks again later, and what is settled is told, unless
    // its connection went meanwhile.
    in_round_ = 0;
    std::vector<std::map<uint64_t, Waiting>::node_type> gone;
    for (uint64_t ticket : cancelled_) {
      if (auto it = due.find(ticket); it != due.end()) gone.push_back(due.extract(it));
      if (auto it = settled.find(ticket); it != settled.end()) gone.push_back(settled.extract(it));
    }
    cancelled_.clear();
    // After Round, due holds only the entries to look at again, each with its new due time. While
    // stopping, they are dropped instead.
    if (!stopping_) waiting_.merge(due);
    lock.Unlock();
    // Callbacks run unlocked. The cancelled entries in gone are destroyed after them, also
    // unlocked.
    for (auto& [ticket, w] : settled) w.done(std::move(w.verdict));
    gone.clear();
    settled.clear();
    due.clear();
    lock.Lock();
  }
}

std::map<uint64_t, OwnerLookups::Waiting> OwnerLookups::Round(std::map<uint64_t, Waiting>& due) {
  // One read of each table the round needs.
  bool need[2] = {false, false};
  // Each entry's address family picks table 0 for IPv4 or table 1 for IPv6. A family that no entry
  // uses is not read.
  for (const auto& [ticket, w] : due) need[w.ends.v6 ? 1 : 0] = true;
  Status read[2] = {OkStatus(), OkStatus()};
  for (int v6 = 0; v6 < 2; ++v6) {
    if (need[v6]) read[v6] = table_->Read(v6 == 1);
  }
  // A process with many connections has its token read once a round.
  std::map<uint32_t, Result<PeerOwner>> tokens;
  std::map<uint64_t, Waiting> settled;
  const SteadyClock::time_point again = SteadyClock::now() + kOwnerLookPause;
  for (auto it = due.begin(); it != due.end();) {
    Waiting& w = it->second;
    ++w.looks;
    std::string verdict;
    const Status& table = read[w.ends.v6 ? 1 : 0];
    // A failed table read becomes the verdict of every entry of that family in this round.
    if (!table.ok()) {
      verdict = table.error().text();
    } else {
      const uint32_t pid = table_->OwnerOf(w.ends);
      // AfterLook decides from the owner pid and how many looks this entry has had. Looking again
      // keeps the entry in due, with its due time set to now plus kOwnerLookPause.
      switch (AfterLook(pid, w.looks)) {
        case LookStep::kLookAgain:
          w.due = again;
          ++it;
          continue;
        case LookStep::kNoOwner:
          verdict = "peer user: no process of this machine holds " + w.ends.client_text;
          break;
        case LookStep::kFound: {
          auto token = tokens.find(pid);
          if (token == tokens.end()) token = tokens.emplace(pid, table_->TokenOf(pid)).first;
          if (token->second.ok()) {
            PeerOwner owner = *token->second;
            owner.pid = pid;
            verdict = CallerRefusal(owner, service_user_);
          } else {
            verdict = token->second.error().text();
          }
          break;
        }
      }
    }
    w.verdict = std::move(verdict);
    // Settled entries move from due into the returned map, which is how Run tells the settled
    // entries from those to look at again.
    settled.insert(due.extract(it++));
  }
  return settled;
}

}  // namespace wf::http::internal
