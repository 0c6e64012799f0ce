// The WebSocket hub: subscribers per process ID, and the broadcast of each
// process event to them as one JSON text message.
//
// A subscription names a process ID, not a child: it may start before any
// child of that name runs and outlives it. Nothing is sent on connect and
// nothing is replayed.
//
// Sending only queues (http::WebSocket::SendText); the transport reports
// the message bytes the network took, partly written messages included
// (SetOnWritten), and the hub counts each subscriber's unsent bytes from
// that. Flow control: a broadcast waits (on
// the child's delivery thread, on a condition signalled by those reports)
// while every subscriber of the ID has more than `high_water` unsent, so a
// child runs at the pace of its fastest reader and a reader that keeps
// reading, however slowly, is never dropped because the child outpaces it.
// A subscriber whose send fails (closed, or its queue over the transport's
// limit) is logged, removed and closed, so one slow reader never holds up the
// others; when no subscriber of the ID makes progress (no report at all,
// not even one that its reader read what the network held) for `stall`,
// all of them are treated so. Across the whole service at most `total_queued`
// bytes wait unsent: past it the subscriber with the most unsent bytes (the
// slowest) is dropped, until the total is back under the bound.
//
// Thread-safe. mu_ is held shared while a subscriber list is copied and
// exclusively while one is added or removed, never while sending or logging.
// The byte counts are guarded by Accounting::mu (taken after mu_, never
// while calling out). The Hub must outlive every handler made by
// CreateEventHandler; the transport's reports may come later and are then
// ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/mutex.h"
#include "http/route.h"
#include "process/manager.h"

namespace wf::process {

// The message text for an event; keys in the order type, processId, data,
// exitCode, error, timestamp; invalid UTF-8 bytes become U+FFFD.
//   {"type":"data","processId":"p","data":"a","exitCode":null,"error":"",
//    "timestamp":"2025-01-27T06:19:03.5+08:00"}
std::string EncodeMessage(const ProcessEvent& event);

struct HubLimits {
  int64_t high_water = 1 << 20;      // per subscriber, see flow control above
  int64_t total_queued = 64 << 20;   // unsent bytes across the service
  // The sender sees a slow reader's progress only as often as the kernel
  // tells: a TCP reader with a 64 KiB receive buffer reopens its window
  // about every 64-100 KiB it reads (0.5-0.85 s at 128 KiB/s), so the
  // window leaves room above that.
  std::chrono::milliseconds stall{2000};
};

class Hub {
 public:
  explicit Hub(HubLimits limits = {});
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Appends a subscriber for `process_id`.
  void AddConnection(const std::string& process_id, std::shared_ptr<http::WebSocket> ws);
  // Removes the first subscription of exactly `ws` for `process_id`, keeping
  // the others in order; the ID's entry goes when its list is empty. Removing
  // an unknown subscriber changes nothing.
  void RemoveConnection(const std::string& process_id, const http::WebSocket* ws);
  // Sends the event to every subscriber of its process ID, in subscription
  // order.
  void BroadcastToProcess(const ProcessEvent& event);
  // A handler that broadcasts every event it receives.
  ProcessEventHandler CreateEventHandler();

  // The end of a subscriber's read side: logs "WebSocket error: <error>" for
  // a close code other than 1001 (going away) and 1006 (dropped).
  static void HandleClose(int close_code, const std::string& error);

  // Subscribers of `process_id` (0 when it has no entry).
  size_t SubscriberCount(const std::string& process_id) const;
  // Number of process IDs that have subscribers.
  size_t ProcessCount() const;
  // Bytes sent to subscribers and not yet written by the transport.
  int64_t QueuedBytes() const;

 private:
  struct Accounting;  // the byte counts and the condition waited on
  struct Connection;  // one subscriber and its unsent bytes
  using List = std::vector<std::shared_ptr<Connection>>;

  // False when no subscriber of `subscribers` made progress for the stall
  // limit while all were over the high-water mark.
  bool WaitForAnyRoom(const List& subscribers);
  // Drops the slowest subscribers while the service-wide total is over its
  // bound.
  void EnforceTotal();
  void Drop(const std::string& process_id, Connection& connection, const char* reason);

  const HubLimits limits_;
  const std::shared_ptr<Accounting> accounting_;

  mutable wf::SharedMutex mu_;
  // Guarded by mu_. Lists are replaced, never changed in place, so a
  // broadcast copies one pointer.
  std::unordered_map<std::string, std::shared_ptr<const List>> connections_ WF_GUARDED_BY(mu_);
};

}  // namespace wf::process
