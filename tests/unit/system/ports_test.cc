#include <gtest/gtest.h>

#include "fake_root.h"
#include "json/json.h"
#include "system/linux_sources.h"
#include "system/manager.h"

namespace wf::system {
namespace {

using testing::FakeRoot;
using testing::StatLine;

constexpr char kHeader[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

std::string Row(const char* local, const char* remote, const char* state, uint64_t inode) {
  return std::string("   0: ") + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000  1000        0 " + std::to_string(inode) +
         " 1 0000000000000000 100 0 0 10 0\n";
}

void WriteTables(const FakeRoot& root) {
  root.Write("proc/net/tcp",
             std::string(kHeader) +
                 Row("0100007F:1F90", "00000000:0000", "0A", 111) +  // 127.0.0.1:8080 LISTEN
                 Row("0100007F:D431", "0100007F:1F90", "01", 112) +  // connected to it
                 Row("00000000:0000", "00000000:0000", "07", 0) +    // unbound: port 0
                 Row("0A00020F:0016", "0101A8C0:C350", "06", 0));    // TIME_WAIT, no owner
  // IPv6 addresses are four 32-bit words, each in reversed byte order.
  root.Write("proc/net/tcp6",
             std::string(kHeader) +
                 Row("00000000000000000000000001000000:0050",
                     "00000000000000000000000000000000:0000", "0A", 113) +  // [::1]:80
                 Row("0000000000000000FFFF00000100007F:01BB",
                     "0000000000000000FFFF00000200007F:9C40", "01", 0));  // mapped IPv4
  // The file gives this UDP row a remote end and state 07, yet the expected entry has neither.
  root.Write("proc/net/udp",
             std::string(kHeader) + Row("00000000:0035", "0100007F:1234", "07", 114));
  // No udp6: a kernel without IPv6.
}

TEST(EndpointsTest, ParsesTheFourTablesInOrder) {
  FakeRoot root;
  WriteTables(root);
  Result<std::vector<Endpoint>> eps = ReadEndpoints(root.path());
  ASSERT_TRUE(eps.ok()) << eps.error().text();
  struct Want {
    const char* protocol;
    const char* local;
    uint32_t lport;
    const char* remote;
    uint32_t rport;
    const char* status;
    uint64_t inode;
  };
  const Want want[] = {
      {"tcp4", "127.0.0.1", 8080, "0.0.0.0", 0, "LISTEN", 111},
      {"tcp4", "127.0.0.1", 54321, "127.0.0.1", 8080, "ESTABLISHED", 112},
      {"tcp4", "15.2.0.10", 22, "192.168.1.1", 50000, "TIME_WAIT", 0},
      {"tcp6", "::1", 80, "::", 0, "LISTEN", 113},
      {"tcp6", "::ffff:127.0.0.1", 443, "::ffff:127.0.0.2", 40000, "ESTABLISHED", 0},
      // UDP endpoints carry no remote end and no state.
      {"udp4", "0.0.0.0", 53, "", 0, "", 114},
  };
  ASSERT_EQ(eps->size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const PortConnection& c = (*eps)[i].conn;
    EXPECT_EQ(c.protocol, want[i].protocol);
    EXPECT_EQ(c.local_addr, want[i].local);
    EXPECT_EQ(c.local_port, want[i].lport);
    EXPECT_EQ(c.remote_addr, want[i].remote);
    EXPECT_EQ(c.remote_port, want[i].rport);
    EXPECT_EQ(c.status, want[i].status);
    EXPECT_EQ((*eps)[i].inode, want[i].inode);
  }
}

// Index 12 maps to SYN_RECEIVED, as 3 does, and 0 and 13 give empty text.
TEST(EndpointsTest, StateNames) {
  const char* names[] = {"",
                         "ESTABLISHED",
                         "SYN_SENT",
                         "SYN_RECEIVED",
                         "FIN_WAIT_1",
                         "FIN_WAIT_2",
                         "TIME_WAIT",
                         "CLOSED",
                         "CLOSE_WAIT",
                         "LAST_ACK",
                         "LISTEN",
                         "CLOSING",
                         "SYN_RECEIVED",
                         ""};
  for (int s = 0; s < 14; ++s) EXPECT_EQ(TcpStateName(s), names[s]) << s;
}

TEST(EndpointsTest, MissingIpv4TableFails) {
  FakeRoot root;
  // Only a failing tcp table is checked here; WriteTables shows a missing udp6 is not an error.
  root.Mkdir("proc/net/tcp");  // a directory cannot be read as a file
  EXPECT_FALSE(ReadEndpoints(root.path()).ok());
}

// Socket links start at fd 3; fd 0 points to /dev/null, which is not a socket and must be skipped.
void WriteProcess(const FakeRoot& root, int pid, const char* exe, uint64_t start,
                  std::initializer_list<uint64_t> sockets) {
  const std::string dir = "proc/" + std::to_string(pid) + "/";
  root.Write(dir + "stat", StatLine(pid, "x", 0, 0, start, 0));
  root.Link(dir + "exe", exe);
  root.Mkdir(dir + "fd");
  int fd = 3;
  for (uint64_t inode : sockets) {
    root.Link(dir + "fd/" + std::to_string(fd++), "socket:[" + std::to_string(inode) + "]");
  }
  root.Link(dir + "fd/0", "/dev/null");
}

json::Value CollectPorts(Manager& m) {
  Result<std::string> text = m.Collect(kPortInfo);
  EXPECT_TRUE(text.ok()) << text.error().text();
  return *json::Decode(*text);
}

TEST(PortCollectorTest, OwnersByInodeAndNamesThatFollowPidReuse) {
  FakeRoot root;
  WriteTables(root);
  WriteProcess(root, 300, "/usr/sbin/nginx", 5000, {111, 112});
  WriteProcess(root, 301, "/usr/bin/dnsmasq", 5100, {114});
  auto m = Manager::NewManager({root.path(), {}});

  json::Value ports = CollectPorts(*m);
  ASSERT_EQ(ports.size(), 6u);
  // Inode 111 belongs to pid 300, and the name is the exe link's last path part.
  EXPECT_EQ(ports[0]["pid"], 300);
  EXPECT_EQ(ports[0]["process"], "nginx");
  EXPECT_EQ(ports[1]["process"], "nginx");
  // No owner: pid 0 and no "process" key at all.
  EXPECT_EQ(ports[2]["pid"], 0);
  EXPECT_FALSE(ports[2].contains("process"));
  EXPECT_EQ(ports[5]["process"], "dnsmasq");

  // pid 300 ends and the pid comes back as another program: the new name,
  // never the cached one.
  root.Remove("proc/300");
  // Same pid with a new start time (9000 instead of 5000) and a new exe; the next collect must
  // report python3.11.
  WriteProcess(root, 300, "/usr/bin/python3.11", 9000, {111, 112});
  ports = CollectPorts(*m);
  EXPECT_EQ(ports[0]["process"], "python3.11");
}

}  // namespace
}  // namespace wf::system
