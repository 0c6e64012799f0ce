#include "process/hub.h"

#include <chrono>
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
// dropped, so a child is never held up for long.
constexpr size_t kHighWater = 1 << 20;
constexpr size_t kLowWater = kHighWater / 2;
constexpr std::chrono::seconds kStallLimit{5};
constexpr std::chrono::microseconds kPollInterval{500};

using Subscribers = std::vector<std::shared_ptr<http::WebSocket>>;

// False when no subscriber made progress for kStallLimit.
bool WaitForAnyRoom(const Subscribers& subscribers) {
  std::vector<size_t> queued;
  queued.reserve(subscribers.size());
  for (const auto& ws : subscribers) {
    const size_t q = ws->QueuedBytes();
    if (q <= kHighWater) return true;
    queued.push_back(q);
  }
  auto last_progress = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(kPollInterval);
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < subscribers.size(); ++i) {
      const size_t q = subscribers[i]->QueuedBytes();
      if (q <= kLowWater) return true;
      if (q < queued[i]) {
        queued[i] = q;
        last_progress = now;
      }
    }
    if (now - last_progress >= kStallLimit) return false;
  }
}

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

std::string EncodeMessage(const ProcessEvent& event) {
  const bool exit = event.Type == kEventExit;
  json::Writer w;
  w.BeginObject();
  w.Key("type").String(event.Type);
  w.Key("processId").String(event.ProcessID);
  w.Key("data").String(exit ? std::string_view() : std::string_view(event.Data));
  w.Key("exitCode");
  if (exit) {
    w.Int(event.ExitCode);
  } else {
    w.Null();
  }
  w.Key("error").String(exit && event.Error.has_value() ? event.Error->text() : "");
  w.Key("timestamp").String(TimestampText(event.Timestamp));
  w.EndObject();
  return w.Take();
}

void Hub::AddConnection(const std::string& process_id, std::shared_ptr<http::WebSocket> ws) {
  std::unique_lock lock(mu_);
  std::shared_ptr<const List>& slot = connections_[process_id];
  auto next = slot ? std::make_shared<List>(*slot) : std::make_shared<List>();
  next->push_back(std::move(ws));
  slot = std::move(next);
}

void Hub::RemoveConnection(const std::string& process_id, const http::WebSocket* ws) {
  std::unique_lock lock(mu_);
  auto it = connections_.find(process_id);
  if (it == connections_.end()) return;
  const List& list = *it->second;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].get() != ws) continue;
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
  const std::string text = EncodeMessage(event);
  const bool stalled = !WaitForAnyRoom(*subscribers);
  for (const std::shared_ptr<http::WebSocket>& ws : *subscribers) {
    if (!stalled && ws->SendText(text)) continue;
    core::Log("Failed to send message to WebSocket: {}",
              stalled ? "subscriber stopped reading" : "connection closed or its send queue is full");
    RemoveConnection(event.ProcessID, ws.get());
    ws->Close();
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
