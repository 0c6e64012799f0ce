// Finding who holds the other end of accepted connections, off the I/O
// threads (the Windows caller check; Linux asks its kernel at accept, which
// costs less than a hand-off).
//
// One thread of its own reads the connection table once for all lookups
// that are due and settles each from that one read, so a burst of
// connections costs one read, not one each (under Wine a read walks every
// Wine process's descriptors: 140 ms, seconds on a busy machine). An end
// that shows no owner yet is due again kOwnerLookPause later (a deadline of
// the thread's wait, which goes on serving others meanwhile), up to
// kOwnerLooks reads (http/caller_rule.h). At most `max_waiting` lookups wait;
// past that a connection is refused at once. A lookup whose connection
// closed is cancelled and costs nothing more.
//
// The backend, PeerTable, only talks to the system (Windows:
// http/peer_cred_windows.cc); tests give it a fake
// (tests/fakes/fake_http_peer_table.h).
//
// Thread-safe. `done` callbacks run on the lookup thread, outside the lock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/mutex.h"
#include "http/peer_cred.h"

namespace wf::http::internal {

// A TCP connection's two ends as the connection table writes them: address
// bytes (the first 4 for IPv4; a v4-mapped IPv6 address is IPv4) and ports
// in network byte order. `client` is the caller's end.
struct ConnectionEnds {
  bool v6 = false;
  std::array<unsigned char, 16> client{};
  std::array<unsigned char, 16> server{};
  uint16_t client_port = 0;
  uint16_t server_port = 0;
  std::string client_text;  // "127.0.0.1:50000", "[::1]:50000", for refusals
};

// The system's connection table with owning processes, and processes'
// tokens. Called from one thread at a time (the lookup thread).
class PeerTable {
 public:
  virtual ~PeerTable() = default;
  // Reads the IPv4 (or IPv6) table now; OwnerOf then looks in this read.
  virtual Status Read(bool v6) = 0;
  // The process holding `ends.client` connected to `ends.server` in the last
  // read of its family's table; 0 when no row shows one.
  virtual uint32_t OwnerOf(const ConnectionEnds& ends) const = 0;
  // The user and restrictions of process `pid`'s token (PeerOwner with `pid`
  // set), or why they could not be read.
  virtual Result<PeerOwner> TokenOf(uint32_t pid) = 0;
};

// The Windows backend (http/peer_cred_windows.cc): the system's tables and
// tokens, and the two ends of an accepted socket (native handle).
std::unique_ptr<PeerTable> NewSystemPeerTable();
Result<ConnectionEnds> ConnectionEndsOf(uintptr_t socket);

class OwnerLookups {
 public:
  // Called once with the verdict: "" to serve, otherwise the refusal for the
  // 403's log line (CallerRefusal's, or why no owner could be found).
  using Done = std::function<void(std::string refusal)>;

  // Starts the thread. `service_user` as http/peer_cred.h names users.
  OwnerLookups(std::unique_ptr<PeerTable> table, std::string service_user, size_t max_waiting);
  ~OwnerLookups();  // Stop
  OwnerLookups(const OwnerLookups&) = delete;
  OwnerLookups& operator=(const OwnerLookups&) = delete;

  // Queues a lookup of `ends`' owner; its ticket (never 0), for Cancel. An
  // error (and `done` dropped) when max_waiting lookups already wait:
  // "peer user: 4096 owner lookups already waiting", the caller's refusal.
  Result<uint64_t> Submit(ConnectionEnds ends, Done done);
  // The connection went away: its `done` is dropped unless it already runs.
  void Cancel(uint64_t ticket);
  // Drops every waiting lookup (their `done` is not called) and joins the
  // thread; later Submits are refused. Idempotent.
  void Stop();

 private:
  struct Waiting {
    ConnectionEnds ends;
    Done done;
    int looks = 0;                               // table reads done for it
    std::chrono::steady_clock::time_point due;   // of its next read
    std::string verdict;                         // once settled
  };
  void Run();
  // One round: reads the tables the due lookups need, takes out of `due`
  // those it settles (their verdict set) and sets when the rest are due
  // again. Called with mu_ released.
  std::map<uint64_t, Waiting> Round(std::map<uint64_t, Waiting>& due);

  // Immutable after construction.
  const std::unique_ptr<PeerTable> table_;  // only on the lookup thread
  const std::string service_user_;
  const size_t max_waiting_;

  wf::Mutex mu_;
  wf::CondVar wake_;  // a lookup came, or Stop
  // Guarded by mu_. Lookups not being read right now, by ticket (in the
  // order they came).
  std::map<uint64_t, Waiting> waiting_ WF_GUARDED_BY(mu_);
  size_t in_round_ WF_GUARDED_BY(mu_) = 0;  // taken out for the current round
  // Tickets of the current round cancelled while it read.
  std::vector<uint64_t> cancelled_ WF_GUARDED_BY(mu_);
  uint64_t next_ticket_ WF_GUARDED_BY(mu_) = 1;
  bool stopping_ WF_GUARDED_BY(mu_) = false;

  std::thread thread_;  // owned by the thread that made the object (Stop joins)
};

}  // namespace wf::http::internal
