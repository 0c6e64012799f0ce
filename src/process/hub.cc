#include "process/hub.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/log.h"
#include "core/timefmt.h"
#include "json/json.h"

namespace wf::process {
namespace {

constexpr int kCloseGoingAway = 1001;
constexpr int kCloseAbnormal = 1006;

// A broadcast that waited resumes once one subscriber is back under half the
// high-water mark, so waits come in sizeable steps.
constexpr int64_t kLowWaterDivisor = 2;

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

struct Hub::Accounting {
  wf::Mutex mu;
  wf::CondVar progress;  // a subscriber made progress
  int64_t total WF_GUARDED_BY(mu) = 0;
  int waiting WF_GUARDED_BY(mu) = 0;  // broadcasts waiting on `progress`
};

struct Hub::Connection {
  Connection(std::string id, std::shared_ptr<http::WebSocket> w,
             std::shared_ptr<Accounting> a)
      : process_id(std::move(id)), ws(std::move(w)), accounting(std::move(a)) {}

  // Counts bytes handed to the transport. Caller holds accounting->mu.
  void Charge(int64_t bytes) {
    accounting->mu.AssertHeld();
    if (retired) return;
    queued += bytes;
    accounting->total += bytes;
  }
  // The transport made progress: the network took `bytes` of the messages
  // (0: the reader read what the network already held); they leave the
  // counts.
  void Written(int64_t bytes) {
    {
      wf::MutexLock lock(accounting->mu);
      if (retired) return;
      ++progress;
      const int64_t done = std::min(bytes, queued);
      queued -= done;
      accounting->total -= done;
      if (accounting->waiting == 0) return;
    }
    accounting->progress.NotifyAll();
  }
  // The subscriber is gone: what it still had queued no longer counts.
  // Caller holds accounting->mu. False when it was already retired.
  bool Retire() {
    accounting->mu.AssertHeld();
    if (retired) return false;
    retired = true;
    accounting->total -= queued;
    queued = 0;
    return true;
  }

  const std::string process_id;
  const std::shared_ptr<http::WebSocket> ws;
  const std::shared_ptr<Accounting> accounting;
  // Guarded by accounting->mu: the one hub-wide Accounting, which the Hub
  // locks as accounting_->mu; the lock analysis cannot see that the two are
  // the same mutex, so these carry no annotation.
  int64_t queued = 0;
  uint64_t progress = 0;  // reports received
  bool retired = false;
};

Hub::Hub(HubLimits limits) : limits_(limits), accounting_(std::make_shared<Accounting>()) {}

bool Hub::WaitForAnyRoom(const List& subscribers) {
  const int64_t low_water = limits_.high_water / kLowWaterDivisor;
  wf::MutexLock lock(accounting_->mu);
  auto any_at_most = [&](int64_t mark) {
    for (const auto& c : subscribers) {
      if (c->queued <= mark) return true;
    }
    return false;
  };
  if (any_at_most(limits_.high_water)) return true;
  std::vector<uint64_t> seen;
  seen.reserve(subscribers.size());
  for (const auto& c : subscribers) seen.push_back(c->progress);
  auto last_progress = std::chrono::steady_clock::now();
  for (;;) {
    if (any_at_most(low_water)) return true;
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < subscribers.size(); ++i) {
      if (subscribers[i]->progress != seen[i]) {
        seen[i] = subscribers[i]->progress;
        last_progress = now;
      }
    }
    if (now - last_progress >= limits_.stall) return false;
    ++accounting_->waiting;
    accounting_->progress.WaitUntil(accounting_->mu, last_progress + limits_.stall);
    --accounting_->waiting;
  }
}

void Hub::Drop(const std::string& process_id, Connection& connection, const char* reason) {
  {
    wf::MutexLock lock(accounting_->mu);
    if (!connection.Retire()) return;  // dropped by another broadcast already
  }
  core::Log("Failed to send message to WebSocket: {}", reason);
  RemoveConnection(process_id, connection.ws.get());
  connection.ws->Close();
}

void Hub::EnforceTotal() {
  for (;;) {
    std::shared_ptr<Connection> slowest;
    {
      wf::ReaderLock lock(mu_);
      wf::MutexLock count_lock(accounting_->mu);
      if (accounting_->total <= limits_.total_queued) return;
      for (const auto& [id, list] : connections_) {
        for (const auto& c : *list) {
          if (slowest == nullptr || c->queued > slowest->queued) slowest = c;
        }
      }
    }
    if (slowest == nullptr) return;
    Drop(slowest->process_id, *slowest,
         "subscriber is the furthest behind while the service's unsent messages are over "
         "their limit");
  }
}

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
  auto connection = std::make_shared<Connection>(process_id, std::move(ws), accounting_);
  // Set before the subscriber is visible to broadcasts, so every message
  // sent to it is reported. The report may outlive the hub: it holds only
  // the connection's counts.
  connection->ws->SetOnWritten([weak = std::weak_ptr<Connection>(connection)](size_t bytes) {
    if (auto c = weak.lock()) c->Written(static_cast<int64_t>(bytes));
  });
  wf::WriterLock lock(mu_);
  std::shared_ptr<const List>& slot = connections_[process_id];
  auto next = slot ? std::make_shared<List>(*slot) : std::make_shared<List>();
  next->push_back(std::move(connection));
  slot = std::move(next);
}

void Hub::RemoveConnection(const std::string& process_id, const http::WebSocket* ws) {
  wf::WriterLock lock(mu_);
  auto it = connections_.find(process_id);
  if (it == connections_.end()) return;
  const List& list = *it->second;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->ws.get() != ws) continue;
    {
      wf::MutexLock count_lock(accounting_->mu);
      list[i]->Retire();
    }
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
    wf::ReaderLock lock(mu_);
    auto it = connections_.find(event.ProcessID);
    if (it != connections_.end()) subscribers = it->second;
  }
  if (subscribers == nullptr) return;
  std::string text = EncodeMessage(event);
  const auto size = static_cast<int64_t>(text.size());
  const bool stalled = !WaitForAnyRoom(*subscribers);
  for (size_t i = 0; i < subscribers->size(); ++i) {
    Connection& c = *(*subscribers)[i];
    if (stalled) {
      Drop(event.ProcessID, c, "subscriber stopped reading");
      continue;
    }
    {
      // Counted before the transport can report it written.
      wf::MutexLock lock(accounting_->mu);
      c.Charge(size);
    }
    // The last subscriber takes the text itself; the others get copies.
    if (c.ws->SendText(i + 1 == subscribers->size() ? std::move(text) : std::string(text))) {
      continue;
    }
    Drop(event.ProcessID, c, "connection closed or its send queue is full");
  }
  EnforceTotal();
}

ProcessEventHandler Hub::CreateEventHandler() {
  return ProcessEventHandler([this](const ProcessEvent& event) { BroadcastToProcess(event); });
}

void Hub::HandleClose(int close_code, const std::string& error) {
  if (close_code == kCloseGoingAway || close_code == kCloseAbnormal) return;
  core::Log("WebSocket error: {}", error);
}

size_t Hub::SubscriberCount(const std::string& process_id) const {
  wf::ReaderLock lock(mu_);
  auto it = connections_.find(process_id);
  return it == connections_.end() ? 0 : it->second->size();
}

int64_t Hub::QueuedBytes() const {
  wf::MutexLock lock(accounting_->mu);
  return accounting_->total;
}

size_t Hub::ProcessCount() const {
  wf::ReaderLock lock(mu_);
  return connections_.size();
}

}  // namespace wf::process
