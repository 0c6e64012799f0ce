// Binding request bodies to request records, with required-field validation.
//
// A Record<R> describes one request record: its name (as it appears in error
// texts) and its fields (field name, JSON key, member, rule). Bind reads the
// first JSON value of the body into a fresh R:
//  - syntax errors give the reader's texts (see Decode in json.h); a syntax
//    error anywhere in the value wins over a type mismatch;
//  - keys match a field's JSON key exactly, else without regard to ASCII case
//    (the first such field in declaration order); unknown keys are ignored; a
//    repeated key overwrites the earlier value;
//  - null leaves a text, integer or boolean field unchanged and empties an
//    optional field, a list or a Value;
//  - a value of the wrong kind gives
//    "json: cannot unmarshal <kind> into field <Record>.<jsonkey> of type <type>"
//    (kind: string, number, bool, array, object, or "number <literal>" for a
//    number that is not an integer literal in range for an int64 field, or out
//    of the range of a double for a Value). Reading goes on after a mismatch and
//    the first one is reported. Inside a record nested in a list the text names
//    the nested record and the key path, e.g. "NvrConfig.configs.localPort";
//  - a top-level value other than an object or null gives
//    "json: cannot unmarshal <kind> into value of type <Record>";
//  - after decoding, each required field holding its zero value (empty text,
//    0, false, absent optional/list/Value; an empty list passes) gives
//    "Key: 'Record.Field' Error:Field validation for 'Field' failed on the 'required' tag",
//    one line per field in declaration order, joined by "\n". Records nested
//    in lists are not validated.
//
// Records are described once (typically as a function-local static) and are
// then immutable and safe to use from many threads.
//
//   struct WriteFileRequest { std::string FilePath, Content; };
//   static const auto kRecord = json::Record<WriteFileRequest>("WriteFileRequest")
//       .Field("FilePath", "filePath", &WriteFileRequest::FilePath, json::kRequired)
//       .Field("Content", "content", &WriteFileRequest::Content, json::kRequired);
//   Result<WriteFileRequest> r = kRecord.Bind(body);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/json.h"

namespace wf::json {

enum Rule { kOptional, kRequired };

namespace internal {

class Reader;
struct BindState;

// Type-erased record description used by Record<R>.
class RecordBase {
 public:
  explicit RecordBase(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 protected:
  enum class Kind {
    kString,
    kInt64,
    kBool,
    kOptionalBool,
    kStringList,
    kValue,
    kEncoded,
    kRecordList
  };
  // How to fill a std::optional<std::vector<N>> of nested records.
  struct ListOps {
    std::shared_ptr<const RecordBase> nested;
    std::string type_name;     // "[]NvrConfig"
    std::string element_type;  // "NvrConfig"
    void (*set_null)(void* list);
    void (*set_empty)(void* list);
    void* (*append)(void* list);  // appends a zero element, returns it
    bool (*is_set)(const void* list);
  };
  struct FieldDesc {
    std::string field_name;
    std::string json_key;
    Rule rule;
    Kind kind;
    // The member inside a record.
    std::function<void*(void* record)> member;
    std::shared_ptr<const ListOps> list;  // kRecordList only
  };

  void AddField(FieldDesc desc) { fields_.push_back(std::move(desc)); }
  // Parses `body` and fills `record`; returns the binding error if any.
  Status BindInto(std::string_view body, void* record) const;

 private:
  const FieldDesc* Find(std::string_view key) const;
  void ReadObject(Reader& reader, void* record, BindState& state) const;
  void ReadField(const FieldDesc& field, Reader& reader, void* member, BindState& state) const;
  std::string Validate(void* record) const;

  std::string name_;
  std::vector<FieldDesc> fields_;
};

}  // namespace internal

template <typename R>
class Record : public internal::RecordBase {
 public:
  explicit Record(std::string name) : RecordBase(std::move(name)) {}

  Record& Field(std::string field_name, std::string json_key, std::string R::*member,
                Rule rule = kOptional);
  Record& Field(std::string field_name, std::string json_key, int64_t R::*member,
                Rule rule = kOptional);
  Record& Field(std::string field_name, std::string json_key, bool R::*member,
                Rule rule = kOptional);
  // Absent or null leaves it empty (an optional flag).
  Record& Field(std::string field_name, std::string json_key, std::optional<bool> R::*member,
                Rule rule = kOptional);
  // Absent or null leaves it empty; [] gives an empty list.
  Record& Field(std::string field_name, std::string json_key,
                std::optional<std::vector<std::string>> R::*member, Rule rule = kOptional);
  // Any JSON value; absent gives null.
  Record& Field(std::string field_name, std::string json_key, Value R::*member,
                Rule rule = kOptional);
  // Any JSON value, kept as its encoded text; absent gives null. Binds as a
  // Value does (the same errors) and encodes as Encode would.
  Record& Field(std::string field_name, std::string json_key, Encoded R::*member,
                Rule rule = kOptional);
  // A list of nested records (not validated themselves). `type_name` is used in
  // type-mismatch texts, e.g. "[]NvrConfig" (its elements: "NvrConfig").
  template <typename N>
  Record& Field(std::string field_name, std::string json_key,
                std::optional<std::vector<N>> R::*member, const Record<N>& nested,
                std::string type_name, Rule rule = kOptional);

  [[nodiscard]] Result<R> Bind(std::string_view body) const {
    R record{};
    Status s = BindInto(body, &record);
    if (!s.ok()) return s.error();
    return record;
  }

 private:
  template <typename M>
  Record& Add(std::string field_name, std::string json_key, M R::*member, Rule rule, Kind kind,
              std::shared_ptr<const ListOps> list = nullptr);
};

}  // namespace wf::json

#include "json/bind_inl.h"
