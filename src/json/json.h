// JSON values, the service's JSON writer and its reader.
//
// Value is the generic model (objects keep keys in ascending byte order).
// The writer follows the service's rules:
//  - strings: '"' and '\\' escaped; \n \r \t as such, other control bytes
//    (\b and \f included) as \u00XX; "<", ">", "&" as \u003c, \u003e,
//    \u0026; U+2028/U+2029 as \u2028/\u2029; each byte that is not part of
//    valid UTF-8 replaced by U+FFFD (written as UTF-8);
//  - numbers: the shortest text that reads back as the same double; plain
//    decimals for 1e-6 <= |x| < 1e21 ("1", "-0", "0.000001",
//    "123456789012345680000"), else the exponent form ("1e+21", "1e-7",
//    "1.5e-10"); NaN and infinities, which decoded input never holds, are
//    written as null; integers held as int64/uint64 are written exactly;
//  - no white space, no trailing newline.
//
// All functions are pure and thread-safe; a Writer is used by one thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/error.h"

namespace wf::json {

using Value = nlohmann::json;

// Streaming writer for records whose keys must keep a declared order.
// Commas are placed automatically. Calls must form one well-nested value
// (every Key followed by one value, every Begin by its End).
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

// A JSON value kept as the text Encode would write for it after decoding
// (object keys ascending, a repeated key's last value, numbers in the
// writer's form), without building the generic model: a huge array costs
// its text, not a tree of values. Bound by json::Record like a Value.
//
// When the value already stood in the bound body in exactly that form (what
// compact clients send), binding copies nothing: `view` then points into the
// body, which must outlive this Encoded, and `text` is unused. str() is the
// text either way.
struct Encoded {
  std::string text = "null";
  std::string_view view;  // the text when its data() is not null

  std::string_view str() const { return view.data() != nullptr ? view : std::string_view(text); }
  bool is_null() const { return str() == "null"; }
  bool is_object() const { return !str().empty() && str()[0] == '{'; }
};

// Appends `s` as a quoted, escaped JSON string.
void AppendString(std::string& out, std::string_view s);
// Appends a number in the shortest round-trip form ("1", "1.5", "1e+21").
void AppendNumber(std::string& out, double v);

// Reads the first JSON value of `text`; anything after it is ignored.
// Objects, arrays, strings, bools and null as such; numbers become doubles
// (a magnitude too small becomes zero). In strings each invalid UTF-8 byte
// and each unpaired surrogate escape becomes U+FFFD.
// Errors:
//  - "EOF": nothing but white space;
//  - "unexpected EOF": the text ends inside the value;
//  - "invalid character 'x' <context>": the first offending byte, quoted as
//    the code point of the same value ('\x01', '\'', and U+00C3 as the
//    character itself for byte 0xC3);
//    contexts: "looking for beginning of value", "looking for beginning of
//    object key string", "after object key", "after object key:value pair",
//    "after array element", "in string literal", "in string escape code",
//    "in \u hexadecimal character escape", "in numeric literal", "after
//    decimal point in numeric literal", "in exponent of numeric literal",
//    "in literal true (expecting 'r')" (and the like), "exceeded max depth"
//    (more than 10000 nested objects/arrays);
//  - "json: cannot unmarshal number 1e400 into value of type float64": a
//    number too large for a double (only when the syntax is valid).
[[nodiscard]] Result<Value> Decode(std::string_view text);

}  // namespace wf::json
