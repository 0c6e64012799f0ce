// The owner of a loopback TCP connection's other end on Windows: the TCP
// connection table names the process holding each socket, and that
// process's access token names its user.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/win32.h"
#include "http/peer_cred.h"

namespace wf::http {
namespace {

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

// One end of a connection as the table writes it: the address's bytes and
// the port in network byte order.
struct End {
  int family = AF_INET;
  unsigned char addr[16] = {};
  DWORD port = 0;  // network byte order in the low 16 bits, as in the table
  DWORD scope = 0;

  bool Is(const unsigned char* a, size_t len, DWORD p) const {
    return port == p && std::memcmp(addr, a, len) == 0;
  }
};

// "127.0.0.1:50000", "[::1]:50000", for the error texts.
std::string EndText(const End& e) {
  char text[INET6_ADDRSTRLEN] = "?";
  ::inet_ntop(e.family, e.addr, text, sizeof text);
  const std::string port = std::to_string(ntohs(static_cast<u_short>(e.port)));
  if (e.family == AF_INET6) return std::string("[") + text + "]:" + port;
  return std::string(text) + ":" + port;
}

// A socket address as the table writes it; a v4-mapped IPv6 address
// (peer_cred.h) is the IPv4 end of an IPv4 client and is listed in the IPv4
// table.
End ToEnd(const sockaddr_storage& ss) {
  End e;
  if (ss.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
    std::memcpy(e.addr, &in.sin_addr, 4);
    e.port = in.sin_port;
    return e;
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
  e.port = in6.sin6_port;
  if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
    std::memcpy(e.addr, in6.sin6_addr.s6_addr + 12, 4);
    return e;
  }
  e.family = AF_INET6;
  std::memcpy(e.addr, &in6.sin6_addr, 16);
  e.scope = in6.sin6_scope_id;
  return e;
}

// Reads the family's table of TCP connections with owning processes into
// `table`, growing it while the call answers that it is too small (the
// table grows between calls). `table` is reused from call to call on the
// thread, so a lookup allocates only when the table outgrows it.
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

// The process holding the socket whose local end is `client` and whose
// remote end is `server`: the other end of our connection. 0 when no row
// matches.
DWORD OwnerInTable(const std::vector<char>& table, const End& client, const End& server) {
  if (client.family == AF_INET) {
    const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = t->table[i];
      if (client.Is(reinterpret_cast<const unsigned char*>(&row.dwLocalAddr), 4, row.dwLocalPort) &&
          server.Is(reinterpret_cast<const unsigned char*>(&row.dwRemoteAddr), 4,
                    row.dwRemotePort)) {
        return row.dwOwningPid;
      }
    }
    return 0;
  }
  const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < t->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = t->table[i];
    if (client.Is(row.ucLocalAddr, 16, row.dwLocalPort) &&
        server.Is(row.ucRemoteAddr, 16, row.dwRemotePort)) {
      return row.dwOwningPid;
    }
  }
  return 0;
}

// The user SID of a process's primary token, as text.
Result<std::string> TokenUserOf(HANDLE process, const std::string& what) {
  HANDLE raw_token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw_token)) {
    return Fail("OpenProcessToken " + what, ::GetLastError());
  }
  Handle token(raw_token);
  // A SID is at most 68 bytes; TOKEN_USER adds a pointer and attributes.
  alignas(TOKEN_USER) char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) {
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

}  // namespace

Result<PeerOwner> LookUpPeer(uintptr_t socket) {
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
  const End server = ToEnd(local);
  const End client = ToEnd(remote);
  thread_local std::vector<char> table;
  // A connection accepted a moment ago can still show no owner: under Wine
  // the table's owners are worked out from the processes' descriptors, which
  // lags on a busy machine. Two more looks, 20 ms apart, before refusing.
  DWORD pid = 0;
  for (int look = 0; look < 3 && pid == 0; ++look) {
    if (look > 0) ::Sleep(20);
    if (Status read = ReadTable(client.family, table); !read.ok()) return read.error();
    pid = OwnerInTable(table, client, server);
  }
  // Process 0 is the idle process, which holds nothing; it is also what the
  // table shows for an end that no Windows process holds (under Wine, a
  // Linux process's socket).
  if (pid == 0) {
    return Error("peer user: no process of this machine holds " + EndText(client));
  }
  const std::string what = "of process " + std::to_string(pid);
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (process.get() == nullptr) return Fail("OpenProcess " + std::to_string(pid), ::GetLastError());
  Result<std::string> user = TokenUserOf(process.get(), what);
  if (!user.ok()) return user.error();
  return PeerOwner{std::move(*user), pid};
}

Result<std::string> ProcessUser() { return TokenUserOf(::GetCurrentProcess(), "of this process"); }

bool IsSystemUser(std::string_view user) { return user == "S-1-5-18"; }

}  // namespace wf::http
