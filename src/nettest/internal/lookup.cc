/*
 * Resolves host names on the event loop with one shared Entry per name. The first Resolve for a
 * name starts an asynchronous lookup and a timeout timer. Later calls either join that entry's
 * waiters or, once it is done, get the stored answer posted to them. Whichever of the resolver and
 * the timer finishes first calls Complete, which marks the entry done so the other handler returns
 * early. Answers stay cached in entries_ for the object's lifetime, and Cancel only stops entries
 * still running.
 */
#include "nettest/internal/lookup.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "nettest/internal/error_text.h"

namespace wf::nettest::internal {

// The error_code overload reports a bad literal through `ec` instead of throwing, so `out` is
// written only on success.
bool ParseLiteral(const std::string& host, asio::ip::address* out) {
  boost::system::error_code ec;
  asio::ip::address a = asio::ip::make_address(host, ec);
  if (ec) return false;
  *out = a;
  return true;
}

std::string LookupErrorText(const boost::system::error_code& ec) {
  if (ec == asio::error::host_not_found || ec == asio::error::no_data) return "no such host";
  if (ec == asio::error::host_not_found_try_again) return "temporary failure in name resolution";
  // Any other resolver error keeps the system's message, with only its first letter changed by
  // LowerFirst.
  return LowerFirst(ec.message());
}

void Lookups::Resolve(const std::string& host, Callback done) {
  auto it = entries_.find(host);
  if (it != entries_.end()) {
    const std::shared_ptr<Entry>& entry = it->second;
    if (entry->done) {
      // Posted rather than called, so even a cached answer never reaches `done` inline.
      asio::post(io_, [entry, done = std::move(done)] { done(entry->answer); });
    } else {
      entry->waiters.push_back(std::move(done));
    }
    return;
  }
  // Both handlers capture this shared_ptr, which keeps the resolver and timer alive until their
  // handlers run.
  auto entry = std::make_shared<Entry>(io_);
  entries_.emplace(host, entry);
  entry->waiters.push_back(std::move(done));
  entry->timer.expires_after(timeout_);
  entry->timer.async_wait([this, entry](const boost::system::error_code& ec) {
    // `ec` is set when the timer is cancelled, by a finished lookup or by Cancel.
    if (ec || entry->done) return;
    entry->resolver.cancel();
    Complete(entry, LookupAnswer{{}, "i/o timeout"});
  });
  // No AI_ADDRCONFIG: on a host whose only interface is loopback it would
  // hide the loopback addresses of "localhost".
  entry->resolver.async_resolve(
      host, "0", asio::ip::tcp::resolver::numeric_service,
      [this, entry](const boost::system::error_code& ec,
                    const asio::ip::tcp::resolver::results_type& results) {
        // `done` means the timeout already answered or Cancel ran; operation_aborted comes from
        // the cancel of a timed-out lookup.
        if (entry->done || ec == asio::error::operation_aborted) return;
        LookupAnswer answer;
        if (ec) {
          answer.error = LookupErrorText(ec);
        } else {
          for (const auto& r : results) answer.addresses.push_back(r.endpoint().address());
          // A lookup that succeeds with no results still fails, with the same text as
          // host_not_found.
          if (answer.addresses.empty()) answer.error = "no such host";
        }
        entry->timer.cancel();
        Complete(entry, std::move(answer));
      });
}

void Lookups::Complete(const std::shared_ptr<Entry>& entry, LookupAnswer answer) {
  entry->done = true;
  entry->answer = std::move(answer);
  // Waiters are moved to a local first, so a callback that calls Resolve for the same host cannot
  // grow the vector being walked; it finds `done` set and posts instead.
  std::vector<Callback> waiters = std::move(entry->waiters);
  for (Callback& w : waiters) w(entry->answer);
}

void Lookups::Cancel() {
  for (auto& [host, entry] : entries_) {
    // A finished entry keeps its answer, so later Resolve calls for it still get that answer.
    if (entry->done) continue;
    entry->done = true;
    entry->waiters.clear();
    entry->resolver.cancel();
    entry->timer.cancel();
  }
}

}  // namespace wf::nettest::internal
