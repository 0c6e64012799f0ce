/*
 * Keeps one row's properties in the order they were set and reads them back by name. Find is the
 * shared lookup: it turns a failed read or an absent name into an error before Text and Integer
 * check the value's kind.
 */
#include "platform/wmi.h"

namespace wf::platform::wmi {

void Row::Set(std::string name, Value value) {
  props_.push_back(Property{std::move(name), std::move(value), std::nullopt});
}

void Row::SetUnreadable(std::string name, std::string reason) {
  props_.push_back(Property{std::move(name), Value(), std::move(reason)});
}

// A linear scan that returns the first property with this name, so a second Set of the same name
// is never read.
Result<const Value*> Row::Find(std::string_view name) const {
  for (const Property& p : props_) {
    if (p.name != name) continue;
    if (p.unreadable) return Error(std::string(name) + ": " + *p.unreadable);
    return &p.value;
  }
  return Error(std::string(name) + ": not in the row");
}

Result<std::string> Row::Text(std::string_view name) const {
  Result<const Value*> v = Find(name);
  if (!v.ok()) return v.error();
  if (std::holds_alternative<std::monostate>(**v)) return std::string();
  if (const std::string* s = std::get_if<std::string>(*v)) return *s;
  return Error(std::string(name) + ": not a text");
}

Result<int64_t> Row::Integer(std::string_view name) const {
  Result<const Value*> v = Find(name);
  if (!v.ok()) return v.error();
  // Unlike Text, null is an error here rather than a default of 0.
  if (std::holds_alternative<std::monostate>(**v)) return Error(std::string(name) + ": no value");
  if (const int64_t* i = std::get_if<int64_t>(*v)) return *i;
  if (const std::string* s = std::get_if<std::string>(*v)) {
    // 18 digits never overflow.
    bool digits = !s->empty() && s->size() <= 18;
    int64_t out = 0;
    for (char c : *s) {
      // Once a non-digit is seen, digits stays false, so "12a", "-5" and " 7" all fail; "042"
      // reads as 42.
      digits = digits && c >= '0' && c <= '9';
      if (digits) out = out * 10 + (c - '0');
    }
    if (digits) return out;
  }
  return Error(std::string(name) + ": not an integer");
}

}  // namespace wf::platform::wmi
