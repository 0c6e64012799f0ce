// The owner of a loopback TCP connection's other end on Windows: the TCP
// connection table names the process holding each socket, and that
// process's access token names its user, its integrity level and whether it
// is an AppContainer. What to make of them is http/caller_rule.h's.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/win32.h"
#include "http/caller_rule.h"
#include "http/internal/owner_lookups.h"
#include "http/peer_cred.h"

namespace wf::http {
namespace {

using internal::ConnectionEnds;

// The table changes between the call that sizes it and the call that fills
// it; a few rounds always catch up, unless connections are opened faster than
// the table can be read, and then the caller is refused rather than waited
// for.
constexpr int kTableTries = 8;

Error Fail(const std::string& what, DWORD code) {
  return Error("peer user: " + what + ": " + core::Win32ErrorText(code));
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != nullptr) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// A socket address as the table writes it (address bytes, port in network
// byte order); a v4-mapped IPv6 address (peer_cred.h) is the IPv4 end
// of an IPv4 client and is listed in the IPv4 table. Sets `v6`.
void ToEnd(const sockaddr_storage& ss, std::array<unsigned char, 16>& addr, uint16_t& port,
           bool& v6) {
  v6 = false;
  if (ss.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
    std::memcpy(addr.data(), &in.sin_addr, 4);
    port = in.sin_port;
    return;
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
  port = in6.sin6_port;
  if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
    std::memcpy(addr.data(), in6.sin6_addr.s6_addr + 12, 4);
    return;
  }
  v6 = true;
  std::memcpy(addr.data(), &in6.sin6_addr, 16);
}

// "127.0.0.1:50000", "[::1]:50000", for the error texts.
std::string EndText(const std::array<unsigned char, 16>& addr, uint16_t port, bool v6) {
  char text[INET6_ADDRSTRLEN] = "?";
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, addr.data(), text, sizeof text);
  const std::string port_text = std::to_string(ntohs(port));
  if (v6) return std::string("[") + text + "]:" + port_text;
  return std::string(text) + ":" + port_text;
}

// Reads the family's table of TCP connections with owning processes into
// `table`, growing it while the call answers that it is too small (the
// table grows between calls). `table` is kept from read to read, so a read
// allocates only when the table outgrows it.
Status ReadTable(int family, std::vector<char>& table) {
  if (table.empty()) table.resize(16 * 1024);
  DWORD result = NO_ERROR;
  for (int i = 0; i < kTableTries; ++i) {
    DWORD size = static_cast<DWORD>(table.size());
    result = ::GetExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (result == NO_ERROR) return OkStatus();
    if (result != ERROR_INSUFFICIENT_BUFFER) break;
    // Room for what the call asked and for some more rows that may come.
    table.resize(static_cast<size_t>(size) + size / 4 + 4096);
  }
  return Fail("GetExtendedTcpTable", result);
}

bool Same(const unsigned char* a, const std::array<unsigned char, 16>& b, size_t len, DWORD port,
          uint16_t b_port) {
  return static_cast<uint16_t>(port) == b_port && std::memcmp(a, b.data(), len) == 0;
}

// The process holding the socket whose local end is the client's and whose
// remote end is the server's: the other end of our connection. 0 when no row
// matches.
DWORD OwnerInTable(const std::vector<char>& table, const ConnectionEnds& e) {
  if (!e.v6) {
    const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = t->table[i];
      if (Same(reinterpret_cast<const unsigned char*>(&row.dwLocalAddr), e.client, 4,
               row.dwLocalPort, e.client_port) &&
          Same(reinterpret_cast<const unsigned char*>(&row.dwRemoteAddr), e.server, 4,
               row.dwRemotePort, e.server_port)) {
        return row.dwOwningPid;
      }
    }
    return 0;
  }
  const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < t->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = t->table[i];
    if (Same(row.ucLocalAddr, e.client, 16, row.dwLocalPort, e.client_port) &&
        Same(row.ucRemoteAddr, e.server, 16, row.dwRemotePort, e.server_port)) {
      return row.dwOwningPid;
    }
  }
  return 0;
}

// The process listening at `at` (the listener's address and port, in the
// client fields): a row in the listening state on that port, bound to that
// address or to the family's any-address; the exact address first, as the
// system prefers it when it hands out a connection. 0 when none shows.
DWORD ListenerInTable(const std::vector<char>& table, const ConnectionEnds& at) {
  static const unsigned char kAny[16] = {};
  DWORD wildcard = 0;
  if (!at.v6) {
    const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = t->table[i];
      if (row.dwState != MIB_TCP_STATE_LISTEN ||
          static_cast<uint16_t>(row.dwLocalPort) != at.client_port) {
        continue;
      }
      const auto* local = reinterpret_cast<const unsigned char*>(&row.dwLocalAddr);
      if (std::memcmp(local, at.client.data(), 4) == 0) return row.dwOwningPid;
      if (std::memcmp(local, kAny, 4) == 0) wildcard = row.dwOwningPid;
    }
    return wildcard;
  }
  const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < t->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = t->table[i];
    if (row.dwState != MIB_TCP_STATE_LISTEN ||
        static_cast<uint16_t>(row.dwLocalPort) != at.client_port) {
      continue;
    }
    if (std::memcmp(row.ucLocalAddr, at.client.data(), 16) == 0) return row.dwOwningPid;
    if (std::memcmp(row.ucLocalAddr, kAny, 16) == 0) wildcard = row.dwOwningPid;
  }
  return wildcard;
}

// The user SID of a token, as text.
Result<std::string> UserOfToken(HANDLE token, const std::string& what) {
  // A SID is at most 68 bytes; TOKEN_USER adds a pointer and attributes.
  alignas(TOKEN_USER) char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    return Fail("GetTokenInformation " + what, ::GetLastError());
  }
  LPSTR text = nullptr;
  if (!::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    return Fail("ConvertSidToStringSid " + what, ::GetLastError());
  }
  std::string sid(text);
  ::LocalFree(text);
  return sid;
}

Result<std::string> TokenUserOf(HANDLE process, const std::string& what) {
  HANDLE raw_token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw_token)) {
    return Fail("OpenProcessToken " + what, ::GetLastError());
  }
  Handle token(raw_token);
  return UserOfToken(token.get(), what);
}

// A process's user, integrity level and AppContainer flag.
Result<PeerOwner> TokenOfProcess(HANDLE process, const std::string& what) {
  HANDLE raw_token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw_token)) {
    return Fail("OpenProcessToken " + what, ::GetLastError());
  }
  Handle token(raw_token);
  PeerOwner owner;
  Result<std::string> user = UserOfToken(token.get(), what);
  if (!user.ok()) return user.error();
  owner.user = std::move(*user);
  // The label's SID is S-1-16-<level>: its last sub-authority is the level.
  alignas(TOKEN_MANDATORY_LABEL) char label[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenIntegrityLevel, label, sizeof label, &size)) {
    return Fail("GetTokenInformation(TokenIntegrityLevel) " + what, ::GetLastError());
  }
  PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label)->Label.Sid;
  const UCHAR count = *::GetSidSubAuthorityCount(sid);
  owner.integrity = count == 0 ? 0 : *::GetSidSubAuthority(sid, count - 1u);
  DWORD app_container = 0;
  if (!::GetTokenInformation(token.get(), TokenIsAppContainer, &app_container,
                             sizeof app_container, &size)) {
    const DWORD code = ::GetLastError();
    // Systems before Windows 8 have no AppContainers and do not know the
    // question; any other failure refuses the caller.
    if (code != ERROR_INVALID_PARAMETER) {
      return Fail("GetTokenInformation(TokenIsAppContainer) " + what, code);
    }
  }
  owner.app_container = app_container != 0;
  return owner;
}

class SystemPeerTable : public internal::PeerTable {
 public:
  Status Read(bool v6) override { return ReadTable(v6 ? AF_INET6 : AF_INET, v6 ? v6_ : v4_); }

  uint32_t OwnerOf(const ConnectionEnds& ends) const override {
    return OwnerInTable(ends.v6 ? v6_ : v4_, ends);
  }

  uint32_t ListenerOf(const ConnectionEnds& ends) const {
    return ListenerInTable(ends.v6 ? v6_ : v4_, ends);
  }

  Result<PeerOwner> TokenOf(uint32_t pid) override {
    const std::string what = "of process " + std::to_string(pid);
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (process.get() == nullptr) {
      return Fail("OpenProcess " + std::to_string(pid), ::GetLastError());
    }
    Result<PeerOwner> owner = TokenOfProcess(process.get(), what);
    if (owner.ok()) owner->pid = pid;
    return owner;
  }

 private:
  std::vector<char> v4_;  // the last reads, kept for their capacity
  std::vector<char> v6_;
};

}  // namespace

namespace internal {

std::unique_ptr<PeerTable> NewSystemPeerTable() { return std::make_unique<SystemPeerTable>(); }

Result<ConnectionEnds> ConnectionEndsOf(uintptr_t socket) {
  const auto sock = static_cast<SOCKET>(socket);
  sockaddr_storage local{};
  sockaddr_storage remote{};
  int llen = sizeof(local);
  int rlen = sizeof(remote);
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &llen) != 0) {
    return Fail("getsockname", static_cast<DWORD>(::WSAGetLastError()));
  }
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&remote), &rlen) != 0) {
    return Fail("getpeername", static_cast<DWORD>(::WSAGetLastError()));
  }
  if (local.ss_family != AF_INET && local.ss_family != AF_INET6) {
    return Error("peer user: unsupported address family " + std::to_string(local.ss_family));
  }
  ConnectionEnds ends;
  bool server_v6 = false;
  ToEnd(local, ends.server, ends.server_port, server_v6);
  ToEnd(remote, ends.client, ends.client_port, ends.v6);
  ends.client_text = EndText(ends.client, ends.client_port, ends.v6);
  return ends;
}

}  // namespace internal

namespace {

// The same looks as the server's lookup thread, in the calling thread: the
// owner of the other end (`listener` false) or of the listener it connected
// to.
Result<PeerOwner> LookUp(uintptr_t socket, bool listener) {
  Result<ConnectionEnds> ends = internal::ConnectionEndsOf(socket);
  if (!ends.ok()) return ends.error();
  SystemPeerTable table;
  for (int looks = 1;; ++looks) {
    if (Status read = table.Read(ends->v6); !read.ok()) return read.error();
    const uint32_t pid = listener ? table.ListenerOf(*ends) : table.OwnerOf(*ends);
    switch (AfterLook(pid, looks)) {
      case LookStep::kFound:
        return table.TokenOf(pid);
      case LookStep::kNoOwner:
        return Error("peer user: no process of this machine holds " + ends->client_text);
      case LookStep::kLookAgain:
        ::Sleep(static_cast<DWORD>(kOwnerLookPause.count()));
        break;
    }
  }
}

}  // namespace

Result<PeerOwner> LookUpPeer(uintptr_t socket) { return LookUp(socket, false); }

Result<PeerOwner> LookUpListener(uintptr_t socket) { return LookUp(socket, true); }

Result<std::string> ProcessUser() { return TokenUserOf(::GetCurrentProcess(), "of this process"); }

bool IsSystemUser(std::string_view user) { return user == "S-1-5-18"; }

}  // namespace wf::http
