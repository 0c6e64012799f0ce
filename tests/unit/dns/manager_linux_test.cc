// The Linux DNS manager (the manager over the Linux backend and the record
// file) against a fixture route table and the recording resolvectl stand-in
// of tests/fixtures/dns (which keeps each link's servers in a temporary
// folder, like resolved would).
#include "dns/manager.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/temp_dir.h"

namespace wf::dns {
namespace {

using Strings = std::vector<std::string>;
// Folder holding the fixture route tables and the fixture resolvectl script; it ends in a slash so
// file names append directly.
const std::string kFixtures = std::string(WF_FIXTURES) + "/dns/";

using testing::ReadFile;

class DnsManagerTest : public ::testing::Test {
 protected:
  // Gives each test a fresh folder in which eth0 holds two servers and wlan0 none, points the
  // fixture resolvectl at it through WF_FAKE_RESOLVECTL_DIR, and places the record under share/,
  // which does not exist yet.
  void SetUp() override {
    std::filesystem::create_directories(dir_ + "/links");
    std::ofstream(dir_ + "/links/eth0") << "192.168.1.1 2001:db8::1\n";
    std::ofstream(dir_ + "/links/wlan0") << "";
    ::setenv("WF_FAKE_RESOLVECTL_DIR", dir_.c_str(), 1);
    options_.route_table = kFixtures + "proc_net_route.txt";
    options_.resolvectl = kFixtures + "resolvectl";
    options_.record_path = dir_ + "/share/dns-links.json";
  }
  // Builds a new manager from the current options_, so a test may change them first; a second Make
  // acts as a restart that reads the record from disk.
  std::unique_ptr<Manager> Make() { return NewLinuxManager(config_, options_); }

  // Drops empty fields, so a doubled separator adds no word and empty text gives an empty list.
  static Strings Split(const std::string& text, char sep) {
    Strings out;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word, sep);) {
      if (!word.empty()) out.push_back(word);
    }
    return out;
  }
  // The stand-in's runs since the last call, each as its argument list.
  std::vector<Strings> TakeCalls() {
    // The fixture appends one tab-separated line per run to calls; deleting the file afterwards
    // makes the next call see only newer runs.
    std::vector<Strings> calls;
    for (const std::string& line : Split(ReadFile(dir_ + "/calls"), '\n')) {
      calls.push_back(Split(line, '\t'));
    }
    std::filesystem::remove(dir_ + "/calls");
    return calls;
  }
  Strings LinkServers(const std::string& link) {
    std::string text = ReadFile(dir_ + "/links/" + link);
    // Without this the last server would keep its newline, since Split only cuts at spaces.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return Split(text, ' ');
  }
  // Appends the arguments, tab-joined like a calls line, to the fail file; the tests expect a run
  // with exactly these arguments to exit with status 1.
  void FailOn(const Strings& args) {
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : "\t") + a;
    std::ofstream(dir_ + "/fail", std::ios::app) << line << "\n";
  }
  // On a failed read this records the test failure and returns an empty status, so the test goes
  // on instead of dereferencing an error.
  DNSStatus StatusOf(Manager& m, const std::string& link) {
    Result<DNSStatus> s = m.GetDNSStatus(link);
    EXPECT_TRUE(s.ok()) << s.error().text();
    return s.ok() ? *s : DNSStatus{};
  }

  core::Config config_;
  LinuxOptions options_;
  // Must stay declared before dir_: members are built in declaration order, and dir_ is
  // initialised from tmp_.path().
  testing::TempDir tmp_{"wf-dns-"};
  const std::string dir_ = tmp_.path();
};

TEST_F(DnsManagerTest, SetSavesTheLinkOnceAndAutoGivesItBack) {
  auto m = Make();
  DNSStatus before = StatusOf(*m, "eth0");
  EXPECT_TRUE(before.IsAuto);
  EXPECT_EQ(before.DNSServers, (std::optional<Strings>{{"192.168.1.1"}}));
  // Drops the status run so the next check sees only the runs of SetDNS.
  TakeCalls();

  ASSERT_TRUE(m->SetDNS("1.1.1.1", "8.8.8.8").ok());
  // Three runs: the query with no servers reads the link's current servers for the record, then
  // the primary alone, then primary and secondary together.
  EXPECT_EQ(TakeCalls(), (std::vector<Strings>{{"dns", "--", "eth0"},
                                               {"dns", "--", "eth0", "1.1.1.1"},
                                               {"dns", "--", "eth0", "1.1.1.1", "8.8.8.8"}}));
  DNSStatus set = StatusOf(*m, "eth0");
  EXPECT_FALSE(set.IsAuto);
  EXPECT_EQ(set.DNSServers, (std::optional<Strings>{{"1.1.1.1", "8.8.8.8"}}));
  EXPECT_TRUE(StatusOf(*m, "wlan0").IsAuto);  // other links are untouched
  TakeCalls();

  // A second change keeps the first record; without a secondary, one run.
  ASSERT_TRUE(m->SetDNS("9.9.9.9", "").ok());
  EXPECT_EQ(TakeCalls(), (std::vector<Strings>{{"dns", "--", "eth0", "9.9.9.9"}}));
  // The record still holds the servers from before the first change, not 1.1.1.1.
  EXPECT_EQ(ReadFile(options_.record_path),
            "{\"links\":{\"eth0\":[\"192.168.1.1\",\"2001:db8::1\"]}}\n");

  ASSERT_TRUE(m->SetAutoDNS().ok());
  // Auto reverts the link, then sets the recorded servers back, and the eth0 entry leaves the
  // record afterwards.
  EXPECT_EQ(TakeCalls(), (std::vector<Strings>{{"revert", "--", "eth0"},
                                               {"dns", "--", "eth0", "192.168.1.1", "2001:db8::1"}}));
  EXPECT_EQ(LinkServers("eth0"), (Strings{"192.168.1.1", "2001:db8::1"}));
  EXPECT_TRUE(StatusOf(*m, "eth0").IsAuto);
  EXPECT_EQ(ReadFile(options_.record_path), "{\"links\":{}}\n");

}

// A link without a record is automatic already: auto leaves it as it is, so
// servers another program gave it at run time (the stand-in's link file, as
// a DHCP client would have pushed them) stay, also on a second auto in a
// row and on an auto at start-up.
TEST_F(DnsManagerTest, AutoLeavesALinkWeHaveNotChangedAlone) {
  auto m = Make();
  ASSERT_TRUE(m->SetDNS("1.1.1.1", "8.8.8.8").ok());
  ASSERT_TRUE(m->SetAutoDNS().ok());
  EXPECT_EQ(LinkServers("eth0"), (Strings{"192.168.1.1", "2001:db8::1"}));
  TakeCalls();
  ASSERT_TRUE(m->SetAutoDNS().ok());
  // With eth0 gone from the record, auto makes no run at all.
  EXPECT_EQ(TakeCalls(), std::vector<Strings>{});
  EXPECT_EQ(LinkServers("eth0"), (Strings{"192.168.1.1", "2001:db8::1"}));
  EXPECT_TRUE(StatusOf(*m, "eth0").IsAuto);

  // A fresh manager reads the emptied record from disk and likewise runs nothing for auto.
  ASSERT_TRUE(Make()->SetAutoDNS().ok());
  EXPECT_EQ(TakeCalls(), (std::vector<Strings>{{"dns", "--", "eth0"}}));  // the status above
  EXPECT_EQ(LinkServers("eth0"), (Strings{"192.168.1.1", "2001:db8::1"}));
}

TEST_F(DnsManagerTest, ALinkWithoutServersIsRevertedOnly) {
  // A one-row table whose default route is on wlan0, the link that starts with no servers.
  options_.route_table = dir_ + "/route";
  std::ofstream(options_.route_table) << "Iface Destination Gateway Flags RefCnt Use Metric Mask\n"
                                         "wlan0 00000000 0101A8C0 0003 0 0 600 00000000\n";
  auto m = Make();
  ASSERT_TRUE(m->SetDNS("1.1.1.1", "").ok());
  EXPECT_FALSE(StatusOf(*m, "wlan0").IsAuto);
  TakeCalls();
  ASSERT_TRUE(m->SetAutoDNS().ok());
  // wlan0 had no servers before the change, so only the revert runs.
  EXPECT_EQ(TakeCalls(), (std::vector<Strings>{{"revert", "--", "wlan0"}}));
  EXPECT_TRUE(StatusOf(*m, "wlan0").IsAuto);
}

TEST_F(DnsManagerTest, AFailedSecondRunKeepsThePrimary) {
  // Only the second run fails; the primary set by the first stays in force and the link still
  // counts as changed.
  FailOn({"dns", "--", "eth0", "1.1.1.1", "8.8.8.8"});
  auto m = Make();
  wf::Status s = m->SetDNS("1.1.1.1", "8.8.8.8");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "failed to set secondary DNS: exit status 1");
  EXPECT_EQ(LinkServers("eth0"), (Strings{"1.1.1.1"}));
  EXPECT_FALSE(StatusOf(*m, "eth0").IsAuto);
}

TEST_F(DnsManagerTest, AFailedFirstRunLeavesNoRecord) {
  // With the first run failing nothing changed, and the link still reports as automatic with its
  // old servers.
  FailOn({"dns", "--", "eth0", "1.1.1.1"});
  auto m = Make();
  wf::Status s = m->SetDNS("1.1.1.1", "");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "failed to set primary DNS: exit status 1");
  EXPECT_TRUE(StatusOf(*m, "eth0").IsAuto);
  EXPECT_EQ(LinkServers("eth0"), (Strings{"192.168.1.1", "2001:db8::1"}));
}

TEST_F(DnsManagerTest, AFailedRestoreKeepsTheRecordForTheNextTry) {
  auto m = Make();
  ASSERT_TRUE(m->SetDNS("1.1.1.1", "").ok());
  // The record must outlive the failed restore so the retry below still knows which servers to
  // give back.
  FailOn({"dns", "--", "eth0", "192.168.1.1", "2001:db8::1"});
  wf::Status s = m->SetAutoDNS();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "failed to set auto DNS: exit status 1");
  EXPECT_FALSE(StatusOf(*m, "eth0").IsAuto);
  // Removing the fail file lets every run succeed again.
  std::filesystem::remove(dir_ + "/fail");
  ASSERT_TRUE(m->SetAutoDNS().ok());
  EXPECT_EQ(LinkServers("eth0"), (Strings{"192.168.1.1", "2001:db8::1"}));
}

TEST_F(DnsManagerTest, TheRecordSurvivesARestart) {
  // The first manager is destroyed at the end of this statement; only the file on disk carries the
  // change to the next.
  ASSERT_TRUE(Make()->SetDNS("1.1.1.1", "").ok());
  auto restarted = Make();
  EXPECT_FALSE(StatusOf(*restarted, "eth0").IsAuto);
  ASSERT_TRUE(restarted->SetAutoDNS().ok());
  EXPECT_EQ(LinkServers("eth0"), (Strings{"192.168.1.1", "2001:db8::1"}));
}

std::filesystem::perms ModeOf(const std::string& path) {
  // symlink_status reports a link's own permissions, not those of its target.
  return std::filesystem::symlink_status(path).permissions();
}

TEST_F(DnsManagerTest, TheRecordIsWrittenThroughAFreshPrivateFile) {
  // Someone planted a link where a fixed temporary name would be.
  const std::string share = dir_ + "/share";
  std::filesystem::create_directories(share);
  // A private share folder, so the folder check passes and only the planted link is under test.
  std::filesystem::permissions(share, std::filesystem::perms(0700));
  std::ofstream(dir_ + "/victim") << "precious\n";
  // The planted link sits at the record path plus .tmp and points at a file the manager must not
  // touch.
  std::filesystem::create_symlink(dir_ + "/victim", options_.record_path + ".tmp");

  auto m = Make();
  ASSERT_TRUE(m->SetDNS("1.1.1.1", "").ok());
  ASSERT_TRUE(m->SetDNS("9.9.9.9", "").ok());
  EXPECT_EQ(ReadFile(dir_ + "/victim"), "precious\n");
  // Still a link after two writes: the manager neither wrote through it nor replaced it.
  EXPECT_TRUE(std::filesystem::is_symlink(options_.record_path + ".tmp"));
  EXPECT_EQ(std::filesystem::symlink_status(options_.record_path).type(),
            std::filesystem::file_type::regular);
  // The record itself is a regular file with mode 0600, readable and writable by its owner only.
  EXPECT_EQ(ModeOf(options_.record_path), std::filesystem::perms(0600));
  EXPECT_EQ(ReadFile(options_.record_path),
            "{\"links\":{\"eth0\":[\"192.168.1.1\",\"2001:db8::1\"]}}\n");
  // Nothing but the record is left behind.
  Strings names;
  for (const auto& e : std::filesystem::directory_iterator(share)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Sorted for a stable comparison; the planted link is the only other entry, so no temporary file
  // of the manager's is left.
  EXPECT_EQ(names, (Strings{"dns-links.json", "dns-links.json.tmp"}));
}

TEST_F(DnsManagerTest, TheRecordFolderIsCreatedPrivate) {
  options_.record_path = dir_ + "/a/b/dns-links.json";
  ASSERT_TRUE(Make()->SetDNS("1.1.1.1", "").ok());
  // a/ and a/b/ do not exist beforehand; the folder holding the record must come out as 0700.
  EXPECT_EQ(ModeOf(dir_ + "/a/b"), std::filesystem::perms(0700));
}

// A folder another user can write lets them swap the record or plant files
// in it: nothing is read or written there, and no tool runs.
TEST_F(DnsManagerTest, AFolderOthersCanWriteIsRefused) {
  const std::string share = dir_ + "/share";
  struct Case {
    const char* name;
    unsigned mode;
    uid_t owner;  // 0: the test's own user
    std::string reason;
  };
  std::vector<Case> cases = {
      {"world-writable", 0777, 0, "writable by other users (mode 0777)"},
      {"group-writable", 0770, 0, "writable by other users (mode 0770)"},
      {"sticky", 01777, 0, "writable by other users (mode 1777)"},
  };
  // Giving the folder to another user needs root, so this case runs only under effective uid 0,
  // which is also why the message names uid 0.
  if (::geteuid() == 0) {
    cases.push_back({"another user's", 0755, 65534,
                     "owned by uid 65534, not the service's user (uid 0)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so no mode or owner from the case before carries over.
    std::filesystem::remove_all(share);
    std::filesystem::create_directories(share);
    ASSERT_EQ(::chmod(share.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(share.c_str(), c.owner, c.owner), 0);
    }
    // Clears the runs left by earlier cases before this case's manager acts.
    TakeCalls();
    auto m = Make();
    const std::string error = "DNS record " + options_.record_path + ": folder " + c.reason;
    wf::Status set = m->SetDNS("1.1.1.1", "");
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().text(), "failed to save DNS servers: " + error);
    wf::Status automatic = m->SetAutoDNS();
    ASSERT_FALSE(automatic.ok());
    EXPECT_EQ(automatic.error().text(), "failed to set auto DNS: " + error);
    // SetDNS and SetAutoDNS both stop at the folder check: no runs, nothing created in the folder,
    // and eth0's servers untouched.
    EXPECT_EQ(TakeCalls(), std::vector<Strings>{});
    EXPECT_TRUE(std::filesystem::is_empty(share));
    EXPECT_EQ(LinkServers("eth0"), (Strings{"192.168.1.1", "2001:db8::1"}));
  }
}

// A record that cannot be read or trusted is never used nor replaced: every
// operation that needs it names the file and the reason, no tool runs, and
// the file stays as it was until someone repairs it.
TEST_F(DnsManagerTest, ARecordThatCannotBeTrustedStopsEveryChange) {
  const std::string share = dir_ + "/share";
  const std::string& path = options_.record_path;
  struct Case {
    std::string name;
    std::string text;  // the file's bytes; a directory when "<dir>"
    unsigned mode;
    uid_t owner;  // 0: the test's own user
    std::string reason;
  };
  // A bit over one mebibyte of digits, far past the 65536-byte limit, so the error is the size and
  // not the content.
  const std::string huge = "{\"links\":{\"eth0\":[\"1.1.1.1\",\"" +
                           std::string(1024 * 1024, '1') + "\"]}}\n";
  std::vector<Case> cases = {
      {"huge", huge, 0600, 0, "larger than 65536 bytes"},
      {"not an address", R"({"links":{"eth0":["1.1.1.1","x"]}})", 0600, 0,
       R"(link "eth0": server "x": invalid DNS server IP address)"},
      {"an option", R"({"links":{"eth0":["--help"]}})", 0600, 0,
       R"(link "eth0": server "--help": invalid DNS server IP address)"},
      {"a zone of a path", R"({"links":{"eth0":["fe80::1%../x"]}})", 0600, 0,
       R"(link "eth0": server "fe80::1%../x": invalid zone)"},
      {"not a list", R"({"links":{"eth0":"1.1.1.1"}})", 0600, 0,
       R"(link "eth0": not a list of servers)"},
      {"not a text", R"({"links":{"eth0":[1]}})", 0600, 0,
       R"(link "eth0": a server that is not a text)"},
      {"bad link name", R"({"links":{"a;b":[]}})", 0600, 0,
       R"(link "a;b": interface name contains illegal characters)"},
      {"long link name", R"({"links":{"abcdefghijklmnop":[]}})", 0600, 0,
       R"(link "abcdefghijklmnop": interface name longer than 15 bytes)"},
      {"no links", R"({"link":{}})", 0600, 0, R"(no "links" object)"},
      {"not JSON", "{\"links\":", 0600, 0, "not JSON: unexpected EOF"},
      {"writable by others", R"({"links":{}})", 0666, 0, "writable by other users (mode 0666)"},
      {"a directory", "<dir>", 0700, 0, "not a regular file"},
  };
  // As root, mode 0000 does not stop reading, so root tests an owner mismatch and other users test
  // an unreadable file.
  if (::geteuid() == 0) {
    cases.push_back({"another user's", R"({"links":{"eth0":["1.1.1.1"]}})", 0600, 65534,
                     "owned by uid 65534, not the service's user (uid 0)"});
  } else {
    cases.push_back({"unreadable", R"({"links":{"eth0":["1.1.1.1"]}})", 0000, 0,
                     "open: permission denied"});
  }
  // Keeps the last case's manager for the repair check after the loop.
  std::unique_ptr<Manager> last;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(share);
    std::filesystem::create_directories(share);
    // The folder itself passes its check, so each failure comes from the file.
    std::filesystem::permissions(share, std::filesystem::perms(0700));
    if (c.text == "<dir>") {
      std::filesystem::create_directory(path);
    } else {
      std::ofstream(path, std::ios::binary) << c.text;
    }
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    }
    TakeCalls();

    auto m = Make();
    const std::string error = "DNS record " + path + ": " + c.reason;
    // Each of the three operations names the file and the reason behind its own prefix.
    wf::Status automatic = m->SetAutoDNS();
    ASSERT_FALSE(automatic.ok());
    EXPECT_EQ(automatic.error().text(), "failed to set auto DNS: " + error);
    wf::Status set = m->SetDNS("1.1.1.1", "");
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().text(), "failed to save DNS servers: " + error);
    Result<DNSStatus> status = m->GetDNSStatus("eth0");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), "failed to get DNS status: " + error);
    // Only the status read ran the tool; the servers are where they were.
    EXPECT_EQ(TakeCalls(), (std::vector<Strings>{{"dns", "--", "eth0"}}));
    EXPECT_EQ(LinkServers("eth0"), (Strings{"192.168.1.1", "2001:db8::1"}));
    if (c.text != "<dir>") {
      // For files, the mode and owner must be as the case left them, and the bytes unchanged.
      struct stat st{};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      EXPECT_EQ(st.st_uid, c.owner == 0 ? ::geteuid() : c.owner);
      // Opened up again so even the 0000 case can be read back for the byte comparison.
      ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
      // Compared with == rather than EXPECT_EQ, so a failure does not print the mebibyte of text.
      EXPECT_TRUE(ReadFile(path) == c.text) << "the record was changed";
    }
    // Exactly one entry in the folder: the untouched record, with no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(share), {}), 1);
    last = std::move(m);
  }

  // Repaired by hand, the same manager takes it up and gives the servers back.
  std::filesystem::remove_all(path);
  // The repaired record holds a server with port and name, a bracketed IPv6 address with port, and
  // a link-local address with a numeric zone, all accepted.
  std::ofstream(path) << R"({"links":{"eth0":["1.1.1.1:853#one.one.one.one","[2001:db8::1]:53","fe80::1%2"]}})";
  std::filesystem::permissions(path, std::filesystem::perms(0600));
  // The same manager that failed before now rereads the file, so no failure is kept between calls.
  ASSERT_TRUE(last->SetAutoDNS().ok());
  EXPECT_EQ(LinkServers("eth0"),
            (Strings{"1.1.1.1:853#one.one.one.one", "[2001:db8::1]:53", "fe80::1%2"}));
  // After the restore the record's eth0 entry is gone.
  EXPECT_EQ(ReadFile(path), "{\"links\":{}}\n");
}

TEST_F(DnsManagerTest, Failures) {
  auto m = Make();
  struct Case {
    std::string name;
    wf::Status status;
    std::string error;
  };
  // Three managers, each with one broken option: a table without a default route, a missing table,
  // and a tool name not found in PATH.
  LinuxOptions no_route = options_;
  no_route.route_table = kFixtures + "proc_net_route_nodefault.txt";
  auto without_route = NewLinuxManager(config_, no_route);
  LinuxOptions no_table = options_;
  no_table.route_table = dir_ + "/missing";
  auto without_table = NewLinuxManager(config_, no_table);
  LinuxOptions no_tool = options_;
  no_tool.resolvectl = "wf-no-such-resolvectl";
  // A record of its own: the cases above leave one for eth0 in the shared file.
  no_tool.record_path = dir_ + "/no-tool/dns-links.json";
  auto without_tool = NewLinuxManager(config_, no_tool);

  // Folds a status result into a plain Status so all cases share one type.
  auto status_error = [](Result<DNSStatus> r) -> wf::Status {
    if (r.ok()) return OkStatus();
    return r.error();
  };
  // Each call runs as the array is built, in the listed order, before any check.
  Case cases[] = {
      {"no default route", without_route->SetDNS("1.1.1.1", ""),
       "failed to get default interface: no default route found"},
      {"no default route, auto", without_route->SetAutoDNS(),
       "failed to get default interface: no default route found"},
      {"no route table", without_table->SetDNS("1.1.1.1", ""),
       "failed to get default interface: failed to get routing table: open " + dir_ +
           "/missing: no such file or directory"},
      {"no tool", status_error(without_tool->GetDNSStatus("eth0")),
       "failed to get DNS status: exec: \"wf-no-such-resolvectl\": executable file not found in "
       "$PATH"},
      {"no tool, set", without_tool->SetDNS("1.1.1.1", ""),
       "failed to save DNS servers: exec: \"wf-no-such-resolvectl\": executable file not found "
       "in $PATH"},
      {"unknown link", status_error(m->GetDNSStatus("eth9")), "failed to get DNS status: exit status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.error().text(), c.error);
  }
}

TEST_F(DnsManagerTest, DefaultInterfaceAndTheInterfaceList) {
  auto m = Make();
  // The default interface comes from the fixture route table, while the list below comes from the
  // real kernel.
  Result<std::string> iface = m->GetDefaultInterface();
  ASSERT_TRUE(iface.ok());
  EXPECT_EQ(*iface, "eth0");

  // The kernel's interfaces of this network namespace, loopback aside, in
  // index order.
  Strings want;
  struct if_nameindex* names = ::if_nameindex();
  ASSERT_NE(names, nullptr);
  std::vector<std::pair<unsigned, std::string>> indexed;
  // if_nameindex ends its array with an entry whose index is 0.
  for (struct if_nameindex* n = names; n->if_index != 0; ++n) indexed.emplace_back(n->if_index, n->if_name);
  ::if_freenameindex(names);
  // Pairs sort by index first, which gives the kernel's index order.
  std::sort(indexed.begin(), indexed.end());
  for (auto& [index, name] : indexed) {
    if (name != "lo") want.push_back(name);
  }
  Result<std::optional<std::vector<NetworkInterface>>> list = m->ListNetworkInterfaces();
  ASSERT_TRUE(list.ok());
  Strings got;
  // An absent list counts as empty, which matches a namespace that has only loopback.
  if (list->has_value()) {
    for (const NetworkInterface& nic : **list) {
      EXPECT_EQ(nic.DisplayName, nic.Name);
      got.push_back(nic.Name);
    }
  }
  EXPECT_EQ(got, want);
}

TEST(RecordPath, BesideTheLogFolder) {
  core::Config config;
  config.AppName = "demo";
  const char* home = std::getenv("HOME");
  // HOME is saved here and put back at the end.
  std::string saved = home == nullptr ? "" : home;
  ::setenv("HOME", "/home/u", 1);
  // With HOME set the record goes under .local/share/<AppName>.
  EXPECT_EQ(RecordPath(config), "/home/u/.local/share/demo/dns-links.json");
  ::setenv("HOME", "", 1);
  ::setenv("TMPDIR", "/var/tmp", 1);
  // With HOME empty it falls back to TMPDIR, in a folder named after the app and the effective
  // uid.
  EXPECT_EQ(RecordPath(config),
            "/var/tmp/demo-dns-" + std::to_string(::geteuid()) + "/dns-links.json");
  ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace wf::dns
