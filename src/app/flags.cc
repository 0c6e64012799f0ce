/*
 * Parses the service's command line into Flags and renders two help texts. ParseFlags walks the
 * arguments in order against a fixed set of names. Integer values go through ParseInt64 and a
 * -help value through ParseBool. The first bad argument returns a kError outcome with its message,
 * and -h returns kHelpListing at once. FlagListing and UsageText only format text around the
 * program name, and the defaults they print match the initializers in Flags.
 */
#include "app/flags.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace wf::app {
namespace {

// Integer syntax of the flag values: optional sign, then decimal, or 0x/0o/0b
// prefixes, or a leading 0 for octal; "_" only between digits after a prefix.
bool ParseInt64(std::string_view text, int64_t* out) {
  // A copy, so strtoull gets a NUL-terminated buffer.
  std::string s(text);
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  // The sign comes before any prefix, so "-0x10" gives -16.
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  int base = 10;
  std::string digits = s.substr(i);
  // Needs at least two characters, so a lone "0" stays decimal zero.
  if (digits.size() > 1 && digits[0] == '0') {
    char p = static_cast<char>(digits[1] | 0x20);
    // OR-ing in 0x20 lowercases an ASCII letter, so "0X1F" is hex 31. Any other second character
    // means a leading-zero octal: "010" gives 8, and "09" fails later at the digit check.
    if (p == 'x') base = 16, digits = digits.substr(2);
    else if (p == 'o') base = 8, digits = digits.substr(2);
    else if (p == 'b') base = 2, digits = digits.substr(2);
    else base = 8, digits = digits.substr(1);
    // Underscores are dropped only in this prefixed branch, wherever they stand. A decimal "1_000"
    // keeps its '_', which maps to 99 below and fails.
    std::string cleaned;
    for (char c : digits) {
      if (c != '_') cleaned += c;
    }
    digits = cleaned;
  }
  // "0x", "+" and "-" all leave no digits.
  if (digits.empty()) return false;
  // Every character is checked against the base first, because strtoull would itself accept
  // leading blanks, a sign or a "0x". For example, "0x0x5" leaves "0x5" after the prefix, and its
  // 'x' maps to 99 and fails.
  for (char c : digits) {
    int v = (c >= '0' && c <= '9') ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : 99;
    if (v >= base) return false;
  }
  // Cleared so that ERANGE can only come from this call.
  errno = 0;
  char* end = nullptr;
  unsigned long long mag = std::strtoull(digits.c_str(), &end, base);
  if (errno == ERANGE || *end != '\0') return false;
  // The magnitude may be at most 9223372036854775807 when positive, and one more when negative, so
  // INT64_MIN parses. The negation is done in unsigned arithmetic, which keeps the magnitude 2^63
  // from overflowing a signed value.
  if (!neg && mag > static_cast<unsigned long long>(INT64_MAX)) return false;
  if (neg && mag > static_cast<unsigned long long>(INT64_MAX) + 1) return false;
  *out = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return true;
}

// Only these twelve exact spellings count, so "yes" or "tRuE" are errors.
bool ParseBool(std::string_view s, bool* out) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    *out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    *out = false;
    return true;
  }
  return false;
}

}  // namespace

ParseOutcome ParseFlags(const std::vector<std::string>& args) {
  // Starts as kOk with the default Flags. On an error or a help return, whatever was already set
  // stays in flags, but kind tells the caller to ignore it.
  ParseOutcome r;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // Later arguments are not examined at all, so "run -port 1" leaves port at 7121.
    if (a.size() < 2 || a[0] != '-') break;  // first non-flag (or "-") stops parsing
    size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) break;  // "--" ends the flags
    }
    std::string_view body = a.substr(dashes);
    // Rejects "---x", "-=v" and "--=v".
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      r.kind = ParseOutcome::kError;
      r.error = fmt::format("bad flag syntax: {}", a);
      return r;
    }
    // Only the first '=' splits, so "-name=a=b" sets name to "a=b".
    size_t eq = body.find('=');
    std::string name(body.substr(0, eq));
    bool has_value = eq != std::string_view::npos;
    std::string value = has_value ? std::string(body.substr(eq + 1)) : std::string();

    // -help never takes the next argument as its value. So in "-help false", help stays true and
    // parsing stops at "false", which is not a flag.
    if (name == "help") {
      bool b = true;
      if (has_value && !ParseBool(value, &b)) {
        r.kind = ParseOutcome::kError;
        r.error = fmt::format("invalid boolean value \"{}\" for -help: parse error", value);
        return r;
      }
      r.flags.help = b;
      continue;
    }
    // Returns even after earlier flags, and also for "-h=anything".
    if (name == "h") {
      r.kind = ParseOutcome::kHelpListing;
      return r;
    }
    const bool is_int = name == "port" || name == "log-size-mb" || name == "log-keep";
    if (!is_int && name != "name" && name != "install" && name != "listen") {
      r.kind = ParseOutcome::kError;
      r.error = fmt::format("flag provided but not defined: -{}", name);
      return r;
    }
    // The next argument is taken whatever it looks like, so "-name -port" sets name to "-port".
    // The ++i below skips it. A repeated flag simply overwrites the earlier value.
    if (!has_value) {
      if (i + 1 >= args.size()) {
        r.kind = ParseOutcome::kError;
        r.error = fmt::format("flag needs an argument: -{}", name);
        return r;
      }
      value = args[++i];
    }
    // The field is chosen by name, and no range is checked here, so "-port 0" or "-log-keep -5"
    // parse.
    if (is_int) {
      int64_t number = 0;
      if (!ParseInt64(value, &number)) {
        r.kind = ParseOutcome::kError;
        r.error = fmt::format("invalid value \"{}\" for flag -{}: parse error", value, name);
        return r;
      }
      (name == "port" ? r.flags.port : name == "log-keep" ? r.flags.log_keep : r.flags.log_size_mb) =
          number;
    } else if (name == "name") {
      r.flags.name = value;
    } else if (name == "install") {
      r.flags.install = value;
    } else {
      r.flags.listen = value;
    }
  }
  return r;
}

// Lists the flags alphabetically, each with its type word and a tab-indented help line.
std::string FlagListing(const std::string& program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -help\n"
      "    \tShow help information\n"
      "  -install string\n"
      "    \tSource directory path for installation. If provided, performs installation and "
      "exits\n"
      "  -listen string\n"
      "    \tListen mode: 'auto' (platform default), 'tcp' (TCP port), 'socket' (Unix socket, "
      "Unix only) (default \"auto\")\n"
      "  -log-keep int\n"
      "    \tNumber of rotated log files kept beside the log file (default 3)\n"
      "  -log-size-mb int\n"
      "    \tSize in megabytes at which the log file is rotated, 0 for never (default 10)\n"
      "  -name string\n"
      "    \tApplication name for logging and configuration (default \"tolvenmark\")\n"
      "  -port int\n"
      "    \tServer port (default 7121)\n",
      program);
}

// Lists the same flags in a different order, then adds the listen modes and example command lines,
// each prefixed with the program name.
std::string UsageText(const std::string& p) {
  std::string out;
  out += "Wrenfold Helper Service\n";
  out += fmt::format("Usage: {} [options]\n\n", p);
  out += "Options:\n";
  out += "  -port int\n";
  out += "        Server port (default 7121)\n";
  out += "  -name string\n";
  out += "        Application name for logging and configuration (default \"tolvenmark\")\n";
  out += "  -install string\n";
  out += "        Source directory path for installation. If provided, performs installation "
         "and exits\n";
  out += "  -listen string\n";
  out += "        Listen mode: 'auto' (platform default), 'tcp' (TCP port), 'socket' (Unix "
         "socket, Unix only) (default \"auto\")\n";
  out += "  -log-size-mb int\n";
  out += "        Size in megabytes at which the log file is rotated, 0 for never (default 10)\n";
  out += "  -log-keep int\n";
  out += "        Number of rotated log files kept beside the log file (default 3)\n";
  out += "  -help\n";
  out += "        Show this help information\n\n";
  out += "Listen modes:\n";
  out += "  auto    - Use platform default (TCP on Windows, Unix socket on Linux/macOS)\n";
  out += "  tcp     - Use TCP port on all platforms (127.0.0.1:port)\n";
  out += "  socket  - Use Unix socket (Linux/macOS only)\n\n";
  out += "Examples:\n";
  out += fmt::format("  {}                        # Start with default settings\n", p);
  out += fmt::format("  {} -port 8080             # Start on port 8080\n", p);
  out += fmt::format("  {} -listen tcp            # Force TCP mode on all platforms\n", p);
  out += fmt::format("  {} -listen tcp -port 9000 # Use TCP on port 9000\n", p);
  out += fmt::format("  {} -listen socket         # Force Unix socket mode (Unix only)\n", p);
  out += fmt::format("  {} -name myapp            # Start with custom app name\n", p);
  out += fmt::format("  {} -install /path/to/source # Install service from source directory\n",
                     p);
  return out;
}

}  // namespace wf::app
