// A small WMI client: one WQL query in the ROOT\CIMV2 namespace, its rows
// read property by property into plain values. The rows and the client
// interface build everywhere, so what the callers do with WMI's answers
// (and with its failures) is tested on Linux through a fake client; the
// real client (IWbemLocator -> ConnectServer -> ExecQuery over COM, nothing
// kept between queries) is the Windows build's.
//
// Threading: Query may be called from any thread, concurrently. The COM
// client initialises COM once per calling thread (multi-threaded apartment;
// a thread already in a single-threaded apartment keeps it) and leaves it at
// the thread's end. A query blocks its caller; it never runs on an I/O
// thread.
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

// One result row: the asked properties by name, in the asked order. A
// property is a value (null included) or a failed read with its reason.
class Row {
 public:
  void Set(std::string name, Value value);
  // A property the client could not read ("IWbemClassObject::Get: ...").
  void SetUnreadable(std::string name, std::string reason);

  // Text of `name`; null reads as "". Errors: "<name>: <reason>" for a
  // failed read, "<name>: not a text" for a value of another kind, "<name>:
  // not in the row" for a property that was not asked for.
  [[nodiscard]] Result<std::string> Text(std::string_view name) const;
  // An integral value, also from a decimal text. Errors as Text's, and
  // "<name>: no value" for null, "<name>: not an integer" for any other.
  [[nodiscard]] Result<int64_t> Integer(std::string_view name) const;

 private:
  struct Property {
    std::string name;
    Value value;
    std::optional<std::string> unreadable;
  };
  // The property, or the error that names why it cannot be used.
  Result<const Value*> Find(std::string_view name) const;

  std::vector<Property> props_;
};

// The query interface the callers hold.
class Client {
 public:
  virtual ~Client() = default;
  // Runs `wql` in ROOT\CIMV2 and reads `properties` of every row, in the
  // order the provider returns the rows. A property that cannot be read is
  // kept in the row as unreadable, for the caller to decide on.
  [[nodiscard]] virtual Result<std::vector<Row>> Query(
      std::string_view wql, const std::vector<std::string>& properties) = 0;
};

// The system's WMI over COM (Windows build only). A provider that stalls
// for more than 60 s fails the query ("IEnumWbemClassObject::Next: timed
// out"). Lives as long as the process.
Client& SystemClient();

// The HRESULT as an error text: "<system text> (0x8004...)" or
// "HRESULT 0x8004..." (Windows build only).
std::string HResultText(long hr);

}  // namespace wf::platform::wmi
