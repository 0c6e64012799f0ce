// A child starter for the process manager (process/internal/starter.h) that
// holds every start at a gate before the real start runs, so a test can look
// at the manager while a start is in progress:
//
//   GatedStarter gate;
//   auto manager = process::internal::NewManager(config, gate.Starter());
//   std::thread start([&] { (void)manager->StartProcess(...); });
//   ASSERT_TRUE(gate.WaitHeld(1));     // the start is now inside the gate
//   manager->ListProcesses();          // must not wait for it
//   gate.Open();
//
// Thread-safe. The starter shares the gate's state, so it may outlive the
// GatedStarter object; waits are bounded (30 s).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "process/internal/starter.h"
#include "process/internal/supervised_child.h"

namespace wf::testing {

class GatedStarter {
 public:
  // Starts children with SupervisedChild::Start once the gate is open.
  process::internal::ChildStarter Starter() {
    return [state = state_](const process::internal::LaunchPlan& plan, process::Info info,
                            std::vector<process::ProcessEventHandler> handlers,
                            process::internal::SupervisedChild::ExitCallback on_exit) {
      {
        std::unique_lock lock(state->mu);
        ++state->held;
        state->changed.notify_all();
        state->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state->open; });
        --state->held;
        ++state->passed;
      }
      return process::internal::SupervisedChild::Start(plan, std::move(info), std::move(handlers),
                                                       std::move(on_exit));
    };
  }

  // Waits until `count` starts are held at the gate; false after 30 s.
  bool WaitHeld(int count) {
    std::unique_lock lock(state_->mu);
    return state_->changed.wait_for(lock, std::chrono::seconds(30),
                                    [&] { return state_->held >= count; });
  }
  // Starts held at the gate now, and starts that went through it.
  int held() const {
    std::lock_guard lock(state_->mu);
    return state_->held;
  }
  int passed() const {
    std::lock_guard lock(state_->mu);
    return state_->passed;
  }

  // Lets every start through, now and later.
  void Open() {
    std::lock_guard lock(state_->mu);
    state_->open = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable changed;
    int held = 0;     // guarded by mu
    int passed = 0;   // guarded by mu
    bool open = false;  // guarded by mu
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace wf::testing
