#include "platform/windows_rules.h"

#include <fmt/format.h>

#include "core/win_path.h"

namespace wf::platform::windows {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the last path element holds a dot.
bool HasExtension(std::string_view path) {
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

std::vector<std::string> PathExtensions(std::string_view pathext) {
  std::vector<std::string> exts;
  while (!pathext.empty()) {
    size_t semi = pathext.find(';');
    std::string_view piece = pathext.substr(0, semi);
    pathext = semi == std::string_view::npos ? std::string_view() : pathext.substr(semi + 1);
    if (piece.empty() || piece[0] != '.') continue;
    std::string ext;
    for (char c : piece) ext.push_back(Lower(c));
    exts.push_back(std::move(ext));
  }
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
  if (file.empty()) return out;
  if (IsPathLike(file)) {
    add_place(std::string(file));
    return out;
  }
  while (true) {
    size_t semi = path_list.find(';');
    std::string dir;
    for (char c : path_list.substr(0, semi)) {
      if (c != '"') dir.push_back(c);
    }
    if (core::winpath::IsAbs(dir)) add_place(Join(dir, file));
    if (semi == std::string_view::npos) break;
    path_list.remove_prefix(semi + 1);
  }
  return out;
}

std::string DescribeExit(uint32_t code) {
  if (code >= 0x10000) return fmt::format("exit status {:#x}", code);
  return fmt::format("exit status {}", code);
}

}  // namespace wf::platform::windows
