#include "proxy/gnome_settings.h"

#include <algorithm>
#include <iterator>
#include <string_view>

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
  // The filter leaves no repeats and puts "<local>" first, so only a later
  // piece equal to one of the loopback names can repeat: three comparisons
  // per piece keep the list linear without hashing every piece again.
  constexpr std::string_view kLoopback[] = {"localhost", "127.0.0.0/8", "::1"};
  const std::string filtered = wininet::FilterWinInetBypass(bypass);
  std::vector<std::string> ignore;
  ignore.reserve(static_cast<size_t>(std::count(filtered.begin(), filtered.end(), ';')) + 3);
  std::string_view rest = filtered;
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    std::string_view piece = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    if (piece == "<local>") {
      ignore.insert(ignore.end(), std::begin(kLoopback), std::end(kLoopback));
    } else if (std::find(std::begin(kLoopback), std::end(kLoopback), piece) == std::end(kLoopback)) {
      ignore.emplace_back(piece);
    }
  }
  writes.push_back(Write{kProxySchema, "ignore-hosts", std::move(ignore)});
  writes.push_back(Mode("manual"));
  return writes;
}

std::vector<Write> OffWrites() { return {Mode("none")}; }

}  // namespace wf::proxy::gnome
