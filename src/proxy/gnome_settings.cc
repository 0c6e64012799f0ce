#include "proxy/gnome_settings.h"

#include <algorithm>

#include "input/checks.h"
#include "proxy/wininet.h"

namespace wf::proxy::gnome {
namespace {

Write Mode(const char* mode) { return Write{kProxySchema, "mode", std::string(mode)}; }

}  // namespace

std::vector<Write> PacWrites(std::string_view url) {
  return {Write{kProxySchema, "autoconfig-url", std::string(url)}, Mode("auto")};
}

Result<std::vector<Write>> GlobalWrites(std::string_view host, std::string_view port,
                                        std::string_view bypass) {
  int64_t number = 0;
  if (!input::ParseInt64(port, &number) || number < 0 || number > 65535) {
    return Error("port " + std::string(port) + " is out of range 0..65535");
  }
  std::vector<Write> writes;
  for (const char* sub : {"http", "https", "ftp"}) {
    std::string schema = std::string(kProxySchema) + "." + sub;
    writes.push_back(Write{schema, "host", std::string(host)});
    writes.push_back(Write{schema, "port", static_cast<int32_t>(number)});
  }
  // The same filter as on Windows, so both platforms bypass the same hosts;
  // "<local>" (plain host names on Windows) becomes the loopback names.
  std::vector<std::string> ignore;
  auto add = [&ignore](std::string_view host_pattern) {
    if (std::find(ignore.begin(), ignore.end(), host_pattern) == ignore.end()) {
      ignore.emplace_back(host_pattern);
    }
  };
  const std::string filtered = wininet::FilterWinInetBypass(bypass);
  std::string_view rest = filtered;
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    std::string_view piece = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    if (piece == "<local>") {
      add("localhost");
      add("127.0.0.0/8");
      add("::1");
    } else {
      add(piece);
    }
  }
  writes.push_back(Write{kProxySchema, "ignore-hosts", std::move(ignore)});
  writes.push_back(Mode("manual"));
  return writes;
}

std::vector<Write> OffWrites() { return {Mode("none")}; }

}  // namespace wf::proxy::gnome
