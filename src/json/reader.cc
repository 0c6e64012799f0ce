/*
 * Reads JSON in two passes. Scan checks the whole syntax with a state machine, reports the first
 * error in a fixed message format, and returns the byte length of the first value. The Reader
 * methods then walk text that has already passed Scan, with no syntax or bounds checks, sharing
 * the cursor p_/end_ that Peek moves past white space. ReadValue builds a Value, ReadEncoded
 * writes the canonical text Encode would produce, and SkipEncoded/CheckEncoded test whether text
 * is already in that form so it can be kept without copying. Every walk keeps an explicit stack
 * instead of recursing.
 */
#include "json/reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/utf8.h"

namespace wf::json::internal {
namespace {

using Byte = unsigned char;

constexpr bool IsSpace(Byte c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool IsDigit(Byte c) { return c >= '0' && c <= '9'; }
constexpr bool IsHex(Byte c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes that continue a string without further thought while scanning.
constexpr std::array<bool, 256> kScanPlain = [] {
  // Bytes below 0x20 stay false, so a raw control byte inside a string stops the scan and is
  // reported "in string literal".
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 256; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// Bytes copied verbatim while decoding a string (ASCII only: other bytes need
// their UTF-8 checked).
constexpr std::array<bool, 256> kReadPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

void AppendUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// The offending byte as the reference decoder quotes it: the byte is taken as
// the code point of the same value (so byte 0xC3 shows as U+00C3), printable
// characters appear as themselves, others in their escaped form.
std::string QuoteChar(Byte c) {
  if (c == '\'') return R"('\'')";
  if (c == '"') return R"('"')";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "'";
  switch (c) {
    case '\\': s += R"(\\)"; break;
    case '\a': s += R"(\a)"; break;
    case '\b': s += R"(\b)"; break;
    case '\f': s += R"(\f)"; break;
    case '\n': s += R"(\n)"; break;
    case '\r': s += R"(\r)"; break;
    case '\t': s += R"(\t)"; break;
    case '\v': s += R"(\v)"; break;
    default:
      // Control bytes and 0x7F use the \xXX form: byte 0x01 gives '\x01'.
      if (c < 0x20 || c == 0x7F) {
        s += "\\x";
        s += kHex[c >> 4];
        s += kHex[c & 0xF];
      } else if (c < 0x7F) {
        s += static_cast<char>(c);
      } else if (c >= 0xA1 && c != 0xAD) {
        AppendUtf8(s, c);
      } else {
        s += "\\u00";
        s += kHex[c >> 4];
        s += kHex[c & 0xF];
      }
  }
  s += '\'';
  return s;
}

// Builds messages such as "invalid character 'x' looking for beginning of value".
Error SyntaxError(Byte c, std::string_view context) {
  std::string text = "invalid character ";
  text += QuoteChar(c);
  text += ' ';
  text += context;
  return Error(std::move(text));
}

Error UnexpectedEof() { return Error("unexpected EOF"); }

// Checks a string whose opening quote is already consumed; on success `p`
// stands after the closing quote.
Status ScanString(const Byte*& p, const Byte* end) {
  // Each turn skips plain bytes, then looks at one quote, backslash or control byte.
  for (;;) {
    while (p < end && kScanPlain[*p]) ++p;
    if (p == end) return UnexpectedEof();
    if (*p == '"') {
      ++p;
      return OkStatus();
    }
    if (*p != '\\') return SyntaxError(*p, "in string literal");
    // A backslash as the last byte is an unexpected EOF rather than a bad escape.
    if (++p == end) return UnexpectedEof();
    switch (*p) {
      case 'b': case 'f': case 'n': case 'r': case 't':
      case '\\': case '/': case '"':
        ++p;
        continue;
      case 'u':
        ++p;
        for (int i = 0; i < 4; ++i, ++p) {
          if (p == end) return UnexpectedEof();
          if (!IsHex(*p)) return SyntaxError(*p, "in \\u hexadecimal character escape");
        }
        continue;
      default:
        return SyntaxError(*p, "in string escape code");
    }
  }
}

// No checks are made: Scan has already verified the four hex digits. Any byte above '9' and below
// 'a' is taken as an upper-case letter.
uint32_t Hex4(const char* p) {
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) {
    const Byte c = static_cast<Byte>(p[i]);
    r <<= 4;
    if (c <= '9') {
      r |= c - '0';
    } else if (c >= 'a') {
      r |= c - 'a' + 10;
    } else {
      r |= c - 'A' + 10;
    }
  }
  return r;
}

}  // namespace

// States: kValue expects a value (after ':' or ','); kValueOrClose also allows ']' (right after
// '['); kKey expects a key (after ',' in an object); kKeyOrClose also allows '}' (right after
// '{'); kColon follows a key; kAfterValue follows any complete value. `open` tells which bracket
// closes the innermost container.
Result<size_t> Scan(std::string_view text) {
  const Byte* const begin = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = begin + text.size();
  const Byte* p = begin;
  // One byte per open container: '{' or '['.
  std::string open;

  enum class State { kValue, kValueOrClose, kKey, kKeyOrClose, kColon, kAfterValue };
  State state = State::kValue;

  for (;;) {
    switch (state) {
      case State::kValue:
      case State::kValueOrClose: {
        while (p < end && IsSpace(*p)) ++p;
        // White space alone at top level is "EOF"; running out inside a container is "unexpected
        // EOF".
        if (p == end) return open.empty() ? Error("EOF") : UnexpectedEof();
        const Byte c = *p;
        // ']' is accepted only right after '['. In "[1,]" the ']' comes in state kValue, reaches
        // the default case, and fails "looking for beginning of value".
        if (c == ']' && state == State::kValueOrClose) {
          ++p;
          open.pop_back();
          state = State::kAfterValue;
          break;
        }
        switch (c) {
          case '{':
          case '[':
            open.push_back(static_cast<char>(c));
            // The opener that makes the depth exceed kMaxDepth is the one reported.
            if (open.size() > kMaxDepth) return SyntaxError(c, "exceeded max depth");
            ++p;
            state = c == '{' ? State::kKeyOrClose : State::kValueOrClose;
            continue;
          case '"': {
            ++p;
            if (Status s = ScanString(p, end); !s.ok()) return s.error();
            break;
          }
          case 't':
          case 'f':
          case 'n': {
            // Literals are checked letter by letter: "trux" fails with "invalid character 'x' in
            // literal true (expecting 'e')".
            const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
            ++p;
            for (size_t i = 1; i < word.size(); ++i, ++p) {
              if (p == end) return UnexpectedEof();
              if (*p != static_cast<Byte>(word[i])) {
                std::string context = "in literal ";
                context.append(word).append(" (expecting '").append(1, word[i]).append("')");
                return SyntaxError(*p, context);
              }
            }
            break;
          }
          default: {
            // Numbers have an optional '-', then a lone '0' or a run of digits, an optional
            // fraction with at least one digit, and an optional exponent with an optional sign and
            // at least one digit.
            if (c != '-' && !IsDigit(c)) return SyntaxError(c, "looking for beginning of value");
            if (c == '-') {
              if (++p == end) return UnexpectedEof();
              if (!IsDigit(*p)) return SyntaxError(*p, "in numeric literal");
            }
            // A leading '0' takes no more digits. "01" at top level ends after the "0", and inside
            // an array the '1' fails "after array element".
            if (*p++ != '0') {
              while (p < end && IsDigit(*p)) ++p;
            }
            if (p < end && *p == '.') {
              if (++p == end) return UnexpectedEof();
              if (!IsDigit(*p)) return SyntaxError(*p, "after decimal point in numeric literal");
              while (p < end && IsDigit(*p)) ++p;
            }
            if (p < end && (*p == 'e' || *p == 'E')) {
              if (++p == end) return UnexpectedEof();
              if (*p == '+' || *p == '-') {
                if (++p == end) return UnexpectedEof();
              }
              if (!IsDigit(*p)) return SyntaxError(*p, "in exponent of numeric literal");
              while (p < end && IsDigit(*p)) ++p;
            }
          }
        }
        state = State::kAfterValue;
        break;
      }
      case State::kKey:
      case State::kKeyOrClose: {
        while (p < end && IsSpace(*p)) ++p;
        if (p == end) return UnexpectedEof();
        if (*p == '}' && state == State::kKeyOrClose) {
          ++p;
          open.pop_back();
          state = State::kAfterValue;
          break;
        }
        if (*p != '"') return SyntaxError(*p, "looking for beginning of object key string");
        ++p;
        if (Status s = ScanString(p, end); !s.ok()) return s.error();
        state = State::kColon;
        break;
      }
      case State::kColon:
        while (p < end && IsSpace(*p)) ++p;
        if (p == end) return UnexpectedEof();
        if (*p != ':') return SyntaxError(*p, "after object key");
        ++p;
        state = State::kValue;
        break;
      case State::kAfterValue: {
        // The first value is complete: whatever follows it is not read.
        if (open.empty()) return static_cast<size_t>(p - begin);
        while (p < end && IsSpace(*p)) ++p;
        if (p == end) return UnexpectedEof();
        const Byte c = *p;
        // After a member, ',' must lead to a key, so "{\"a\":1,}" fails "looking for beginning of
        // object key string". A closing bracket pops its container and stays in kAfterValue, so
        // the parent decides what may follow.
        if (open.back() == '{') {
          if (c == ',') {
            state = State::kKey;
          } else if (c == '}') {
            open.pop_back();
          } else {
            return SyntaxError(c, "after object key:value pair");
          }
        } else {
          if (c == ',') {
            state = State::kValue;
          } else if (c == ']') {
            open.pop_back();
          } else {
            return SyntaxError(c, "after array element");
          }
        }
        ++p;
        break;
      }
    }
  }
}

// Returns true with the value, or with a signed zero when the magnitude is too small for a double.
// Returns false only when it is too large. from_chars reports both cases the same way, so on
// out_of_range the literal is walked again to find the decimal position of its first significant
// digit.
bool ParseDouble(std::string_view literal, double* out) {
  const char* first = literal.data();
  const char* last = first + literal.size();
  auto [ptr, ec] = std::from_chars(first, last, *out);
  if (ec != std::errc::result_out_of_range) return true;
  // Out of range: tell overflow from underflow by the decimal exponent of the
  // first significant digit.
  const bool negative = *first == '-';
  const char* p = first + (negative ? 1 : 0);
  // Counts the integer digits from the first non-zero one: "00120" gives 3.
  long magnitude = 0;  // digits before the point, minus leading zeros
  bool seen = false;
  long leading_fraction_zeros = 0;
  for (; p < last && IsDigit(*p); ++p) {
    if (*p != '0') seen = true;
    if (seen) ++magnitude;
  }
  if (p < last && *p == '.') {
    for (++p; p < last && IsDigit(*p); ++p) {
      if (seen) continue;
      if (*p == '0') {
        ++leading_fraction_zeros;
      } else {
        seen = true;
      }
    }
  }
  long exponent = 0;
  if (p < last && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool exp_negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    for (; p < last; ++p) {
      // The exponent is capped at 100000 so a very long exponent cannot overflow `long`; any such
      // value is far outside the range of a double anyway.
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  // Position is the decimal exponent of the first significant digit plus one. "1e400" gives 1 +
  // 400 > 0, too large. "0.0001e-400" gives -400 - 3 = -403, so zero. "0.1e400" gives 400, too
  // large.
  const long position = magnitude > 0 ? magnitude + exponent : exponent - leading_fraction_zeros;
  if (position > 0) return false;
  *out = negative ? -0.0 : 0.0;
  return true;
}

// Names a value's type from its first byte; every other byte counts as a number.
std::string_view KindName(char c) {
  switch (c) {
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

// Leaves p_ on the next non-space byte and returns it, or '\0' at the end.
char Reader::Peek() {
  while (p_ < end_ && IsSpace(static_cast<Byte>(*p_))) ++p_;
  return p_ < end_ ? *p_ : '\0';
}

// Called after each value and right after an opening bracket. It consumes a closing bracket and
// returns false, or consumes a comma and returns true. Before a first element it consumes nothing
// and returns true. It relies on Scan having checked the order.
bool Reader::More() {
  const char c = Peek();
  if (c == '}' || c == ']') {
    ++p_;
    return false;
  }
  if (c == ',') ++p_;
  return true;
}

// The ++p_ after Peek steps over the ':' that Scan checked.
void Reader::ReadKey(std::string& out) {
  ReadString(out);
  Peek();
  ++p_;  // ':'
}

// Peek stops on the opening quote, which the +1 skips. Plain runs need no bounds check because
// Scan guaranteed a closing quote; `end` only limits the UTF-8 check.
void Reader::ReadString(std::string& out) {
  out.clear();
  Peek();
  const Byte* p = reinterpret_cast<const Byte*>(p_) + 1;
  const Byte* const end = reinterpret_cast<const Byte*>(end_);
  for (;;) {
    const Byte* run = p;
    while (kReadPlain[*p]) ++p;
    out.append(reinterpret_cast<const char*>(run), p - run);
    const Byte c = *p;
    if (c == '"') {
      p_ = reinterpret_cast<const char*>(p + 1);
      return;
    }
    if (c == '\\') {
      const Byte e = p[1];
      p += 2;
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t r = Hex4(reinterpret_cast<const char*>(p));
          p += 4;
          if (r >= 0xD800 && r < 0xE000) {
            // A high surrogate followed by an escaped low one is one code
            // point; any other surrogate is replaced.
            if (r < 0xDC00 && p[0] == '\\' && p[1] == 'u') {
              const uint32_t low = Hex4(reinterpret_cast<const char*>(p + 2));
              if (low >= 0xDC00 && low < 0xE000) {
                r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
                p += 6;
                AppendUtf8(out, r);
                break;
              }
            }
            r = 0xFFFD;
          }
          AppendUtf8(out, r);
          break;
        }
        default:  // '"', '\\', '/'
          out.push_back(static_cast<char>(e));
      }
      continue;
    }
    // A byte >= 0x80 (control bytes cannot occur in a scanned string).
    const int n = Utf8Length(p, end);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      out.append(kReplacementUtf8, 3);
      ++p;
    }
  }
}

// Takes the longest run of number characters. The bytes that may follow a value never match, and
// the Reader's text ends where Scan's value ended, so the run is exactly the literal.
std::string_view Reader::ReadNumber() {
  Peek();
  const char* start = p_;
  while (p_ < end_) {
    const char c = *p_;
    if (IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
      ++p_;
    } else {
      break;
    }
  }
  return {start, static_cast<size_t>(p_ - start)};
}

// Steps over "true" or "false" by length alone; Scan has checked the letters.
bool Reader::ReadBool() {
  if (Peek() == 't') {
    p_ += 4;
    return true;
  }
  p_ += 5;
  return false;
}

void Reader::SkipString() {
  ++p_;
  for (;;) {
    const char c = *p_;
    if (c == '"') {
      ++p_;
      return;
    }
    p_ += c == '\\' ? 2 : 1;
  }
}

// Skips one whole value. `depth` counts the containers opened inside it, and commas and colons are
// stepped over. A scalar ends the loop after one pass.
void Reader::Skip() {
  size_t depth = 0;
  do {
    switch (Peek()) {
      case '{':
      case '[':
        ++p_;
        ++depth;
        break;
      case '}':
      case ']':
        ++p_;
        --depth;
        break;
      case ',':
      case ':':
        ++p_;
        break;
      case '"':
        SkipString();
        break;
      case 't':
      case 'n':
        p_ += 4;
        break;
      case 'f':
        p_ += 5;
        break;
      default:
        ReadNumber();
    }
  } while (depth > 0);
}

// `slot` is where the next value is stored: the root first, then a new array element or an object
// member. After each value, the inner loop closes finished containers and picks the next slot.
Value Reader::ReadValue(std::string_view* bad_number) {
  Value root;
  // Open containers. Pointers stay valid: a container only grows while it is
  // the innermost open one, and object members never move.
  std::vector<Value*> open;
  std::string key;
  Value* slot = &root;
  for (;;) {
    switch (Peek()) {
      case '{':
        ++p_;
        *slot = Value::object();
        open.push_back(slot);
        break;
      case '[':
        ++p_;
        *slot = Value::array();
        open.push_back(slot);
        break;
      case '"': {
        std::string s;
        ReadString(s);
        *slot = std::move(s);
        break;
      }
      case 't':
      case 'f':
        *slot = ReadBool();
        break;
      case 'n':
        ReadNull();
        *slot = nullptr;
        break;
      default: {
        const std::string_view literal = ReadNumber();
        double d;
        if (ParseDouble(literal, &d)) {
          *slot = d;
        } else {
          // Only the first number too large for a double is kept. The view points into the text,
          // and its slot becomes null so reading goes on.
          if (bad_number->empty()) *bad_number = literal;
          *slot = nullptr;
        }
      }
    }
    // Find where the next value goes, closing finished containers.
    for (;;) {
      if (open.empty()) return root;
      Value* top = open.back();
      if (!More()) {
        open.pop_back();
        continue;
      }
      if (top->is_object()) {
        ReadKey(key);
        // Indexing the object inserts the key or finds it, so a repeated key overwrites the
        // earlier value and the last one wins.
        slot = &top->get_ref<Value::object_t&>()[key];
      } else {
        auto& array = top->get_ref<Value::array_t&>();
        slot = &array.emplace_back();
      }
      break;
    }
  }
}

namespace {

// One open container of ReadEncoded. An array's text grows in place; an
// object gathers its members (kept sorted, a repeated key replacing the
// earlier value) and is written when it closes. `text` of an object holds the
// value of the member being read.
struct EncodedFrame {
  // Whether the container has begun an element. For an object it means `text` holds a member value
  // that must be stored under `key`.
  bool object = false;
  bool has_element = false;
  std::string text;
  std::string key;
  std::map<std::string, std::string> members;
};

// Appends `piece` to `sink`, taking it over when `sink` is still empty.
void Put(std::string& sink, std::string&& piece) {
  // A finished object's text, or the root, moves in without a copy when the sink is empty.
  if (sink.empty()) {
    sink = std::move(piece);
  } else {
    sink.append(piece);
  }
}

}  // namespace

// Each value's canonical text is appended to sink(): the innermost frame's text, or `root` at top
// level. Strings are escaped again by AppendString, and numbers pass through ParseDouble and
// AppendNumber, so "1E2" becomes "100" and "1.0" becomes "1".
std::string Reader::ReadEncoded(std::string_view* bad_number) {
  // Iterative, like ReadValue: nesting depth costs heap, never stack.
  std::string root;
  std::vector<EncodedFrame> open;
  // Evaluated on every call, because the innermost frame changes as containers open and close.
  auto sink = [&]() -> std::string& { return open.empty() ? root : open.back().text; };
  for (;;) {
    switch (const char c = Peek()) {
      case '{':
      case '[':
        ++p_;
        open.emplace_back();
        open.back().object = c == '{';
        // Only arrays write their bracket up front; an object's text is built when it closes, from
        // its sorted members.
        if (c == '[') open.back().text.push_back('[');
        break;
      case '"': {
        std::string s;
        ReadString(s);
        AppendString(sink(), s);
        break;
      }
      case 't':
      case 'f':
        sink().append(ReadBool() ? "true" : "false");
        break;
      case 'n':
        ReadNull();
        sink().append("null");
        break;
      default: {
        const std::string_view literal = ReadNumber();
        double d;
        if (ParseDouble(literal, &d)) {
          AppendNumber(sink(), d);
        } else {
          if (bad_number->empty()) *bad_number = literal;
          sink().append("null");
        }
      }
    }
    // Find where the next value goes, closing finished containers.
    for (;;) {
      if (open.empty()) return root;
      EncodedFrame& top = open.back();
      if (top.object) {
        // Stores the value just read under its key; a repeated key replaces the earlier value.
        // Right after '{', has_element is false, so nothing is stored. clear() is needed because a
        // moved-from string has unspecified contents.
        if (top.has_element) top.members[top.key] = std::move(top.text);
        top.text.clear();
      }
      if (!More()) {
        // Objects are written in the map's ascending byte order; done.size() > 1 means a member is
        // already in. Arrays add ']' to the text they built.
        std::string done;
        if (top.object) {
          done.push_back('{');
          for (const auto& [k, v] : top.members) {
            if (done.size() > 1) done.push_back(',');
            AppendString(done, k);
            done.push_back(':');
            done.append(v);
          }
          done.push_back('}');
        } else {
          done = std::move(top.text);
          done.push_back(']');
        }
        open.pop_back();
        // Runs after the pop, so sink() is now the parent frame's text, or the root.
        Put(sink(), std::move(done));
        continue;
      }
      if (top.object) {
        ReadKey(top.key);
      } else if (top.has_element) {
        // Array elements after the first are preceded by a comma.
        top.text.push_back(',');
      }
      top.has_element = true;
      break;
    }
  }
}

// If the value at the cursor is already in ReadEncoded's form, it returns a view of that text and
// leaves p_ after it. Otherwise it restores p_ and returns a default view, whose data() is null,
// which is the case Encoded::str treats as "no view".
std::string_view Reader::SkipEncoded() {
  Peek();
  const char* const start = p_;
  std::string scratch, decoded;
  if (CheckEncoded(scratch, decoded)) return {start, static_cast<size_t>(p_ - start)};
  p_ = start;
  return {};
}

// The walk of SkipEncoded. Iterative, like ReadEncoded. ReadEncoded sorts
// object keys and keeps a repeated key's last value, so only strictly
// ascending keys pass through unchanged: each open object keeps its last key
// (std::string compares bytes as unsigned, as the sorted members do).
bool Reader::CheckEncoded(std::string& scratch, std::string& decoded) {
  struct Open {
    bool object;
    bool has_key = false;
    std::string last_key;
  };
  std::vector<Open> open;
  // A string token at p_ that AppendString writes back byte for byte; its
  // decoded text is left in `decoded`.
  auto string_as_written = [&] {
    if (p_ == end_ || *p_ != '"') return false;
    const char* token = p_;
    ReadString(decoded);
    scratch.clear();
    AppendString(scratch, decoded);
    return std::string_view(token, static_cast<size_t>(p_ - token)) == scratch;
  };
  // An object key in order, and the colon right after it.
  auto key_as_written = [&] {
    if (!string_as_written()) return false;
    Open& top = open.back();
    // Keys must be strictly ascending. A repeated key fails, since ReadEncoded would drop the
    // earlier value.
    if (top.has_key && !(top.last_key < decoded)) return false;
    top.has_key = true;
    top.last_key.swap(decoded);
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  };
  for (;;) {
    // At a value: no white space may stand before it.
    if (p_ == end_) return false;
    // *p_ is read without Peek, so any white space fails the check: in "[1, 2]" the space reaches
    // the default case and returns false.
    switch (*p_) {
      case '{':
      case '[': {
        const bool object = *p_ == '{';
        ++p_;
        // "{}" and "[]" pass at once. A non-empty object must open with its first key straight
        // away.
        if (p_ < end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          break;
        }
        open.push_back(Open{object});
        if (object && !key_as_written()) return false;
        continue;
      }
      case '"':
        if (!string_as_written()) return false;
        break;
      case 't':
      case 'f':
        // Only the length is stepped over; Scan has checked the letters.
        ReadBool();
        break;
      case 'n':
        ReadNull();
        break;
      default: {
        // A number passes only if its text is exactly what AppendNumber writes: "1e2" and "-0.0"
        // fail because "100" and "-0" would be written. A number too large for a double fails, so
        // ReadEncoded handles it and reports it.
        if (!IsDigit(*p_) && *p_ != '-') return false;
        const std::string_view literal = ReadNumber();
        double d;
        if (!ParseDouble(literal, &d)) return false;
        scratch.clear();
        AppendNumber(scratch, d);
        if (literal != scratch) return false;
      }
    }
    // After a value: a comma and the next element, or closing brackets.
    for (;;) {
      if (open.empty()) return true;
      if (p_ == end_) return false;
      // After a value, ',' leads to the next element. The matching closing bracket pops its
      // container and the loop goes on outward. Anything else fails.
      const char c = *p_++;
      if (c == ',') {
        if (open.back().object && !key_as_written()) return false;
        break;
      }
      if (c != (open.back().object ? '}' : ']')) return false;
      open.pop_back();
    }
  }
}

}  // namespace wf::json::internal
