// A WMI client that answers scripted rows (or a scripted failure) per WMI
// class and records every query, so the callers' handling of WMI's answers
// and failures runs on Linux. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/wmi.h"

namespace wf::testing {

// A row from (property, value) pairs; a value given as Unreadable("...")
// is a property whose read failed.
struct Unreadable {
  std::string reason;
};
using WmiCell = std::variant<platform::wmi::Value, Unreadable>;
inline platform::wmi::Row WmiRow(std::vector<std::pair<std::string, WmiCell>> cells) {
  platform::wmi::Row row;
  for (auto& [name, cell] : cells) {
    if (auto* u = std::get_if<Unreadable>(&cell)) {
      row.SetUnreadable(name, u->reason);
    } else {
      row.Set(name, std::get<platform::wmi::Value>(cell));
    }
  }
  return row;
}

class FakeWmiClient : public platform::wmi::Client {
 public:
  // The answer to every query that names `wmi_class` (the first class that
  // a query names wins; a query naming none fails with "ExecQuery: no
  // answer scripted").
  void Answer(std::string wmi_class, Result<std::vector<platform::wmi::Row>> rows) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.insert_or_assign(std::move(wmi_class), std::move(rows));
  }

  Result<std::vector<platform::wmi::Row>> Query(
      std::string_view wql, const std::vector<std::string>& properties) override {
    std::lock_guard<std::mutex> lock(mu_);
    queries_.push_back(std::string(wql));
    asked_.push_back(properties);
    for (const auto& [wmi_class, rows] : answers_) {
      if (wql.find(wmi_class) != std::string_view::npos) return rows;
    }
    return Error("ExecQuery: no answer scripted");
  }

  std::vector<std::string> queries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queries_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Result<std::vector<platform::wmi::Row>>> answers_;
  std::vector<std::string> queries_;
  std::vector<std::vector<std::string>> asked_;
};

}  // namespace wf::testing
