// The WebSocket hub: subscribers per process ID, and the broadcast of each
// process event to them as one JSON text message.
//
// A subscription names a process ID, not a child: it may start before any
// child of that name runs and outlives it. Nothing is sent on connect and
// nothing is replayed.
//
// Sending only queues (http::WebSocket::SendText). Flow control: a broadcast
// waits (on the child's delivery thread) while every subscriber of the ID has
// more than 1 MiB unsent, so a child runs at the pace of its fastest reader
// and a fast reader is never dropped because the child outpaces the network.
// A subscriber whose send fails (closed, or its queue over the transport's
// limit) is logged, removed and closed, so one slow reader never holds up the
// others nor grows memory without bound; when no subscriber makes progress
// for 1 second, all of them are treated so.
//
// Thread-safe. mu_ is held shared while a subscriber list is copied and
// exclusively while one is added or removed, never while sending or logging.
// The Hub must outlive every handler made by CreateEventHandler.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/route.h"
#include "process/manager.h"

namespace wf::process {

// The message text for an event; keys in the order type, processId, data,
// exitCode, error, timestamp; invalid UTF-8 bytes become U+FFFD.
//   {"type":"data","processId":"p","data":"a","exitCode":null,"error":"",
//    "timestamp":"2025-01-27T06:19:03.5+08:00"}
std::string EncodeMessage(const ProcessEvent& event);

class Hub {
 public:
  Hub() = default;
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

 private:
  struct Connection;  // one subscriber and its flow-control estimate
  using List = std::vector<std::shared_ptr<Connection>>;

  mutable std::shared_mutex mu_;
  // Guarded by mu_. Lists are replaced, never changed in place, so a
  // broadcast copies one pointer.
  std::unordered_map<std::string, std::shared_ptr<const List>> connections_;
};

}  // namespace wf::process
