// JSON values, the service's JSON writer and its reader.
//
// Value is the generic model (objects keep keys in ascending byte order).
// The writer follows the service's rules: "<", ">", "&" escaped as \u003c,
// \u003e, \u0026; invalid UTF-8 replaced by U+FFFD (one per invalid byte);
// numbers in the shortest form that reads back as the same double, integral
// values without a fraction; no trailing newline.
//
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/error.h"

namespace wf::json {

using Value = nlohmann::json;

// Streaming writer for records whose keys must keep a declared order.
// Commas are placed automatically.
//   Writer w; w.BeginObject().Key("code").Int(200).Key("data").Null().EndObject();
class Writer {
 public:
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view key);
  Writer& String(std::string_view s);
  Writer& Int(int64_t v);
  Writer& Uint(uint64_t v);
  Writer& Double(double v);
  Writer& Bool(bool v);
  Writer& Null();
  // A generic value, written by Encode's rules.
  Writer& Write(const Value& v);
  // Text that is already valid JSON (for example an encoded record).
  Writer& Raw(std::string_view json_text);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Separate();
  std::string out_;
  // One entry per open container: true once it holds an element.
  std::string stack_;
  bool after_key_ = false;
};

// Encodes a generic value by the writer's rules.
std::string Encode(const Value& v);

// Appends `s` as a quoted, escaped JSON string.
void AppendString(std::string& out, std::string_view s);
// Appends a number in the shortest round-trip form ("1", "1.5", "1e+21").
void AppendNumber(std::string& out, double v);

// Reads the first JSON value of `text`; anything after it is ignored.
// Numbers become doubles; strings with invalid UTF-8 get U+FFFD.
// Errors: "EOF" (nothing but white space), "unexpected EOF" (text ends inside
// the value), "invalid character 'x' looking for beginning of value" and the
// other syntax texts of the request conventions.
[[nodiscard]] Result<Value> Decode(std::string_view text);

}  // namespace wf::json
