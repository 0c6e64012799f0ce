// The desktop proxy settings (GSettings schema org.gnome.system.proxy, read
// by GNOME, Chromium, Firefox and every GIO/libproxy program) that stand for
// each proxy mode on Linux, as a list of writes. Values come first and the
// mode last, so a reader never sees a mode with the previous mode's values.
// Pure and thread-safe; applying the writes is
// internal/desktop_settings_linux.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace wf::proxy::gnome {

inline constexpr char kProxySchema[] = "org.gnome.system.proxy";

// One key write: a text ('s' or an enum), an integer ('i') or a text list ('as').
struct Write {
  std::string schema;
  std::string key;
  std::variant<std::string, int32_t, std::vector<std::string>> value;

  bool operator==(const Write&) const = default;
};

// autoconfig-url = url, then mode = 'auto'.
std::vector<Write> PacWrites(std::string_view url);

// host and port in the http, https and ftp sub-schemas; ignore-hosts = the
// filtered bypass list with "<local>" written as localhost, 127.0.0.0/8 and
// ::1 (repeats dropped); then mode = 'manual'. `port` must already be a
// decimal integer; one outside 0..65535 cannot be stored and gives
// "port <port> is out of range 0..65535".
[[nodiscard]] Result<std::vector<Write>> GlobalWrites(std::string_view host,
                                                      std::string_view port,
                                                      std::string_view bypass);

// mode = 'none' only: the values of the other modes stay stored.
std::vector<Write> OffWrites();

}  // namespace wf::proxy::gnome
