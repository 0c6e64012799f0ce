// The Windows proxy rules, kept as pure functions so that a Windows build
// writes exactly these values and so that their edge cases are tested on
// every platform: the WinINet per-connection option lists of the three proxy
// modes, the bypass-list filter, and the reading of tasklist's CSV output.
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wf::proxy::wininet {

// Option numbers and flag bits of the per-connection option list.
inline constexpr uint32_t kPerConnFlags = 1;
inline constexpr uint32_t kPerConnProxyServer = 2;
inline constexpr uint32_t kPerConnProxyBypass = 3;
inline constexpr uint32_t kPerConnAutoconfigUrl = 4;
inline constexpr uint32_t kProxyTypeDirect = 1;
inline constexpr uint32_t kProxyTypeProxy = 2;
inline constexpr uint32_t kProxyTypeAutoProxyUrl = 4;
inline constexpr uint32_t kProxyTypeAutoDetect = 8;

// One INTERNET_PER_CONN_OPTIONW: a number (flags) or a text.
struct Option {
  uint32_t option = 0;
  bool is_text = false;
  uint32_t number = 0;
  std::string text;

  bool operator==(const Option&) const = default;
};

// flags 5 (direct | PAC URL), then the auto-configuration URL.
std::vector<Option> PacOptions(std::string_view url);
// flags 3 (direct | proxy), the server "host:port", the filtered bypass list.
std::vector<Option> GlobalOptions(std::string_view host, std::string_view port,
                                  std::string_view bypass);
// flags 9 (direct | automatic detection) only: the stored server, bypass
// list and PAC URL stay in place, inactive.
std::vector<Option> OffOptions();

// The bypass setting for a client's blank-separated list: "<local>" first,
// then the pieces in order without repeats; pieces holding a slash (address
// ranges) and IP addresses other than 127.0.0.1 are dropped; joined by ';'.
//   "localhost 127.0.0.1 10.0.0.0/8 192.168.1.1 *.lan localhost"
//     -> "<local>;localhost;127.0.0.1;*.lan"
std::string FilterWinInetBypass(std::string_view bypass);

// The PIDs in `tasklist /FO CSV /NH` output, in order: per non-empty line
// without "INFO: No tasks", the second comma-separated field with its
// surrounding double quotes removed, when anything is left.
std::vector<std::string> ParseTasklistPids(std::string_view output);

}  // namespace wf::proxy::wininet
