/*
 * Formats access-log fields and converts paths between percent-encoded, decoded, log-quoted and
 * HTML forms; each function appends to or replaces a caller's buffer and keeps no state.
 */
#include "http/internal/text.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace wf::http::internal {

// "123.456µs"-style text with three decimals, built without floating point.
void AppendLatency(std::string& out, std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns < 1000) {
    out.append(std::to_string(ns)).append("ns");
    return;
  }
  const char* unit = "µs";
  int64_t div = 1000;
  if (ns >= 1000000000) {
    unit = "s";
    div = 1000000000;
  } else if (ns >= 1000000) {
    unit = "ms";
    div = 1000000;
  }
  // For 1234567ns, div is 1000000, so milli_units is 1234 and the text is "1.234ms"; the fraction
  // is truncated, not rounded.
  int64_t milli_units = ns / (div / 1000);  // thousandths of the unit
  std::string frac = std::to_string(milli_units % 1000);
  out.append(std::to_string(milli_units / 1000)).push_back('.');
  // The fraction is zero-padded: 1005000ns gives milli_units 1005 and frac "5", written "1.005ms".
  out.append(3 - frac.size(), '0').append(frac).append(unit);
}

void AppendPadded(std::string& out, std::string_view text, size_t width, bool left) {
  size_t pad = text.size() < width ? width - text.size() : 0;
  if (!left) out.append(pad, ' ');
  out.append(text);
  if (left) out.append(pad, ' ');
}

// The decoded path may hold any byte: quotes, backslashes and control
// characters are escaped so one request stays one line.
void AppendLogQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Bytes 0x80 and above pass through unchanged; only C0 controls and DEL are escaped.
    if (c >= 0x20 && c != 0x7f && c != '"' && c != '\\') {
      out.push_back(ch);
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else {
      // Other controls become two lowercase hex digits, e.g. 0x1b gives "\x1b".
      out.append("\\x").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void AssignUnescaped(std::string& out, std::string_view raw, bool plus_is_space) {
  out.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    // Two bytes must follow the '%'; a trailing "%4" or "%zz" is copied literally, byte by byte.
    if (raw[i] == '%' && i + 2 < raw.size() && HexDigit(raw[i + 1]) >= 0 &&
        HexDigit(raw[i + 2]) >= 0) {
      // Any byte can result, including NUL or '%'; "%2541" gives "%41" and is not decoded again,
      // because i skips past the digits.
      out += static_cast<char>(HexDigit(raw[i + 1]) * 16 + HexDigit(raw[i + 2]));
      i += 2;
    } else if (raw[i] == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += raw[i];
    }
  }
}

void AppendPathEscaped(std::string& out, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : path) {
    // strchr also matches the terminating NUL, so a zero byte passes this test; the inner check
    // sends it to the "%00" escape instead.
    if (std::isalnum(c) != 0 || std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr) {
      if (c != 0) {
        out.push_back(static_cast<char>(c));
        continue;
      }
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
}

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        // Quotes become numeric references, so escaped text can sit inside single- or
        // double-quoted attributes.
        out.append("&#34;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      default:
        out.push_back(c);
    }
  }
}

}  // namespace wf::http::internal
