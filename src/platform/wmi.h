// A small WMI client over COM (Windows build only): one WQL query in the
// ROOT\CIMV2 namespace, its rows read property by property into plain
// values. IWbemLocator -> ConnectServer -> ExecQuery, nothing kept between
// queries.
//
// Threading: Query may be called from any thread, concurrently. COM is
// initialised once per calling thread (multi-threaded apartment; a thread
// already in a single-threaded apartment keeps it) and left at the thread's
// end. A query blocks its caller; it never runs on an I/O thread.
//
// Errors: every failed COM call is an error value "<call>: <reason>",
// reason being the system's text for the HRESULT followed by its code
// ("ExecQuery: Invalid query (0x80041017)"), or the bare code when the
// system has no text for it ("HRESULT 0x80041017").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"

namespace wf::platform::wmi {

// One property value. WMI hands 64-bit integers over as text, so Integer()
// reads both forms.
using Value = std::variant<std::monostate, std::string, int64_t, double, bool>;

// One result row: the asked properties by name, in the asked order.
class Row {
 public:
  void Set(std::string name, Value value) { props_.emplace_back(std::move(name), std::move(value)); }
  // The value of `name`; a null value when the row has no such property.
  const Value& Get(std::string_view name) const;
  // Text of a text value; "" otherwise.
  std::string Text(std::string_view name) const;
  // An integral value, also from a decimal text; nullopt otherwise.
  std::optional<int64_t> Integer(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, Value>> props_;
};

// The HRESULT as an error text: "<system text> (0x8004...)" or
// "HRESULT 0x8004...".
std::string HResultText(long hr);

// Runs `wql` in ROOT\CIMV2 and reads `properties` of every row, in the
// order the provider returns the rows. A provider that stalls for more
// than 60 s fails the query ("IEnumWbemClassObject::Next: timed out").
[[nodiscard]] Result<std::vector<Row>> Query(std::string_view wql,
                                             const std::vector<std::string>& properties);

}  // namespace wf::platform::wmi
