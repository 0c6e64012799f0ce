// Internal: the two passes of the JSON reader.
//
// Scan checks the syntax of the first JSON value of a text, byte by byte, and
// produces the decoder's fixed error texts. Reader then walks the checked
// prefix without re-checking it, building generic values or feeding the
// request binder. Checking the whole value first means a syntax error anywhere
// wins over a type mismatch found while binding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/json.h"

namespace wf::json::internal {

// Deepest nesting of objects and arrays accepted; one more level is a syntax
// error ("invalid character '[' exceeded max depth").
inline constexpr size_t kMaxDepth = 10000;

// On success: the length of the prefix of `text` that ends with the first
// value (leading white space included). On failure: "EOF", "unexpected EOF" or
// an "invalid character ..." text.
[[nodiscard]] Result<size_t> Scan(std::string_view text);

// Parses a number literal of valid JSON syntax. False when its magnitude is
// too large for a double; a magnitude too small becomes (signed) zero.
bool ParseDouble(std::string_view literal, double* out);

// The decoder's name for the kind of value starting with byte `c`:
// "string", "number", "bool", "array", "object" or "null".
std::string_view KindName(char c);

// Reads a text prefix accepted by Scan. Every method expects to stand before
// (white space and) a token of the kind it reads.
class Reader {
 public:
  explicit Reader(std::string_view checked) : p_(checked.data()), end_(p_ + checked.size()) {}

  // Skips white space; returns the next byte.
  char Peek();
  // Consumes '{' or '['.
  void Open() { ++p_; }
  // Inside an object or array: true when another member or element follows
  // (its separating comma consumed), false when the container ends (closing
  // byte consumed).
  bool More();
  // Reads an object key and the colon after it.
  void ReadKey(std::string& out);
  // Reads a string, decoding escapes; invalid UTF-8 bytes become U+FFFD.
  void ReadString(std::string& out);
  std::string_view ReadNumber();
  bool ReadBool();
  void ReadNull() { p_ += 4; }
  // Skips one complete value.
  void Skip();
  // Builds a generic value (objects, arrays, doubles, strings, bools, null).
  // A number beyond the range of a double becomes null and, when it is the
  // first such number, is stored in `*bad_number`.
  Value ReadValue(std::string_view* bad_number);
  // The text Encode(ReadValue(...)) would give, built without the tree; a
  // number beyond the range of a double is handled as ReadValue does.
  std::string ReadEncoded(std::string_view* bad_number);
  // When the next value's text (white space before it aside) is already
  // exactly what ReadEncoded would give: moves past it and returns that
  // text, a view into the checked text. Otherwise stays where it was and
  // returns a view with a null data pointer. A streaming check: it holds at
  // most one string or number and the last key of each open object, never
  // the value.
  std::string_view SkipEncoded();

 private:
  void SkipString();
  bool CheckEncoded(std::string& scratch, std::string& decoded);
  const char* p_;
  const char* end_;
};

}  // namespace wf::json::internal
