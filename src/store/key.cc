/*
 * Splits a client key at its first dot into a document key and a path, and turns a path into a
 * JSON path rooted at '$'.
 */
#include "store/key.h"

#include <utility>

namespace wf::store {

Result<StoreKey> StoreKey::Parse(std::string key) {
  if (key.empty()) return Error("key cannot be empty");
  if (key.find('\0') != std::string::npos) return Error("key cannot contain a NUL character");
  return StoreKey(std::move(key));
}

// A path already starting with '$' is used as it is; otherwise "$." is prefixed, so "a.b" becomes
// "$.a.b".
std::string StoreKey::JsonPath(std::string_view path) {
  if (!path.empty() && path[0] == '$') return std::string(path);
  std::string out = "$.";
  out.append(path);
  return out;
}

StoreKey::StoreKey(std::string text) : text_(std::move(text)), dot_(text_.find('.')) {}

std::string_view StoreKey::doc_key() const { return std::string_view(text_).substr(0, dot_); }

std::string_view StoreKey::path() const {
  if (dot_ == std::string::npos) return {};
  return std::string_view(text_).substr(dot_ + 1);
}

// "cfg", "cfg." and "cfg.$" all name the whole document.
bool StoreKey::names_whole_document() const { return path().empty() || path() == "$"; }

}  // namespace wf::store
