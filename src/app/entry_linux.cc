#include <signal.h>

#include "app/entry.h"
#include "platform/open_files.h"

namespace wf::app {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

std::vector<std::string> StartProcess(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void HoldStopSignals() {
  platform::RaiseOpenFileLimit();
  // Blocked in every thread (threads inherit the mask) and taken only by
  // sigwait, so one that arrives during start-up waits in the queue and
  // those arriving during shutdown change nothing.
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writes to a closed client socket or pipe must fail, not kill us.
  signal(SIGPIPE, SIG_IGN);
}

std::string WaitForStopSignal() {
  sigset_t set = StopSignals();
  int sig = 0;
  sigwait(&set, &sig);
  return sig == SIGINT ? "interrupt" : "terminated";
}

}  // namespace wf::app
