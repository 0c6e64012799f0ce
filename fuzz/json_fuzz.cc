// The JSON reader and the request binder on arbitrary bytes.
//
// Besides crashes, checks two promises the headers make:
//  - a decoded value, encoded and decoded again, encodes to the same text;
//  - a field bound as json::Encoded gives the same error, or the same text,
//    as the field bound as a json::Value and then encoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/bind.h"
#include "json/json.h"

namespace {

using wf::json::Encoded;
using wf::json::Record;
using wf::json::Value;

struct Item {
  std::string Name;
  int64_t Port = 0;
};

// The same record with its "value" field as a Value or as Encoded.
template <typename AnyValue>
struct Sample {
  std::string Text;
  int64_t Count = 0;
  bool Flag = false;
  std::optional<bool> Maybe;
  std::optional<std::vector<std::string>> Names;
  std::optional<std::vector<Item>> Items;
  AnyValue Any;
};

const Record<Item>& ItemRecord() {
  static const auto kRecord = Record<Item>("Item")
                                  .Field("Name", "name", &Item::Name)
                                  .Field("Port", "port", &Item::Port);
  return kRecord;
}

template <typename V>
Record<Sample<V>> MakeSample() {
  using S = Sample<V>;
  return Record<S>("Sample")
      .Field("Text", "text", &S::Text, wf::json::kRequired)
      .Field("Count", "count", &S::Count)
      .Field("Flag", "flag", &S::Flag)
      .Field("Maybe", "maybe", &S::Maybe)
      .Field("Names", "names", &S::Names)
      .Field("Items", "items", &S::Items, ItemRecord(), "[]Item")
      .Field("Any", "value", &S::Any, wf::json::kRequired);
}

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n  first:  %s\n  second: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto decoded = wf::json::Decode(text); decoded.ok()) {
    std::string once = wf::json::Encode(*decoded);
    auto again = wf::json::Decode(once);
    if (!again.ok()) Fail("encoded text does not decode", once, again.error().text());
    std::string twice = wf::json::Encode(*again);
    if (once != twice) Fail("encoding is not stable", once, twice);
  }

  static const auto kTree = MakeSample<Value>();
  static const auto kText = MakeSample<Encoded>();
  auto tree = kTree.Bind(text);
  auto flat = kText.Bind(text);
  if (tree.ok() != flat.ok()) {
    Fail("binders disagree on success", tree.ok() ? "ok" : tree.error().text(),
         flat.ok() ? "ok" : flat.error().text());
  }
  if (!tree.ok()) {
    if (tree.error().text() != flat.error().text()) {
      Fail("binders give different errors", tree.error().text(), flat.error().text());
    }
    return 0;
  }
  std::string from_tree = wf::json::Encode(tree->Any);
  if (from_tree != flat->Any.str()) {
    Fail("Encoded differs from Encode(Value)", from_tree, std::string(flat->Any.str()));
  }
  return 0;
}
