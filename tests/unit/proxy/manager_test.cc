// The manager of every platform through the fake backend: what each
// platform's build logs and answers, in which order it asks the system, and
// how it handles the system's failures (WinINet, PowerShell, tasklist and
// taskkill on Windows; the desktop settings and /proc on Linux).
#include "proxy/manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "fakes/fake_proxy_backend.h"
#include "fakes/log_capture.h"
#include "proxy/internal/backend.h"

namespace wf::proxy {
namespace {

using internal::System;
using testing::FakeProxyBackend;
using Lines = std::vector<std::string>;

// Shorthands for the case tables.
constexpr System kLinux = System::kLinux;
constexpr System kWindows = System::kWindows;

// Success maps to "", so a table can use "" for the expected error.
std::string ErrorText(const Status& s) { return s.ok() ? "" : s.error().text(); }

// The records logged since `log` began, without their time stamps.
Lines Logged(const testing::LogCapture& log) {
  // Width of the time stamp the logger puts before each record, measured on a sample of the same
  // shape. sizeof counts the closing NUL, so 21 - 1 gives 20.
  constexpr size_t kStamp = sizeof("2025/01/27 06:19:03 ") - 1;
  Lines lines;
  std::istringstream in(log.Text());
  // Every captured line must be at least kStamp characters long, or substr throws
  // std::out_of_range.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(kStamp));
  return lines;
}

class ManagerTest : public ::testing::Test {
 protected:
  // Each call builds a new manager that owns a new fake. fake_ points into the manager's backend,
  // so a reference returned by an earlier Use dangles once Use is called again.
  FakeProxyBackend& Use(System system) {
    auto owned = std::make_unique<FakeProxyBackend>(system);
    fake_ = owned.get();
    manager_ = internal::NewManagerOn(config_, std::move(owned));
    return *fake_;
  }

  core::Config config_;
  std::unique_ptr<Manager> manager_;
  FakeProxyBackend* fake_ = nullptr;
};

// Each change, on each platform, as it succeeds and as the system refuses it.
TEST_F(ManagerTest, SettingsChangesLogAndWordTheirOutcomeAsEachPlatform) {
  enum Op { kPac, kGlobal, kOff };
  const std::string nul_bypass("a\0b", 3);
  const std::string nul_url("http://h/\0", 10);
  // Reading the table: Linux failures gain a "system proxy settings:" prefix, while Windows passes
  // the system text through. Global failures log nothing after the first line. Values containing a
  // NUL are refused as "invalid argument" without any call to the backend.
  struct Case {
    System system;
    Op op;
    std::string arg;      // the URL, or the bypass list of host h, port 80
    Status write_status;  // what the system answers
    std::string error;    // "" for success
    Lines calls;
    Lines logged;
  } cases[] = {
      {kLinux, kPac, "http://h/p.pac", OkStatus(), "", {"pac http://h/p.pac"},
       {"Setting PAC proxy to: http://h/p.pac", "Successfully set PAC proxy"}},
      {kWindows, kPac, "http://h/p.pac", OkStatus(), "", {"pac http://h/p.pac"},
       {"Setting PAC proxy to: http://h/p.pac", "Successfully set PAC proxy"}},
      {kLinux, kPac, "http://h/p.pac", Error("schema missing"),
       "failed to set PAC proxy: system proxy settings: schema missing", {"pac http://h/p.pac"},
       {"Setting PAC proxy to: http://h/p.pac",
        "Failed to set PAC proxy: system proxy settings: schema missing"}},
      {kWindows, kPac, "http://h/p.pac",
       Error("InternetSetOption(ProxySettingsChanged): Win32 error 12009"),
       "failed to set PAC proxy: InternetSetOption(ProxySettingsChanged): Win32 error 12009",
       {"pac http://h/p.pac"},
       {"Setting PAC proxy to: http://h/p.pac",
        "Failed to set PAC proxy: InternetSetOption(ProxySettingsChanged): Win32 error 12009"}},
      // The global proxy logs nothing after its first line, on either path.
      {kLinux, kGlobal, "localhost *.lan", OkStatus(), "", {"global h 80 localhost *.lan"},
       {"Setting global proxy to h:80 with bypass: localhost *.lan"}},
      {kLinux, kGlobal, "", Error("port 80 is out of range 0..65535"),
       "system proxy settings: port 80 is out of range 0..65535", {"global h 80 "},
       {"Setting global proxy to h:80 with bypass: "}},
      {kWindows, kGlobal, "",
       Error("InternetSetOption(PerConnectionOption): load wininet.dll: Module not found."),
       "InternetSetOption failed: InternetSetOption(PerConnectionOption): load wininet.dll: "
       "Module not found.",
       {"global h 80 "},
       {"Setting global proxy to h:80 with bypass: "}},
      {kLinux, kOff, "", OkStatus(), "", {"off"},
       {"Turning off proxy", "Successfully turned off proxy"}},
      {kLinux, kOff, "", Error("key mode is not writable"),
       "failed to turn off proxy: system proxy settings: key mode is not writable", {"off"},
       {"Turning off proxy",
        "Failed to turn off proxy: system proxy settings: key mode is not writable"}},
      {kWindows, kOff, "", Error("InternetSetOption(Refresh): Win32 error 5"),
       "failed to turn off proxy: InternetSetOption(Refresh): Win32 error 5", {"off"},
       {"Turning off proxy", "Failed to turn off proxy: InternetSetOption(Refresh): Win32 error 5"}},
      // A value the system takes as a C string never reaches it with a NUL.
      {kLinux, kGlobal, nul_bypass, OkStatus(), "invalid argument", {},
       {"Setting global proxy to h:80 with bypass: " + nul_bypass}},
      {kWindows, kGlobal, nul_bypass, OkStatus(), "invalid argument", {},
       {"Setting global proxy to h:80 with bypass: " + nul_bypass}},
      {kLinux, kPac, nul_url, OkStatus(), "failed to set PAC proxy: invalid argument", {},
       {"Setting PAC proxy to: " + nul_url, "Failed to set PAC proxy: invalid argument"}},
  };
  // Every case gets a fresh manager and fake, so calls and log start empty; write_status is the
  // fake's answer to each write.
  for (const Case& c : cases) {
    // The op is printed as its enum number.
    SCOPED_TRACE((c.system == kLinux ? "linux " : "windows ") + std::to_string(c.op) + " " + c.arg);
    Use(c.system).write_status = c.write_status;
    testing::LogCapture log;
    // The global proxy is always host h, port 80, with the case's argument as the bypass list.
    Status s = c.op == kPac      ? manager_->SetPACProxy(c.arg)
               : c.op == kGlobal ? manager_->SetGlobalProxy("h", "80", c.arg)
                                 : manager_->TurnOffProxy();
    EXPECT_EQ(ErrorText(s), c.error);
    EXPECT_EQ(fake_->Calls(), c.calls);
    EXPECT_EQ(Logged(log), c.logged);
  }
}

TEST_F(ManagerTest, KillRefusesANameBeforeAskingTheSystem) {
  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"*", "invalid process name: process name cannot be only wildcards"},
      {"?*?", "invalid process name: process name cannot be only wildcards"},
      {"", "invalid process name: process name cannot be empty"},
      {"a;b", "invalid process name: process name contains illegal characters"},
  };
  for (System system : {kLinux, kWindows}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      FakeProxyBackend& fake = Use(system);
      // The backend could answer every step, so an empty call list shows the name check ran before
      // the system was asked.
      fake.has_powershell = true;
      fake.processes = {{"7", "anything", OkStatus()}};
      testing::LogCapture log;
      EXPECT_EQ(ErrorText(manager_->Kill(c.name)), c.error);
      EXPECT_TRUE(fake.Calls().empty());
      EXPECT_EQ(Logged(log), Lines{std::string("Killing processes with name: ") + c.name});
    }
  }
}

// Windows with PowerShell: looked for once, then one run of the script per
// kill, with the name as the only variable part.
TEST_F(ManagerTest, WindowsKillsThroughPowerShellWhenItIsThere) {
  FakeProxyBackend& fake = Use(kWindows);
  fake.has_powershell = true;
  testing::LogCapture log;
  const std::string name = "note pad*?%PATH%";
  // The first kill looks for PowerShell and logs the result. Later kills reuse that answer without
  // looking again.
  ASSERT_TRUE(manager_->Kill(name).ok());

  // Stop-Process found nothing: no failure.
  fake.script_result.status = Error("exit status 1");
  fake.script_result.output = "Stop-Process : Cannot find a process with the process identifier 5.";
  // An exit status of 1 whose output says no process was found counts as no match: the kill
  // succeeds and logs "No processes found".
  ASSERT_TRUE(manager_->Kill("ghost").ok());

  // The same exit status with other output is a failure. The error quotes the status and the
  // output verbatim, and the log gets nothing after the first line.
  fake.script_result.output = "Stop-Process : Access is denied\r\n";
  EXPECT_EQ(ErrorText(manager_->Kill("svchost")),
            "failed to kill processes with PowerShell: exit status 1, output: Stop-Process : "
            "Access is denied\r\n");

  EXPECT_EQ(fake.Calls(), (Lines{"look for powershell", "script " + name, "script ghost",
                                 "script svchost"}));
  EXPECT_EQ(Logged(log), (Lines{"Killing processes with name: " + name,
                                "PowerShell availability check: true",
                                "Successfully killed processes with name: " + name +
                                    " using PowerShell",
                                "Killing processes with name: ghost",
                                "No processes found with name: ghost",
                                "Killing processes with name: svchost"}));
}

// "c?rome" matches 100 and, ignoring case and as part of the name, 200. It misses 300 because
// "chromium" has no "rome", and it misses 400. PID 200's end fails, yet it is still counted among
// the 2 killed.
const std::vector<FakeProxyBackend::Process> kTable = {
    {"100", "chrome.exe", OkStatus()},
    {"200", "Google CHROME helper.exe", Error("exit status 128")},
    {"300", "chromium.exe", OkStatus()},
    {"400", "notepad.exe", OkStatus()},
};

// Without PowerShell (and on Linux): the process table is read once, every
// match is ended in the table's order, and one that cannot be ended is a
// warning counted among the killed.
TEST_F(ManagerTest, KillEndsEachMatchOfTheTable) {
  struct Case {
    System system;
    Lines first_lines;  // before the table is read
    std::string killed;
  } cases[] = {
      {kWindows, {"PowerShell availability check: false"},
       "Successfully killed 2 processes with name: c?rome using taskkill"},
      {kLinux, {}, "Successfully killed 2 processes with name: c?rome"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.killed);
    FakeProxyBackend& fake = Use(c.system);
    fake.processes = kTable;
    testing::LogCapture log;
    ASSERT_TRUE(manager_->Kill("c?rome").ok());
    ASSERT_TRUE(manager_->Kill("ghost").ok());

    // The table is read once per kill; the kill of "ghost" reads it and ends nothing.
    Lines calls = {"list", "end 100", "end 200", "list"};
    // has_powershell stays unset here, so on Windows the probe answers false before the table is
    // read.
    if (c.system == kWindows) calls.insert(calls.begin(), "look for powershell");
    EXPECT_EQ(fake.Calls(), calls);
    Lines logged = {"Killing processes with name: c?rome"};
    logged.insert(logged.end(), c.first_lines.begin(), c.first_lines.end());
    logged.insert(logged.end(), {"Warning: failed to kill process with PID 200: exit status 128",
                                 c.killed, "Killing processes with name: ghost",
                                 "No processes found with name: ghost"});
    EXPECT_EQ(Logged(log), logged);
  }
}

TEST_F(ManagerTest, AProcessTableThatCannotBeReadFailsTheKill) {
  struct Case {
    System system;
    Status list_status;
    std::string error;
  } cases[] = {
      {kWindows, Error("exit status 1"), "failed to list processes: exit status 1"},
      {kWindows, Error("exec: \"tasklist\": executable file not found in %PATH%"),
       "failed to list processes: exec: \"tasklist\": executable file not found in %PATH%"},
      {kLinux, Error("open /proc: permission denied"),
       "failed to list processes: open /proc: permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    FakeProxyBackend& fake = Use(c.system);
    fake.list_status = c.list_status;
    fake.processes = kTable;
    // A table that cannot be read fails the kill with a "failed to list processes:" prefix on both
    // systems.
    EXPECT_EQ(ErrorText(manager_->Kill("chrome")), c.error);
    // The list is the last call, so no process was ended after the table failed.
    EXPECT_EQ(fake.Calls().back(), "list");
  }
}

// Concurrent first kills wait for one look for PowerShell.
TEST_F(ManagerTest, PowerShellIsLookedForOnceAcrossConcurrentKills) {
  FakeProxyBackend& fake = Use(kWindows);
  fake.has_powershell = true;
  testing::LogCapture log;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Eight first kills race, each expecting success.
    threads.emplace_back([this] { EXPECT_TRUE(manager_->Kill("x").ok()); });
  }
  for (std::thread& t : threads) t.join();
  Lines calls = fake.Calls();
  // Exactly one probe for eight script runs, and the probe comes first, so no script ran before it
  // had its answer.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "look for powershell"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "script x"), 8);
  EXPECT_EQ(calls.front(), "look for powershell");
  // The availability is also logged only once.
  EXPECT_EQ(log.Lines("PowerShell availability check").size(), 1u);
}

}  // namespace
}  // namespace wf::proxy
