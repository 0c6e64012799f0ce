#include "process/manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_process_starter.h"
#include "fakes/temp_dir.h"
#include "platform/exec_search.h"
#include "process/internal/starter.h"

namespace wf::process {
namespace {

using std::chrono::seconds;

// Collects the events of one child and lets the test wait for them. The
// handler shares the state rather than pointing at the Recorder: a delivery
// thread may still be signalling it when a test returns and its Recorder
// goes, before the manager (which joins those threads) is destroyed.
class Recorder {
 public:
  ProcessEventHandler Handler() {
    return [state = state_](const ProcessEvent& e) {
      std::lock_guard lock(state->mu);
      state->events.push_back(e);
      state->cv.notify_all();
    };
  }

  // Waits (at most 30 s) until `pred(events)` holds; returns the events.
  template <typename Pred>
  std::vector<ProcessEvent> WaitFor(Pred pred) {
    std::unique_lock lock(state_->mu);
    state_->cv.wait_for(lock, seconds(30), [&] { return pred(state_->events); });
    return state_->events;
  }
  std::vector<ProcessEvent> WaitForExit() {
    return WaitFor([](const std::vector<ProcessEvent>& ev) {
      return !ev.empty() && ev.back().Type == kEventExit;
    });
  }
  std::vector<ProcessEvent> WaitForLine(const std::string& data) {
    return WaitFor([&](const std::vector<ProcessEvent>& ev) {
      for (const ProcessEvent& e : ev) {
        if (e.Type != kEventExit && e.Data == data) return true;
      }
      return false;
    });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<ProcessEvent> events;  // guarded by mu
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

StartConfig Shell(const std::string& name, const std::string& script, Recorder* rec) {
  StartConfig c;
  c.Name = name;
  c.Command = "sh";
  c.Args = std::vector<std::string>{"-c", script};
  if (rec != nullptr) c.Handlers.push_back(rec->Handler());
  return c;
}

std::vector<std::pair<std::string, std::string>> Lines(const std::vector<ProcessEvent>& events) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ProcessEvent& e : events) {
    if (e.Type != kEventExit) out.emplace_back(e.Type, e.Data);
  }
  return out;
}

// True once no process of the group is left; members killed together with
// their leader are reaped by init a moment later, so allow a few seconds.
bool GroupGone(int64_t pgid) {
  for (int i = 0; i < 500; ++i) {
    if (kill(static_cast<pid_t>(-pgid), 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ManagerTest : public ::testing::Test {
 protected:
  core::Config config_;
  std::unique_ptr<Manager> manager_ = NewManager(config_);
};

TEST_F(ManagerTest, LinesOfBothStreamsThenExit) {
  const std::string long_line(100000, 'q');
  struct Case {
    std::string name;
    std::string script;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"crlf", "printf 'a\\r\\nb'", {{"data", "a"}, {"data", "b"}}},
      {"empty lines",
       "printf '\\n\\nx\\n\\n'",
       {{"data", ""}, {"data", ""}, {"data", "x"}, {"data", ""}}},
      {"stderr", "echo oops >&2", {{"error", "oops"}}},
      {"raw bytes",
       "printf '\\377A\\n'",
       {{"data",
         "\xff"
         "A"}}},
      {"100 KB line",
       "head -c 100000 /dev/zero | tr '\\0' q; echo; echo next",
       {{"data", long_line.substr(0, 65535)}, {"data", long_line.substr(65535)}, {"data", "next"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    ASSERT_TRUE(manager_->StartProcess(Shell("p", c.script, &rec)).ok());
    std::vector<ProcessEvent> events = rec.WaitForExit();
    EXPECT_EQ(Lines(events), c.want);
    ASSERT_FALSE(events.empty());
    const ProcessEvent& exit = events.back();
    EXPECT_EQ(exit.Type, kEventExit);
    EXPECT_EQ(exit.ProcessID, "p");
    EXPECT_EQ(exit.ExitCode, 0);
    EXPECT_FALSE(exit.Error.has_value());
    // The entry is gone before the exit event is raised.
    Result<Info> info = manager_->GetProcess("p");
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().text(), "process 'p' not found");
  }
}

TEST_F(ManagerTest, NonZeroExitIsAnError) {
  Recorder rec;
  ASSERT_TRUE(manager_->StartProcess(Shell("three", "exit 3", &rec)).ok());
  std::vector<ProcessEvent> events = rec.WaitForExit();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].ExitCode, 3);
  ASSERT_TRUE(events[0].Error.has_value());
  EXPECT_EQ(events[0].Error->text(), "exit status 3");
}

TEST_F(ManagerTest, ManyLinesArriveInOrderWithExitLast) {
  Recorder rec;
  ASSERT_TRUE(manager_->StartProcess(Shell("seq", "seq 1 100000", &rec)).ok());
  std::vector<ProcessEvent> events = rec.WaitForExit();
  ASSERT_EQ(events.size(), 100001u);
  for (int i = 0; i < 100000; ++i) {
    if (events[i].Data != std::to_string(i + 1)) {
      FAIL() << "event " << i << " is " << events[i].Type << " " << events[i].Data;
    }
  }
}

TEST_F(ManagerTest, SlowHandlerLosesNoLinesAfterTheChildEnded) {
  // The child writes everything and ends at once; the handler takes about
  // 3 s for its first 3000 events, so most lines are still in the pipe long
  // after the end. They are the child's own output and all arrive.
  Recorder rec;
  int seen = 0;
  StartConfig c = Shell("slow", "seq 1 20000", nullptr);
  c.Handlers.push_back([&seen](const ProcessEvent&) {
    if (++seen <= 3000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  c.Handlers.push_back(rec.Handler());
  ASSERT_TRUE(manager_->StartProcess(c).ok());
  std::vector<ProcessEvent> events = rec.WaitForExit();
  ASSERT_EQ(events.size(), 20001u);
  EXPECT_EQ(events[19999].Data, "20000");
}

TEST_F(ManagerTest, InfoWhileRunningAndDuplicateStart) {
  EXPECT_TRUE(manager_->ListProcesses().empty());
  Recorder first, second;
  ASSERT_TRUE(manager_->StartProcess(Shell("svc", "echo ready; exec sleep 30", &first)).ok());
  first.WaitForLine("ready");
  Result<Info> info = manager_->GetProcess("svc");
  ASSERT_TRUE(info.ok());
  Result<std::string> sh = platform::LookPath("sh");
  ASSERT_TRUE(sh.ok());
  EXPECT_EQ(info->ID, "svc");
  EXPECT_EQ(info->Name, "svc");
  EXPECT_EQ(info->Command, "sh");
  EXPECT_EQ(info->Args, (std::vector<std::string>{"-c", "echo ready; exec sleep 30"}));
  EXPECT_EQ(info->Status, kStatusRunning);
  EXPECT_GT(info->PID, 0);
  EXPECT_FALSE(info->EndTime.has_value());
  EXPECT_FALSE(info->ExitCode.has_value());
  EXPECT_EQ(info->WorkingDir, sh->substr(0, sh->rfind('/')));
  EXPECT_EQ(getpgid(static_cast<pid_t>(info->PID)), info->PID) << "own process group";

  // A second start of a running name starts nothing but adds its handler.
  ASSERT_TRUE(manager_->StartProcess(Shell("svc", "exit 9", &second)).ok());
  Result<Info> again = manager_->GetProcess("svc");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->PID, info->PID);
  EXPECT_EQ(again->StartTime, info->StartTime);
  ASSERT_EQ(manager_->ListProcesses().size(), 1u);
  EXPECT_TRUE(manager_->IsProcessRunning("svc"));

  ASSERT_TRUE(manager_->KillProcess("svc").ok());
  EXPECT_FALSE(manager_->GetProcess("svc").ok()) << "kill removes the entry at once";
  for (Recorder* rec : {&first, &second}) {
    std::vector<ProcessEvent> events = rec->WaitForExit();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().ExitCode, -1);
    ASSERT_TRUE(events.back().Error.has_value());
    EXPECT_EQ(events.back().Error->text(), "signal: killed");
  }
}

// A start holds no lock that reads wait on while the system creates the
// child: with the start held inside the child's creation, list, info and
// stop answer (they used to wait for the gate, which opens only below), and
// the name shows only once its child runs.
TEST_F(ManagerTest, ReadsAndStopsDoNotWaitForAStartInProgress) {
  testing::GatedStarter gate;
  std::unique_ptr<Manager> manager = internal::NewManager(config_, gate.Starter());
  Recorder rec;
  Status started = Error("not run");
  std::thread start(
      [&] { started = manager->StartProcess(Shell("slow", "echo ready; exec sleep 30", &rec)); });
  ASSERT_TRUE(gate.WaitHeld(1));
  EXPECT_TRUE(manager->ListProcesses().empty());
  Result<Info> info = manager->GetProcess("slow");
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().text(), "process 'slow' not found");
  EXPECT_FALSE(manager->IsProcessRunning("slow"));
  EXPECT_TRUE(manager->StopProcess("other", true).ok());
  EXPECT_EQ(gate.passed(), 0) << "every read above answered while the start was held";
  gate.Open();
  start.join();
  ASSERT_TRUE(started.ok()) << started.error().text();
  rec.WaitForLine("ready");
  std::vector<Info> listed = manager->ListProcesses();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Status, kStatusRunning);
  ASSERT_TRUE(manager->KillProcess("slow").ok());
  rec.WaitForExit();
}

// Two starts of one name at once: the second waits for the first and then
// finds its child running, as when they come one after the other. Only one
// child is created and both handlers get its events.
TEST_F(ManagerTest, ConcurrentStartsOfOneNameStartOneChild) {
  testing::GatedStarter gate;
  std::unique_ptr<Manager> manager = internal::NewManager(config_, gate.Starter());
  Recorder first, second;
  Status s1 = Error("not run"), s2 = Error("not run");
  std::thread t1([&] { s1 = manager->StartProcess(Shell("dup", "echo one; sleep 30", &first)); });
  ASSERT_TRUE(gate.WaitHeld(1));
  std::thread t2([&] { s2 = manager->StartProcess(Shell("dup", "echo two; sleep 30", &second)); });
  gate.Open();
  t1.join();
  t2.join();
  ASSERT_TRUE(s1.ok()) << s1.error().text();
  ASSERT_TRUE(s2.ok()) << s2.error().text();
  EXPECT_EQ(gate.passed(), 1);
  EXPECT_EQ(manager->ListProcesses().size(), 1u);
  first.WaitForLine("one");
  ASSERT_TRUE(manager->KillProcess("dup").ok());
  EXPECT_EQ(Lines(first.WaitForExit()), (std::vector<std::pair<std::string, std::string>>{
                                            {"data", "one"}}));
  // Added while the child ran: it may or may not have seen the line.
  EXPECT_EQ(second.WaitForExit().back().Type, kEventExit);
}

// A child that ends on its own takes what it left running in its group
// along before its end is reported (a grandchild that does not hold the
// pipes used to live on).
TEST_F(ManagerTest, ChildEndingOnItsOwnEndsWhatItLeftInItsGroup) {
  Recorder rec;
  ASSERT_TRUE(
      manager_->StartProcess(Shell("orphan", "sleep 30 >/dev/null 2>&1 & echo $$", &rec)).ok());
  std::vector<ProcessEvent> events = rec.WaitForExit();
  ASSERT_EQ(Lines(events).size(), 1u);
  EXPECT_EQ(events.back().ExitCode, 0);
  const int64_t pgid = std::stoll(Lines(events)[0].second);
  EXPECT_TRUE(GroupGone(pgid)) << "the grandchild outlived its parent";
  kill(static_cast<pid_t>(-pgid), SIGKILL);
}

TEST_F(ManagerTest, AbsoluteCommandRunsInItsDirectoryWithArgsAsGiven) {
  testing::TempDir tmp("wf_abs_");
  const std::string dir = tmp.path();
  const std::string script =
      tmp.Write("loop", "#!/bin/sh\npwd\necho \"argc=$#\"\nexec sleep 30\n", 0755);

  for (const std::optional<std::vector<std::string>>& args :
       {std::optional<std::vector<std::string>>(), std::optional(std::vector<std::string>{})}) {
    SCOPED_TRACE(args.has_value());
    Recorder rec;
    StartConfig c;
    c.Name = "abs";
    c.Command = script;
    c.Args = args;
    c.Handlers.push_back(rec.Handler());
    ASSERT_TRUE(manager_->StartProcess(c).ok());
    std::vector<ProcessEvent> events = rec.WaitForLine("argc=0");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Data, dir);
    Result<Info> info = manager_->GetProcess("abs");
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->Args, args);
    EXPECT_EQ(info->Command, script);
    EXPECT_EQ(info->WorkingDir, dir);
    ASSERT_TRUE(manager_->KillProcess("abs").ok());
    rec.WaitForExit();
  }
}

TEST_F(ManagerTest, ValidationAndLaunchErrors) {
  testing::TempDir tmp("wf_plain_");
  const std::string plain = tmp.Write("plain", "", 0600);
  struct Case {
    std::string name, command, want;
  } cases[] = {
      {"", "sh", "invalid process config: process name cannot be empty"},
      {"n", "", "invalid process config: command cannot be empty"},
      {"n", "no-such-command-xyz",
       "invalid process config: command not found: no-such-command-xyz"},
      {"n", "./no-such-command", "invalid process config: command not found: ./no-such-command"},
      {"n", "/nonexistent/prog",
       "invalid process config: command file not found: /nonexistent/prog"},
      {"n", plain, "failed to start process: fork/exec " + plain + ": permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    StartConfig config;
    config.Name = c.name;
    config.Command = c.command;
    Status s = manager_->StartProcess(config);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), c.want);
  }
  EXPECT_TRUE(manager_->ListProcesses().empty());
}

TEST_F(ManagerTest, UnknownNames) {
  EXPECT_TRUE(manager_->StopProcess("ghost", true).ok());
  EXPECT_TRUE(manager_->StopProcess("ghost", false).ok());
  EXPECT_TRUE(manager_->KillProcess("ghost").ok());
  EXPECT_FALSE(manager_->IsProcessRunning("ghost"));
  Status add = manager_->AddEventHandler("ghost", [](const ProcessEvent&) {});
  ASSERT_FALSE(add.ok());
  EXPECT_EQ(add.error().text(), "process 'ghost' not found");
  Result<Info> info = manager_->GetProcess("ghost");
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().text(), "process 'ghost' not found");
}

TEST_F(ManagerTest, HandlersCanBeAddedAndRemoved) {
  Recorder base, added, removed;
  ASSERT_TRUE(manager_->StartProcess(Shell("h", "sleep 30", &base)).ok());
  ProcessEventHandler gone = removed.Handler();
  ASSERT_TRUE(manager_->AddEventHandler("h", added.Handler()).ok());
  ASSERT_TRUE(manager_->AddEventHandler("h", gone).ok());
  ASSERT_TRUE(manager_->RemoveEventHandler("h", gone).ok());
  ASSERT_TRUE(manager_->KillProcess("h").ok());
  EXPECT_EQ(base.WaitForExit().size(), 1u);
  EXPECT_EQ(added.WaitForExit().size(), 1u);
  EXPECT_TRUE(removed.WaitFor([](auto&) { return true; }).empty());
}

TEST_F(ManagerTest, GracefulStopEndsAChildThatHonoursSigterm) {
  Recorder rec;
  ASSERT_TRUE(manager_->StartProcess(Shell("g", "echo ready; sleep 30", &rec)).ok());
  rec.WaitForLine("ready");
  ASSERT_TRUE(manager_->StopProcess("g", false).ok());
  EXPECT_FALSE(manager_->GetProcess("g").ok());
  std::vector<ProcessEvent> events = rec.WaitForExit();
  ASSERT_TRUE(events.back().Error.has_value());
  EXPECT_EQ(events.back().Error->text(), "signal: terminated");
}

TEST_F(ManagerTest, GracefulStopKillsAChildThatIgnoresSigterm) {
  Recorder rec;
  ASSERT_TRUE(
      manager_->StartProcess(Shell("stubborn", "trap '' TERM; echo ready; sleep 30", &rec)).ok());
  rec.WaitForLine("ready");
  ASSERT_TRUE(manager_->StopProcess("stubborn", false).ok());  // about 5 s
  EXPECT_FALSE(manager_->GetProcess("stubborn").ok());
  std::vector<ProcessEvent> events = rec.WaitForExit();
  ASSERT_TRUE(events.back().Error.has_value());
  EXPECT_EQ(events.back().Error->text(), "signal: killed");
}

// The leader honours SIGTERM, its own child in the group ignores it (an
// ignored signal stays ignored across exec) and says so once it does.
constexpr char kStubbornGrandchild[] = "(trap '' TERM; echo ready; exec sleep 30) & wait";

TEST_F(ManagerTest, GracefulStopKillsGroupMembersThatIgnoreSigterm) {
  Recorder rec;
  ASSERT_TRUE(manager_->StartProcess(Shell("gg", kStubbornGrandchild, &rec)).ok());
  rec.WaitForLine("ready");
  const int64_t pgid = manager_->GetProcess("gg")->PID;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(manager_->StopProcess("gg", false).ok());  // about 5 s
  EXPECT_GE(std::chrono::steady_clock::now() - start, seconds(4)) << "waited for the group";
  EXPECT_EQ(rec.WaitForExit().back().Error->text(), "signal: terminated");
  EXPECT_TRUE(GroupGone(pgid)) << "the grandchild outlived the stop";
  kill(static_cast<pid_t>(-pgid), SIGKILL);
}

TEST_F(ManagerTest, CleanupKillsGroupMembersThatIgnoreSigterm) {
  Recorder rec;
  ASSERT_TRUE(manager_->StartProcess(Shell("cg", kStubbornGrandchild, &rec)).ok());
  rec.WaitForLine("ready");
  const int64_t pgid = manager_->GetProcess("cg")->PID;
  ASSERT_TRUE(manager_->Cleanup().ok());  // about 3 s
  EXPECT_TRUE(GroupGone(pgid)) << "the grandchild outlived the cleanup";
  kill(static_cast<pid_t>(-pgid), SIGKILL);
}

TEST_F(ManagerTest, KillThenImmediateRestartKeepsTheNewChild) {
  Recorder old_rec, new_rec;
  ASSERT_TRUE(manager_->StartProcess(Shell("r", "echo old; sleep 30", &old_rec)).ok());
  old_rec.WaitForLine("old");
  const int64_t old_pid = manager_->GetProcess("r")->PID;
  ASSERT_TRUE(manager_->KillProcess("r").ok());
  ASSERT_TRUE(manager_->StartProcess(Shell("r", "echo new; sleep 30", &new_rec)).ok());
  // The old child's monitor has removed what it could once its exit is raised.
  old_rec.WaitForExit();
  Result<Info> info = manager_->GetProcess("r");
  ASSERT_TRUE(info.ok());
  EXPECT_NE(info->PID, old_pid);
  EXPECT_EQ(info->Status, kStatusRunning);
  EXPECT_EQ(Lines(new_rec.WaitForLine("new")).front().second, "new");
  EXPECT_EQ(Lines(old_rec.WaitForExit()).size(), 1u) << "no events of the new child";
  ASSERT_TRUE(manager_->KillProcess("r").ok());
  new_rec.WaitForExit();
}

TEST_F(ManagerTest, GrandchildHoldingThePipesDoesNotHoldBackTheExit) {
  Recorder rec;
  // The grandchild writes once shortly after the child ended, then keeps the
  // pipes open. Its line still comes before the exit event.
  ASSERT_TRUE(
      manager_
          ->StartProcess(Shell("gc", "(sleep 0.3; echo late; exec sleep 30) & echo early", &rec))
          .ok());
  const int64_t pid = manager_->GetProcess("gc")->PID;
  std::vector<ProcessEvent> events = rec.WaitForExit();
  EXPECT_EQ(Lines(events), (std::vector<std::pair<std::string, std::string>>{{"data", "early"},
                                                                             {"data", "late"}}));
  EXPECT_EQ(events.back().ExitCode, 0);
  EXPECT_FALSE(manager_->GetProcess("gc").ok());
  // After the drain the grandchild went with its parent.
  EXPECT_TRUE(GroupGone(pid));
  kill(static_cast<pid_t>(-pid), SIGKILL);
}

TEST_F(ManagerTest, CleanupEndsEveryChildAndRefusesLaterStarts) {
  Recorder stubborn1, stubborn2, polite;
  ASSERT_TRUE(
      manager_->StartProcess(Shell("s1", "trap '' TERM; echo ready; sleep 30 & wait", &stubborn1))
          .ok());
  ASSERT_TRUE(
      manager_->StartProcess(Shell("s2", "trap '' TERM; echo ready; sleep 30", &stubborn2)).ok());
  ASSERT_TRUE(manager_->StartProcess(Shell("p", "echo ready; sleep 30", &polite)).ok());
  std::vector<int64_t> pids;
  for (const Info& info : manager_->ListProcesses()) pids.push_back(info.PID);
  for (Recorder* rec : {&stubborn1, &stubborn2, &polite}) rec->WaitForLine("ready");

  ASSERT_TRUE(manager_->Cleanup().ok());  // about 3 s
  EXPECT_TRUE(manager_->ListProcesses().empty());
  // Cleanup has joined the supervision threads: every exit was delivered.
  EXPECT_EQ(stubborn1.WaitFor([](auto&) { return true; }).back().Error->text(), "signal: killed");
  EXPECT_EQ(stubborn2.WaitFor([](auto&) { return true; }).back().Error->text(), "signal: killed");
  EXPECT_EQ(polite.WaitFor([](auto&) { return true; }).back().Error->text(), "signal: terminated");
  for (int64_t pid : pids) {
    EXPECT_TRUE(GroupGone(pid)) << "group " << pid << " still has members";
  }
  Status late = manager_->StartProcess(Shell("late", "exit 0", nullptr));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text(), "process manager is shut down");
}

TEST_F(ManagerTest, DestructorKillsWhatStillRuns) {
  Recorder rec;
  ASSERT_TRUE(manager_->StartProcess(Shell("d", "echo ready; sleep 30", &rec)).ok());
  rec.WaitForLine("ready");
  const int64_t pid = manager_->GetProcess("d")->PID;
  manager_.reset();
  EXPECT_EQ(rec.WaitFor([](auto&) { return true; }).back().Type, kEventExit);
  EXPECT_TRUE(GroupGone(pid));
}

}  // namespace
}  // namespace wf::process
