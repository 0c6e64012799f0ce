/*
 * Turns values into JSON text and reads them back. AppendString escapes strings and AppendNumber
 * formats doubles. EncodeTo walks a generic Value with its own stack, so deep nesting never uses
 * the call stack. Decode first runs internal::Scan to check the syntax and find where the first
 * value ends, then lets a Reader build the Value from that prefix alone. Writer appends tokens to
 * one buffer; Separate works out each comma from a flag per open container and from whether a key
 * was just written.
 */
#include "json/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "json/reader.h"
#include "json/utf8.h"

namespace wf::json {
namespace {

using Byte = unsigned char;

constexpr char kHex[] = "0123456789abcdef";

// Bytes that cannot be copied as they are: control bytes, '"', '\\', the
// HTML-sensitive '<', '>', '&', and every non-ASCII byte (its UTF-8 is
// checked).
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
  }
  return t;
}();

void AppendEscaped(std::string& out, Byte c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, 6);
    }
  }
}

// 24 bytes hold the 20 digits of UINT64_MAX, or the sign and 19 digits of INT64_MIN, so to_chars
// always fits and ec is not checked.
template <typename Int>
void AppendInt(std::string& out, Int v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Writes each leaf of EncodeTo. Integers keep their exact int64/uint64 text; only floats go
// through the shortest-digit formatting.
void AppendScalar(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::string: AppendString(out, v.get_ref<const Value::string_t&>()); return;
    case Value::value_t::boolean: out.append(v.get<bool>() ? "true" : "false"); return;
    case Value::value_t::number_integer: AppendInt(out, v.get<int64_t>()); return;
    case Value::value_t::number_unsigned: AppendInt(out, v.get<uint64_t>()); return;
    case Value::value_t::number_float: AppendNumber(out, v.get<double>()); return;
    default: out.append("null"); return;  // null, and binary/discarded which JSON cannot hold
  }
}

// Iterative so that deeply nested values (the reader accepts 10000 levels)
// cannot exhaust the stack.
void EncodeTo(std::string& out, const Value& root) {
  // One open, non-empty container. `it` is the element being written, and `object` picks both the
  // closing bracket and whether a key comes before each element.
  struct Frame {
    Value::const_iterator it;
    Value::const_iterator end;
    bool object;
  };
  std::vector<Frame> stack;
  const Value* v = &root;
  for (;;) {
    // Set only when a non-empty container was just pushed; its first element then follows with no
    // comma.
    bool opened = false;
    if (v->is_object() || v->is_array()) {
      const bool object = v->is_object();
      out.push_back(object ? '{' : '[');
      if (v->empty()) {
        out.push_back(object ? '}' : ']');
      } else {
        stack.push_back({v->cbegin(), v->cend(), object});
        opened = true;
      }
    } else {
      AppendScalar(out, *v);
    }
    // After a scalar or an empty container, step the innermost frame forward. Exhausted containers
    // are closed and popped, and the search moves outward. When the stack is empty the root is
    // complete. Otherwise a comma precedes the next element.
    if (!opened) {
      for (;;) {
        if (stack.empty()) return;
        Frame& f = stack.back();
        if (++f.it == f.end) {
          out.push_back(f.object ? '}' : ']');
          stack.pop_back();
          continue;
        }
        out.push_back(',');
        break;
      }
    }
    // The frame whose iterator now points at the next element to write, either just pushed at
    // begin() or just advanced.
    const Frame& f = stack.back();
    if (f.object) {
      AppendString(out, f.it.key());
      out.push_back(':');
    }
    // Points into the unchanged root, so every stored iterator stays valid.
    v = &*f.it;
  }
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  // Only a lower bound; escapes can grow the output beyond it.
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  const Byte* p = reinterpret_cast<const Byte*>(s.data());
  const Byte* const end = p + s.size();
  const Byte* run = p;
  auto flush = [&] { out.append(reinterpret_cast<const char*>(run), p - run); };
  while (p < end) {
    const Byte c = *p;
    if (!kSpecial[c]) {
      ++p;
      continue;
    }
    if (c < 0x80) {
      flush();
      AppendEscaped(out, c);
      run = ++p;
      continue;
    }
    // A positive n means a valid UTF-8 sequence of n bytes starts at p.
    const int n = internal::Utf8Length(p, end);
    // U+2028 and U+2029 are encoded as E2 80 A8 and E2 80 A9.
    if (n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      // U+2028 and U+2029 end lines in JavaScript source.
      flush();
      out.append(p[2] == 0xA8 ? "\\u2028" : "\\u2029");
      run = p += 3;
    } else if (n > 0) {
      // Valid multi-byte sequences join the current run and are copied at the next flush.
      p += n;
    } else {
      // Only the single bad byte is replaced, and scanning resumes at the next byte, so two bad
      // bytes give two U+FFFD.
      flush();
      out.append(internal::kReplacementUtf8, 3);
      run = ++p;
    }
  }
  flush();
  out.push_back('"');
}

void AppendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) {
    // JSON has no form for these; decoded input never produces them.
    out.append("null");
    return;
  }
  // Zero is handled apart because the scientific form would be "0e+00". The sign of -0.0 is kept.
  if (v == 0) {
    out.append(std::signbit(v) ? "-0" : "0");
    return;
  }
  // Shortest round-trip digits, as d.ddde±XX.
  char buf[40];
  // Scientific to_chars without a precision gives the shortest digits that round-trip: 1.5 gives
  // "1.5e+00" and 1e21 gives "1e+21".
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, res.ptr - buf);
  const double abs = std::fabs(v);
  if (abs < 1e-6 || abs >= 1e21) {
    // Exponent form with at least two exponent digits, except that a
    // negative exponent drops its leading zero ("1e-7", not "1e-07").
    const size_t n = sci.size();
    // For "1e-07", n is 5 and positions 1 to 3 hold "e-0", so "1e-" and then "7" are written.
    // Three-digit exponents have no leading zero, and positive exponents pass through unchanged.
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') {
      out.append(sci.substr(0, n - 2));
      out.push_back(sci[n - 1]);
    } else {
      out.append(sci);
    }
    return;
  }
  // Plain decimal form built from the shortest digits: never more digits
  // than needed (1.2345678901234568e20 is 123456789012345680000).
  const size_t e_pos = sci.find('e');
  // The '+' is skipped because integer from_chars accepts a leading '-' but not '+'.
  int exponent = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  std::string_view mantissa = sci.substr(0, e_pos);
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  // The shortest round-trip form of a double has at most 17 digits, so 24 is enough.
  char digits[24];
  size_t count = 0;
  for (char c : mantissa) {
    if (c != '.') digits[count++] = c;
  }
  // With exponent e < 0, the digits follow "0." and -e-1 zeros: 1.5e-3 gives "0." + "00" + "15" =
  // "0.0015".
  if (exponent < 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, count);
    return;
  }
  // With exponent e >= 0 there are e+1 integer digits. For 1.25e+1, 2 of the 3 digits come before
  // the point, giving "12.5". Fewer digits than that are padded with zeros.
  const size_t int_digits = static_cast<size_t>(exponent) + 1;
  if (count <= int_digits) {
    out.append(digits, count);
    out.append(int_digits - count, '0');
  } else {
    out.append(digits, int_digits);
    out.push_back('.');
    out.append(digits + int_digits, count - int_digits);
  }
}

std::string Encode(const Value& v) {
  std::string out;
  out.reserve(64);
  EncodeTo(out, v);
  return out;
}

// Every syntax error comes from Scan. The Reader sees only the prefix Scan accepted and checks
// nothing itself. The one later error is a number too large for a double: the Reader records the
// first such literal and reads on, and the error is returned only after the whole value is read.
Result<Value> Decode(std::string_view text) {
  Result<size_t> scanned = internal::Scan(text);
  if (!scanned.ok()) return scanned.error();
  internal::Reader reader(text.substr(0, *scanned));
  std::string_view bad_number;
  Value v = reader.ReadValue(&bad_number);
  if (!bad_number.empty()) {
    return Error("json: cannot unmarshal number " + std::string(bad_number) +
                 " into value of type float64");
  }
  return v;
}

// --- Writer ---

void Writer::Separate() {
  // A value right after Key gets no comma, since the key already took it. At top level (empty
  // stack) nothing is written. stack_ holds '0' for a container with no element yet and '1' once
  // it has one, so only the second and later elements get a comma.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  if (stack_.back() == '1') {
    out_.push_back(',');
  } else {
    stack_.back() = '1';
  }
}

Writer& Writer::BeginObject() {
  Separate();
  out_.push_back('{');
  stack_.push_back('0');
  return *this;
}

// Writes no comma and pops this container's flag, so the enclosing container's flag decides the
// next comma. Calls must be well nested.
Writer& Writer::EndObject() {
  out_.push_back('}');
  stack_.pop_back();
  return *this;
}

Writer& Writer::BeginArray() {
  Separate();
  out_.push_back('[');
  stack_.push_back('0');
  return *this;
}

Writer& Writer::EndArray() {
  out_.push_back(']');
  stack_.pop_back();
  return *this;
}

// Separate places the comma before the key. after_key_ then keeps the following value from adding
// another.
Writer& Writer::Key(std::string_view key) {
  Separate();
  AppendString(out_, key);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

Writer& Writer::String(std::string_view s) {
  Separate();
  AppendString(out_, s);
  return *this;
}

Writer& Writer::Int(int64_t v) {
  Separate();
  AppendInt(out_, v);
  return *this;
}

Writer& Writer::Uint(uint64_t v) {
  Separate();
  AppendInt(out_, v);
  return *this;
}

Writer& Writer::Double(double v) {
  Separate();
  AppendNumber(out_, v);
  return *this;
}

Writer& Writer::Bool(bool v) {
  Separate();
  out_.append(v ? "true" : "false");
  return *this;
}

Writer& Writer::Null() {
  Separate();
  out_.append("null");
  return *this;
}

// Separate runs once for the whole value; EncodeTo writes the commas inside it.
Writer& Writer::Write(const Value& v) {
  Separate();
  EncodeTo(out_, v);
  return *this;
}

// Appended as given, with no escaping or checking.
Writer& Writer::Raw(std::string_view json_text) {
  Separate();
  out_.append(json_text);
  return *this;
}

}  // namespace wf::json
