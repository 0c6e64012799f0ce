/*
 * Reads the text printed by resolvectl, netstat and netsh into DNS values, and checks the server
 * words resolvectl prints. Lines splits output at newlines and Fields splits a line at runs of
 * whitespace, so columns are read by their position. Matching uses literal English substrings, so
 * output in another language matches nothing and gives nullopt. DottedQuads scans any text for
 * IPv4 addresses. The windows functions read routes and interfaces; the linux_text ones read a
 * link's servers, keeping each word only if CheckLinkServer accepts it.
 */
#include "dns/rules.h"

#include <algorithm>
#include <cstdlib>

#include "dns/validate.h"
#include "input/checks.h"

namespace wf::dns {
namespace {

// This is the same set of characters isspace uses in the C locale, but it does not depend on the
// current locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Characters of host and interface names.
bool IsNameChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
         c == '_';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Splits at '\n' only, so a '\r' before it stays in the line until Trim or Fields drops it.
// "a\n\nb" gives "a", "", "b". A trailing newline adds no empty last line, because the loop stops
// once the text is empty.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

std::string Join(const std::vector<std::string_view>& fields, size_t from) {
  std::string out;
  for (size_t i = from; i < fields.size(); ++i) {
    if (i > from) out.push_back(' ');
    out.append(fields[i]);
  }
  return out;
}

// Digits at `pos`; returns their count.
size_t Digits(std::string_view s, size_t pos) {
  size_t n = 0;
  while (pos + n < s.size() && IsDigit(s[pos + n])) ++n;
  return n;
}

}  // namespace

std::optional<std::vector<std::string>> DottedQuads(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    bool ok = true;
    for (int part = 0; part < 4 && ok; ++part) {
      if (part > 0) {
        ok = end < text.size() && text[end] == '.';
        ++end;
      }
      size_t n = ok ? Digits(text, end) : 0;
      ok = ok && n > 0;
      end += n;
    }
    if (ok) {
      out.emplace_back(text.substr(i, end - i));
      i = end;
    } else {
      ++i;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// An absent list and an empty list both print as "DNSServers:[]".
std::string DescribeStatus(const DNSStatus& status) {
  std::string out = "&{InterfaceName:" + status.InterfaceName +
                    " IsAuto:" + (status.IsAuto ? "true" : "false") + " DNSServers:[";
  if (status.DNSServers.has_value()) {
    for (size_t i = 0; i < status.DNSServers->size(); ++i) {
      if (i > 0) out.push_back(' ');
      out += (*status.DNSServers)[i];
    }
  }
  return out + "]}";
}

namespace windows {

std::optional<std::string> NetstatDefaultRouteAddress(std::string_view output) {
  for (std::string_view raw : Lines(output)) {
    std::vector<std::string_view> fields = Fields(raw);
    std::string line = Join(fields, 0);
    if (line.find("0.0.0.0 0.0.0.0") == std::string::npos) continue;
    bool letter = false;
    for (char c : line) letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || fields.size() < 5) continue;
    return std::string(fields[fields.size() - 2]);
  }
  return std::nullopt;
}

std::optional<std::string> NetshDefaultRoute(std::string_view output) {
  for (std::string_view raw : Lines(output)) {
    std::string_view line = Trim(raw);
    if (line.find("0.0.0.0/0") == std::string_view::npos) continue;
    std::vector<std::string_view> fields = Fields(line);
    if (fields.size() >= 4) return std::string(fields.back());
  }
  return std::nullopt;
}

// Only "DHCP" and "dhcp" match; "Dhcp" does not.
bool NetshDnsFromDhcp(std::string_view output) {
  return output.find("DHCP") != std::string_view::npos ||
         output.find("dhcp") != std::string_view::npos;
}

// Lines with fewer than four fields and the header line are skipped. The name is fields 3 onward,
// rejoined with single spaces. For example, "Enabled Connected Dedicated Wi-Fi 2" gives an active
// "Wi-Fi 2". A run of spaces inside a name collapses to a single space.
std::optional<std::vector<NetworkInterface>> ParseNetshInterfaces(std::string_view output) {
  std::vector<NetworkInterface> list;
  for (std::string_view raw : Lines(output)) {
    std::string_view line = Trim(raw);
    if (line.empty() || line.find("Admin State") != std::string_view::npos) continue;
    std::vector<std::string_view> fields = Fields(line);
    if (fields.size() < 4) continue;
    NetworkInterface nic;
    nic.Name = Join(fields, 3);
    nic.DisplayName = nic.Name;
    nic.IsActive = fields[0] == "Enabled" && fields[1] == "Connected";
    list.push_back(std::move(nic));
  }
  if (list.empty()) return std::nullopt;
  return list;
}

}  // namespace windows

namespace linux_text {

std::vector<std::string> LinkServers(std::string_view output) {
  std::vector<std::string> servers;
  for (std::string_view line : Lines(output)) {
    // "Link N (name):" — interface names never hold a colon.
    size_t colon = line.find("):");
    if (colon == std::string_view::npos) continue;
    for (std::string_view word : Fields(line.substr(colon + 2))) {
      if (CheckLinkServer(word).ok()) servers.emplace_back(word);
    }
  }
  return servers;
}

// The parts are peeled off in order: first the #name, then the brackets or IPv4 port, then the
// %zone. The bare address that remains goes to ValidateDNSServer, and the port is checked last.
wf::Status CheckLinkServer(std::string_view word) {
  std::string_view addr = word;
  if (size_t hash = word.find('#'); hash != std::string_view::npos) {
    std::string_view name = word.substr(hash + 1);
    addr = word.substr(0, hash);
    // A DNS name (for TLS): at most 253 letters, digits, '.', '-' or '_'.
    if (name.empty() || name.size() > 253 ||
        !std::all_of(name.begin(), name.end(), IsNameChar)) {
      return Error("invalid server name");
    }
  }
  std::string_view port;
  // "[2001:db8::1]:53" gives address "2001:db8::1" and port "53". "[::1]x" is refused as an
  // invalid port.
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos) return Error("invalid DNS server IP address");
    std::string_view after = addr.substr(close + 1);
    addr = addr.substr(1, close - 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error("invalid port");
      port = after.substr(1);
      if (port.empty()) return Error("invalid port");
    }
  } else if (addr.find('.') != std::string_view::npos &&
             std::count(addr.begin(), addr.end(), ':') == 1) {
    port = addr.substr(addr.find(':') + 1);
    addr = addr.substr(0, addr.find(':'));
    if (port.empty()) return Error("invalid port");
  }
  if (size_t percent = addr.find('%'); percent != std::string_view::npos) {
    // An interface index or name (IFNAMSIZ - 1 bytes at most).
    std::string_view zone = addr.substr(percent + 1);
    addr = addr.substr(0, percent);
    if (zone.empty() || zone.size() > 15 ||
        !std::all_of(zone.begin(), zone.end(), IsNameChar)) {
      return Error("invalid zone");
    }
  }
  if (wf::Status valid = ValidateDNSServer(addr); !valid.ok()) return valid;
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), IsDigit)) {
      return Error("invalid port");
    }
    // The port has at most five digits, so atoi cannot overflow. "00053" passes as 53, and "0" and
    // "99999" are refused.
    if (int number = std::atoi(std::string(port).c_str()); number < 1 || number > 65535) {
      return Error("invalid port");
    }
  }
  return OkStatus();
}

}  // namespace linux_text

}  // namespace wf::dns
