// The store's addressing grammar, in one value type. A client names what it
// reads or changes with one dotted key: everything before the first "." is
// the document key, everything after it the path inside the document
// ("settings.ui.theme" is the path "ui.theme" of the document "settings";
// "settings" and "settings." name the whole document; ".theme" has an empty
// document key, which the store refuses as an invalid parameter). A path
// not starting with "$" is read from the root: "ui.theme" is "$.ui.theme".
//
// A StoreKey owns its text; copies are independent. Thread-safe as a value.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace wf::store {

class StoreKey {
 public:
  // The key as sent. Errors (answered to clients as they stand): "key cannot
  // be empty"; "key cannot contain a NUL character" (SQLite and the log
  // would cut the key there).
  [[nodiscard]] static Result<StoreKey> Parse(std::string key);

  // The path in SQLite's JSON path syntax: `path` itself when it starts
  // with "$", else "$." in front ("a.b" gives "$.a.b", "[0]" gives "$.[0]",
  // which SQLite refuses as malformed). `path` must not be empty.
  static std::string JsonPath(std::string_view path);

  // The whole key, as sent.
  const std::string& text() const { return text_; }
  // Before the first ".", or the whole key without one; may be empty.
  std::string_view doc_key() const;
  // After the first "."; empty when the key has no dot or ends at it.
  std::string_view path() const;
  // Whether the key names the whole document rather than a place in it: no
  // path, or the root path "$". A whole document must be a JSON object.
  bool names_whole_document() const;

 private:
  explicit StoreKey(std::string text);

  std::string text_;
  size_t dot_;  // of the first ".", std::string::npos without one
};

}  // namespace wf::store
