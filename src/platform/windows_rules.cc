/*
 * Implements the Windows start rules as string functions that make no system calls. QuoteArg and
 * CommandLine build the command line for an ordinary program. For a program that IsBatchFile
 * recognises, CheckBatchArgument vets each argument and BatchCommandLine wraps the call for cmd,
 * with PlainForCmd deciding which arguments need quotes. PathExtensions, IsPathLike and
 * SearchCandidates produce the ordered list of files an executable search tries, with HasExtension
 * and Join as helpers, and DescribeExit formats exit codes.
 */
#include "platform/windows_rules.h"

#include <fmt/format.h>

#include "core/win_path.h"

namespace wf::platform::windows {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the last path element holds a dot.
bool HasExtension(std::string_view path) {
  // The scan runs from the end and stops at the first separator or drive colon, so a dot in a
  // directory name does not count: "a.d\tool" has no extension, "tool.exe" has one.
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '.') return true;
    if (IsSeparator(c) || c == ':') return false;
  }
  return false;
}

std::string Join(std::string_view dir, std::string_view file) {
  std::string out(dir);
  if (!out.empty() && !IsSeparator(out.back())) out.push_back('\\');
  out.append(file);
  return out;
}

}  // namespace

std::string QuoteArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  size_t backslashes = 0;
  // Example: the five characters a, \, \, ", b: the run of two before the quote becomes 2*2+1 = 5
  // backslashes, giving "a\\\\\"b" in quotes.
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them; before a quote
    // each one must be doubled, and the quote itself escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote follows: the trailing run is doubled.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string CommandLine(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& arg : argv) {
    if (!out.empty()) out.push_back(' ');
    out.append(QuoteArg(arg));
  }
  return out;
}

bool IsBatchFile(std::string_view program) {
  // The system opens "t.bat. ", "t.bat::$DATA" and "t.bat" alike.
  std::string lower;
  // Only ASCII letters are lowered, so "T.BAT::$DATA" becomes "t.bat" with extension ".bat".
  for (char c : program) lower.push_back(Lower(c));
  std::string_view name = lower;
  constexpr std::string_view kDataStream = "::$data";
  if (name.size() >= kDataStream.size() &&
      name.substr(name.size() - kDataStream.size()) == kDataStream) {
    name.remove_suffix(kDataStream.size());
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  std::string ext;
  const size_t dot = name.rfind('.');
  // The last dot counts only when no separator follows it, so "dir.bat\tool" is not a batch file.
  if (dot == std::string_view::npos) return false;
  for (char c : name.substr(dot)) {
    if (IsSeparator(c)) return false;
    ext.push_back(c);
  }
  return ext == ".bat" || ext == ".cmd";
}

Status CheckBatchArgument(std::string_view arg) {
  for (char c : arg) {
    if (c == '"') return Error("a batch file cannot be given a double quote: it would end cmd's quoting");
    if (c == '%') return Error("a batch file cannot be given a percent sign: cmd expands it even within quotes");
    if (c == '\r' || c == '\n') {
      return Error("a batch file cannot be given a line break: cmd would end the command there");
    }
    const auto u = static_cast<unsigned char>(c);
    // Tab is allowed, other bytes below 0x20 and DEL are refused, and bytes from 0x80 up pass.
    if ((u < 0x20 && c != '\t') || u == 0x7f) {
      return Error("a batch file cannot be given a control character");
    }
  }
  return OkStatus();
}

namespace {

// True when cmd reads `c` as plain text outside quotes.
bool PlainForCmd(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80) return true;  // part of a non-ASCII character
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("#$*+-./:?@\\_").find(c) != std::string_view::npos;
}

}  // namespace

Result<std::string> BatchCommandLine(std::string_view cmd, std::string_view script,
                                     const std::vector<std::string>& args) {
  // The script path goes between quotes without escaping, so a quote or a percent sign in it is
  // refused instead.
  if (script.find('"') != std::string_view::npos) {
    return Error("the batch file's path holds a double quote");
  }
  if (script.find('%') != std::string_view::npos) {
    return Error("the batch file's path holds a percent sign");
  }
  // /s: cmd drops the first and the last quote of what follows /c and runs
  // the rest as written.
  std::string line = "\"" + std::string(cmd) + "\" /d /e:on /v:off /s /c \"\"" +
                     std::string(script) + "\"";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (Status s = CheckBatchArgument(arg); !s.ok()) {
      // Arguments are numbered from 1, matching %1 in the batch file.
      return Error(fmt::format("argument {}: {}", i + 1, s.error().text()));
    }
    // Example: args {"x", "a & b", ""} append ` x "a & b" ""`; the final quote closes the one
    // opened after /c, and /s strips that pair.
    bool quote = arg.empty();
    for (char c : arg) quote = quote || !PlainForCmd(c);
    line.push_back(' ');
    if (quote) line.push_back('"');
    line.append(arg);
    if (quote) line.push_back('"');
  }
  line.push_back('"');
  return line;
}

std::vector<std::string> PathExtensions(std::string_view pathext) {
  std::vector<std::string> exts;
  while (!pathext.empty()) {
    size_t semi = pathext.find(';');
    std::string_view piece = pathext.substr(0, semi);
    pathext = semi == std::string_view::npos ? std::string_view() : pathext.substr(semi + 1);
    // Empty pieces and those without a leading dot are dropped: ".EXE;;bat;.Cmd" gives ".exe" and
    // ".cmd".
    if (piece.empty() || piece[0] != '.') continue;
    std::string ext;
    for (char c : piece) ext.push_back(Lower(c));
    exts.push_back(std::move(ext));
  }
  // The default also applies when PATHEXT is empty.
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  return exts;
}

bool IsPathLike(std::string_view file) { return file.find_first_of("\\/:") != std::string_view::npos; }

std::vector<std::string> SearchCandidates(std::string_view file, std::string_view path_list,
                                          const std::vector<std::string>& extensions) {
  std::vector<std::string> out;
  auto add_place = [&](const std::string& base) {
    if (HasExtension(base)) out.push_back(base);
    for (const std::string& ext : extensions) out.push_back(base + ext);
  };
  // An empty name gets no candidates at all.
  if (file.empty()) return out;
  if (IsPathLike(file)) {
    add_place(std::string(file));
    return out;
  }
  while (true) {
    size_t semi = path_list.find(';');
    std::string dir;
    for (char c : path_list.substr(0, semi)) {
      // Double quotes are removed anywhere in an entry, not only at its ends.
      if (c != '"') dir.push_back(c);
    }
    // Example: with extensions {".exe"}, "git" in "C:\bin" yields "C:\bin\git.exe", while "git.sh"
    // yields "C:\bin\git.sh" and then "C:\bin\git.sh.exe".
    if (core::winpath::IsAbs(dir)) add_place(Join(dir, file));
    if (semi == std::string_view::npos) break;
    path_list.remove_prefix(semi + 1);
  }
  return out;
}

std::string DescribeExit(uint32_t code) {
  // 0x10000 is 65536; {:#x} writes the 0x prefix and lower-case hex digits.
  if (code >= 0x10000) return fmt::format("exit status {:#x}", code);
  return fmt::format("exit status {}", code);
}

}  // namespace wf::platform::windows
