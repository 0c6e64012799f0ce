/*
 * Dispatches requests to the collectors by the type each one reports, runs all of them at once on
 * separate threads, lists their types, and joins adapter names from the backend. The constructor
 * fills the map once; every later call only reads it.
 */
#include "system/manager.h"

#include <optional>
#include <thread>

#include "core/error.h"
#include "system/backend.h"

namespace wf::system {

Manager::Manager(std::unique_ptr<Backend> backend,
                 std::vector<std::unique_ptr<Collector>> collectors, DiskCollector* disk)
    : backend_(std::move(backend)), disk_(disk) {
  for (auto& c : collectors) {
    CollectorType type = c->GetType();
    // For a duplicate type, map emplace keeps the first collector, and the second is destroyed.
    collectors_.emplace(std::move(type), std::move(c));
  }
}

Result<std::string> Manager::Collect(std::string_view type) {
  // The transparent std::less<> comparator lets a string_view be looked up without building a
  // string.
  auto it = collectors_.find(type);
  if (it == collectors_.end()) {
    return Error("收集器类型 " + std::string(type) + " 不存在");
  }
  return it->second->Collect();
}

std::map<CollectorType, std::string> Manager::CollectAll() {
  // One thread per collector: the answer is the same as running them in
  // turn, but the call lasts as long as the slowest (the CPU sample), not
  // the sum.
  std::vector<std::pair<const CollectorType*, std::optional<std::string>>> results;
  results.reserve(collectors_.size());
  // Every slot exists before any thread starts, so the slot pointers handed to the threads never
  // move.
  for (auto& [type, collector] : collectors_) results.emplace_back(&type, std::nullopt);
  std::vector<std::thread> threads;
  threads.reserve(collectors_.size());
  size_t i = 0;
  for (auto& [type, collector] : collectors_) {
    auto* slot = &results[i++].second;
    Collector* c = collector.get();
    threads.emplace_back([slot, c] {
      Result<std::string> value = c->Collect();
      if (value.ok()) *slot = std::move(value).value();
    });
  }
  // All threads are joined before the results are read, so no slot is still being written.
  for (std::thread& t : threads) t.join();
  std::map<CollectorType, std::string> out;
  // A failed collector leaves nullopt and is dropped from the answer.
  for (auto& [type, value] : results) {
    if (value.has_value()) out.emplace(*type, std::move(*value));
  }
  return out;
}

std::vector<CollectorType> Manager::Types() const {
  std::vector<CollectorType> types;
  types.reserve(collectors_.size());
  for (const auto& [type, collector] : collectors_) types.push_back(type);
  return types;
}

Manager::~Manager() = default;

Result<std::string> Manager::CheckNetworkAdapter(std::string_view pattern) {
  Result<std::vector<std::string>> names = backend_->AdapterNames(pattern);
  if (!names.ok()) return names.error();
  std::string out;
  for (const std::string& name : *names) {
    if (name.empty()) continue;  // an adapter without a name cannot be told apart
    // Newlines go only between names. For example, "eth0", "" and "wlan0" give "eth0\nwlan0".
    if (!out.empty()) out += '\n';
    out += name;
  }
  return out;
}

}  // namespace wf::system
