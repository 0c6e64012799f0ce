#include "process/hub.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/timefmt.h"
#include "json/json.h"

namespace wf::process {
namespace {

constexpr int kCloseGoingAway = 1001;
constexpr int kCloseAbnormal = 1006;

// Flow control. A broadcast waits while every subscriber holds more than
// kHighWater unsent bytes, until one is back under kLowWater: the child then
// runs at the pace of its fastest subscriber, and a fast reader is never lost
// because the child writes faster than the network. Slower subscribers fall
// behind and are dropped at the transport's queue limit. When no subscriber
// makes any progress for kStallLimit, they have all stopped reading and are
// dropped, so a child is held up at most that long by readers that froze.
constexpr int64_t kHighWater = 1 << 20;
constexpr int64_t kLowWater = kHighWater / 2;
constexpr std::chrono::seconds kStallLimit{1};
constexpr std::chrono::microseconds kPollInterval{100};

// The lines of one read share a timestamp; format each distinct one once.
const std::string& TimestampText(core::SystemTime t) {
  thread_local core::SystemTime last{};
  thread_local std::string text = core::FormatRfc3339(last);
  if (t != last) {
    last = t;
    text = core::FormatRfc3339(t);
  }
  return text;
}

}  // namespace

struct Hub::Connection {
  explicit Connection(std::shared_ptr<http::WebSocket> w) : ws(std::move(w)) {}

  // Bytes that may still be sent before the transport's queue must be looked
  // at: the queue only grows by what is sent here, so looking at it (which
  // takes the transport's lock) is needed about once per kHighWater sent.
  bool HasRoom() const { return budget.load(std::memory_order_relaxed) > 0; }
  // Looks at the queue; returns the unsent bytes.
  int64_t Refresh() {
    const auto queued = static_cast<int64_t>(ws->QueuedBytes());
    budget.store(kHighWater - queued, std::memory_order_relaxed);
    return queued;
  }
  void Sent(size_t bytes) {
    budget.fetch_sub(static_cast<int64_t>(bytes), std::memory_order_relaxed);
  }

  const std::shared_ptr<http::WebSocket> ws;
  std::atomic<int64_t> budget{kHighWater};
};

namespace {

// False when no subscriber made progress for kStallLimit.
template <typename List>
bool WaitForAnyRoom(const List& subscribers) {
  for (const auto& c : subscribers) {
    if (c->HasRoom()) return true;
  }
  std::vector<int64_t> queued;
  queued.reserve(subscribers.size());
  for (const auto& c : subscribers) {
    const int64_t q = c->Refresh();
    if (q <= kHighWater) return true;
    queued.push_back(q);
  }
  auto last_progress = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(kPollInterval);
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < subscribers.size(); ++i) {
      const int64_t q = subscribers[i]->Refresh();
      if (q <= kLowWater) return true;
      if (q < queued[i]) {
        queued[i] = q;
        last_progress = now;
      }
    }
    if (now - last_progress >= kStallLimit) return false;
  }
}

}  // namespace

std::string EncodeMessage(const ProcessEvent& event) {
  const bool exit = event.Type == kEventExit;
  const std::string_view data = exit ? std::string_view() : std::string_view(event.Data);
  const std::string_view error =
      exit && event.Error.has_value() ? std::string_view(event.Error->text()) : std::string_view();
  const std::string& timestamp = TimestampText(event.Timestamp);
  // Written by hand rather than with json::Writer: one allocation per message.
  std::string out;
  out.reserve(96 + event.Type.size() + event.ProcessID.size() + data.size() + error.size() +
              timestamp.size());
  out.append("{\"type\":");
  json::AppendString(out, event.Type);
  out.append(",\"processId\":");
  json::AppendString(out, event.ProcessID);
  out.append(",\"data\":");
  json::AppendString(out, data);
  out.append(",\"exitCode\":");
  out.append(exit ? std::to_string(event.ExitCode) : "null");
  out.append(",\"error\":");
  json::AppendString(out, error);
  out.append(",\"timestamp\":");
  json::AppendString(out, timestamp);
  out.push_back('}');
  return out;
}

void Hub::AddConnection(const std::string& process_id, std::shared_ptr<http::WebSocket> ws) {
  auto connection = std::make_shared<Connection>(std::move(ws));
  std::unique_lock lock(mu_);
  std::shared_ptr<const List>& slot = connections_[process_id];
  auto next = slot ? std::make_shared<List>(*slot) : std::make_shared<List>();
  next->push_back(std::move(connection));
  slot = std::move(next);
}

void Hub::RemoveConnection(const std::string& process_id, const http::WebSocket* ws) {
  std::unique_lock lock(mu_);
  auto it = connections_.find(process_id);
  if (it == connections_.end()) return;
  const List& list = *it->second;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->ws.get() != ws) continue;
    if (list.size() == 1) {
      connections_.erase(it);
      return;
    }
    auto next = std::make_shared<List>(list);
    next->erase(next->begin() + static_cast<std::ptrdiff_t>(i));
    it->second = std::move(next);
    return;
  }
}

void Hub::BroadcastToProcess(const ProcessEvent& event) {
  std::shared_ptr<const List> subscribers;
  {
    std::shared_lock lock(mu_);
    auto it = connections_.find(event.ProcessID);
    if (it != connections_.end()) subscribers = it->second;
  }
  if (subscribers == nullptr) return;
  std::string text = EncodeMessage(event);
  const size_t size = text.size();
  const bool stalled = !WaitForAnyRoom(*subscribers);
  for (size_t i = 0; i < subscribers->size(); ++i) {
    const std::shared_ptr<Connection>& c = (*subscribers)[i];
    // The last subscriber takes the text itself; the others get copies.
    if (!stalled &&
        c->ws->SendText(i + 1 == subscribers->size() ? std::move(text) : std::string(text))) {
      c->Sent(size);
      continue;
    }
    core::Log(
        "Failed to send message to WebSocket: {}",
        stalled ? "subscriber stopped reading" : "connection closed or its send queue is full");
    RemoveConnection(event.ProcessID, c->ws.get());
    c->ws->Close();
  }
}

ProcessEventHandler Hub::CreateEventHandler() {
  return ProcessEventHandler([this](const ProcessEvent& event) { BroadcastToProcess(event); });
}

void Hub::HandleClose(int close_code, const std::string& error) {
  if (close_code == kCloseGoingAway || close_code == kCloseAbnormal) return;
  core::Log("WebSocket error: {}", error);
}

size_t Hub::SubscriberCount(const std::string& process_id) const {
  std::shared_lock lock(mu_);
  auto it = connections_.find(process_id);
  return it == connections_.end() ? 0 : it->second->size();
}

size_t Hub::ProcessCount() const {
  std::shared_lock lock(mu_);
  return connections_.size();
}

}  // namespace wf::process
