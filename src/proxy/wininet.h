// The Windows proxy rules, kept as pure functions so that a Windows build
// writes exactly these values in exactly this order and so that their edge
// cases are tested on every platform: the WinINet per-connection option
// lists of the three proxy modes, the bypass-list filter, and the sequence of
// InternetSetOptionW calls that writes a list and announces it.
// Pure and thread-safe (SetOptions as far as its `call` is).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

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

// InternetSetOptionW's option numbers: the per-connection list, then the
// notices that tell running programs the settings changed.
inline constexpr uint32_t kOptionPerConnection = 75;
inline constexpr uint32_t kOptionSettingsChanged = 39;
inline constexpr uint32_t kOptionProxySettingsChanged = 95;
inline constexpr uint32_t kOptionRefresh = 37;

// One InternetSetOptionW call with a null internet handle: `options` is the
// per-connection list for kOptionPerConnection and null for a notice (no
// buffer, length 0). Returns the system's reason on failure.
using SetOptionCall =
    std::function<Status(uint32_t option, const std::vector<Option>* options)>;

// Writes `options`, then sends the notices 39, 95 and 37, in this order. The
// first failure ends the sequence, named by its call:
// "InternetSetOption(PerConnectionOption): <reason>", then
// "InternetSetOption(SettingsChanged)", "(ProxySettingsChanged)",
// "(Refresh)". What was written stays written.
[[nodiscard]] Status SetOptions(const std::vector<Option>& options, const SetOptionCall& call);

}  // namespace wf::proxy::wininet
