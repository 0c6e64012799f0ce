// The entry's operating-system facilities: the command line and the stop
// signals (entry_linux.cc, entry_windows.cc). Called only by main's thread.
#pragma once

#include <string>
#include <vector>

namespace wf::app {

// Readies the process (Windows: console output in UTF-8) and returns the
// command line, program path first, as UTF-8.
std::vector<std::string> StartProcess(int argc, char** argv);

// From here on the interrupt and terminate signals are kept for
// WaitForStopSignal instead of ending the process (Linux: SIGINT and
// SIGTERM, blocked in every thread; Windows: the console's Ctrl+C and
// Ctrl+Break as interrupt, its close, log-off and shutdown events as
// terminate). Also makes writes to a closed peer fail instead of killing the
// process, and raises the open-file limit.
void HoldStopSignals();

// Blocks until the first stop signal arrives and returns its name,
// "interrupt" or "terminated". Later signals change nothing; on Windows a
// close event is held until the process exits, which gives the shutdown its
// time.
std::string WaitForStopSignal();

}  // namespace wf::app
