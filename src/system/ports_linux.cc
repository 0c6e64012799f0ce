// TCP and UDP endpoints from /proc/net and their owners from /proc/*/fd.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "input/address_text.h"
#include "system/internal/files.h"
#include "system/internal/text.h"
#include "system/linux_sources.h"

namespace wf::system {
namespace {

// Connection kinds and their labels: 1 tcp, 2 tcp4, 3 tcp6, 4 udp, 5 udp4,
// 6 udp6, 7 unix. A /proc/net table fixes both transport and family.
std::string_view ProtocolLabel(int kind) {
  static constexpr std::string_view kLabels[] = {"unknown", "tcp",  "tcp4", "tcp6",
                                                 "udp",     "udp4", "udp6", "unix"};
  return kind >= 1 && kind <= 7 ? kLabels[kind] : kLabels[0];
}

struct Table {
  const char* file;
  bool tcp;
  bool v6;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<uint32_t> ParseHex32(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}

// "0100007F:1F90" -> "127.0.0.1", 8080. The kernel prints each 32-bit word
// of the address as a host-order number, so the word's in-memory bytes are
// the address bytes.
bool ParseAddress(std::string_view text, bool v6, std::string* addr, uint32_t* port) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view hex = text.substr(0, colon);
  std::optional<uint32_t> p = ParseHex32(text.substr(colon + 1));
  if (!p || hex.size() != (v6 ? 32u : 8u)) return false;
  unsigned char bytes[16];
  for (size_t w = 0; w < hex.size() / 8; ++w) {
    std::optional<uint32_t> word = ParseHex32(hex.substr(w * 8, 8));
    if (!word) return false;
    std::memcpy(bytes + w * 4, &*word, 4);
  }
  *addr = input::FormatIpAddress({bytes, v6 ? 16u : 4u}).str();
  *port = *p;
  return true;
}

// One row of a table: "sl local remote st tx:rx tr:when retrnsmt uid
// timeout inode ...".
void ParseRow(std::string_view line, const Table& table, std::string_view label,
              std::vector<Endpoint>* out) {
  std::string_view f[10];
  // The header line has no address and is dropped with the malformed rows.
  if (internal::SplitFields(line, f, 10) < 10) return;
  Endpoint e;
  if (!ParseAddress(f[1], table.v6, &e.conn.local_addr, &e.conn.local_port)) return;
  if (e.conn.local_port == 0) return;
  e.conn.protocol = label;
  if (table.tcp) {
    if (!ParseAddress(f[2], table.v6, &e.conn.remote_addr, &e.conn.remote_port)) return;
    e.conn.status = TcpStateName(static_cast<int>(ParseHex32(f[3]).value_or(0)));
  }
  e.inode = internal::ParseUint(f[9]).value_or(0);
  out->push_back(std::move(e));
}

}  // namespace

std::string_view TcpStateName(int state) {
  switch (state) {
    case 1:
      return "ESTABLISHED";
    case 2:
      return "SYN_SENT";
    case 3:
      return "SYN_RECEIVED";
    case 4:
      return "FIN_WAIT_1";
    case 5:
      return "FIN_WAIT_2";
    case 6:
      return "TIME_WAIT";
    case 7:
      return "CLOSED";
    case 8:
      return "CLOSE_WAIT";
    case 9:
      return "LAST_ACK";
    case 10:
      return "LISTEN";
    case 11:
      return "CLOSING";
    case 12:
      return "SYN_RECEIVED";  // TCP_NEW_SYN_RECV: a request socket
    default:
      return "";
  }
}

Result<std::vector<Endpoint>> ReadEndpoints(const std::string& root) {
  static constexpr Table kTables[] = {
      {"tcp", true, false}, {"tcp6", true, true}, {"udp", false, false}, {"udp6", false, true}};
  std::vector<Endpoint> out;
  for (const Table& t : kTables) {
    const std::string path = root + "/proc/net/" + t.file;
    const std::string_view label = ProtocolLabel((t.tcp ? 1 : 4) + (t.v6 ? 2 : 1));
    Status read =
        internal::ForEachLine(path, [&](std::string_view line) { ParseRow(line, t, label, &out); });
    if (!read.ok()) {
      if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) continue;  // no IPv6 here
      return read.error();
    }
  }
  return out;
}

std::unordered_map<uint64_t, int32_t> ReadSocketOwners(const std::string& root,
                                                       std::unordered_set<int32_t>* live_pids) {
  std::unordered_map<uint64_t, int32_t> owners;
  const std::string proc = root + "/proc";
  Result<std::vector<std::string>> names = internal::ListDir(proc);
  if (!names.ok()) return owners;
  char link[64];
  for (const std::string& name : *names) {
    std::optional<uint64_t> pid = internal::ParseUint(name);
    if (!pid || *pid == 0 || *pid > INT32_MAX) continue;
    if (live_pids != nullptr) live_pids->insert(static_cast<int32_t>(*pid));
    DIR* dir = ::opendir((proc + "/" + name + "/fd").c_str());
    if (dir == nullptr) continue;  // ended, or another user's without privileges
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      ssize_t n = ::readlinkat(dfd, e->d_name, link, sizeof link - 1);
      // "socket:[12345]"
      if (n < 10 || std::memcmp(link, "socket:[", 8) != 0 || link[n - 1] != ']') continue;
      std::optional<uint64_t> inode =
          internal::ParseUint(std::string_view(link + 8, static_cast<size_t>(n) - 9));
      if (inode) owners.emplace(*inode, static_cast<int32_t>(*pid));
    }
    ::closedir(dir);
  }
  return owners;
}

}  // namespace wf::system
