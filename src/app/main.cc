// The service entry: flags, single-instance probe, logging, serving until the
// first stop signal, ordered shutdown.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/flags.h"
#include "app/install.h"
#include "app/privileges.h"
#include "app/server.h"
#include "app/single_instance.h"
#include "core/config.h"
#include "core/log.h"
#include "core/log_rotation.h"
#include "core/memory.h"
#include "core/os.h"

namespace {

using wf::core::Log;

// Reports on stdout with printf rather than Log, because this runs before logging is set up.
// Returns the process exit code: 1 when Install fails, 0 when it succeeds.
int RunInstall(const std::string& source, const wf::core::Config& config) {
  std::printf("Starting installation from source directory: %s\n", source.c_str());
  std::printf("Target platform: %s/%s\n", wf::core::PlatformOs().c_str(),
              wf::core::PlatformArch().c_str());
  auto installer = wf::app::NewInstallManager(config);
  if (wf::Status s = installer->Install(source); !s.ok()) {
    std::printf("Installation failed: %s\n", s.error().text().c_str());
    return 1;
  }
  std::printf("Installation completed successfully\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = wf::app::StartProcess(argc, argv);
  // With an empty argv the name falls back to a fixed one. The first element is then dropped so
  // that ParseFlags sees only the flags.
  std::string program = args.empty() ? "wrenfold-helper" : args.front();
  if (!args.empty()) args.erase(args.begin());

  wf::app::ParseOutcome parsed = wf::app::ParseFlags(args);
  // Exit codes: 2 for a flag that cannot be parsed, 0 for a help listing or -help, and 1 for a
  // flag value out of range.
  if (parsed.kind == wf::app::ParseOutcome::kError) {
    std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), wf::app::FlagListing(program).c_str());
    return 2;
  }
  if (parsed.kind == wf::app::ParseOutcome::kHelpListing) {
    std::fprintf(stderr, "%s", wf::app::FlagListing(program).c_str());
    return 0;
  }
  const wf::app::Flags& flags = parsed.flags;
  if (flags.help) {
    std::fputs(wf::app::UsageText(program).c_str(), stdout);
    return 0;
  }
  if (flags.listen != "auto" && flags.listen != "tcp" && flags.listen != "socket") {
    std::printf("Error: Invalid listen mode '%s'. Valid options: auto, tcp, socket\n",
                flags.listen.c_str());
    return 1;
  }
  // Up to a terabyte, so the size in bytes cannot overflow.
  if (flags.log_size_mb < 0 || flags.log_size_mb > (1 << 20)) {
    std::printf("Error: -log-size-mb must be between 0 and 1048576, got %lld\n",
                static_cast<long long>(flags.log_size_mb));
    return 1;
  }
  if (flags.log_keep < 1 || flags.log_keep > 100) {
    std::printf("Error: -log-keep must be between 1 and 100, got %lld\n",
                static_cast<long long>(flags.log_keep));
    return 1;
  }
  // Megabytes are turned into bytes by a shift of 20. For example, -log-size-mb 10 gives 10 << 20
  // = 10485760 bytes, and the top value 1048576 gives 2^40.
  const wf::core::LogRotation rotation{static_cast<uint64_t>(flags.log_size_mb) << 20,
                                       static_cast<int>(flags.log_keep)};
  const wf::core::Config config = wf::core::MakeConfig(flags.name, flags.port);
  // Checked only after MakeConfig, because IsWindows comes from the config and not from the flags.
  if (config.IsWindows && flags.listen == "socket") {
    std::printf("Error: Unix socket mode is not supported on Windows\n");
    return 1;
  }
  // An install run leaves before the allocator, signal and logging set-up, and exits with
  // RunInstall's code.
  if (!flags.install.empty()) return RunInstall(flags.install, config);
  // Before any thread is started: arenas are made as threads first allocate.
  wf::core::ConfigureAllocator();
  // Before the server starts, so a signal during start-up is not lost.
  wf::app::HoldStopSignals();

  // A logging failure is only logged as a warning; start-up goes on.
  if (wf::Status s = wf::core::InitLogging(config, rotation); !s.ok()) {
    Log("Warning: Failed to initialize logging: {}", s.error().text());
  }
  Log("Starting Wrenfold Helper Service");
  Log("Platform: {}/{}", wf::core::PlatformOs(), wf::core::PlatformArch());
  Log("App Name: {}", config.AppName);
  Log("Listen Mode: {}", flags.listen);
  Log("{}", wf::app::PrivilegesLine(wf::app::ProbePrivileges()));

  std::string addr;
  // Windows has TCP only: "auto" means TCP there.
  if (flags.listen == "tcp" || config.IsWindows) {
    addr = "127.0.0.1:" + std::to_string(config.Port);
    Log("Server will listen on TCP: {} ({} mode)", addr, flags.listen == "tcp" ? "forced" : "auto");
  } else {
    wf::Result<std::string> tmp = config.GetTempDir();
    // Without a temp directory there is no socket path, so this is fatal: the log is closed and
    // the exit code is 1.
    if (!tmp.ok()) {
      Log("Failed to get temp directory: {}", tmp.error().text());
      wf::core::CloseLogFile();
      return 1;
    }
    // lexically_normal tidies the joined path without touching the filesystem.
    addr = (std::filesystem::path(*tmp) / "wrenfold-helper.sock").lexically_normal().string();
    Log("Server will listen on Unix socket: {} ({} mode)", addr,
        flags.listen == "auto" ? "auto" : "forced");
  }

  // Runs before the server is built. For a socket path it may delete a stale socket file of ours,
  // which lets the listener bind afterwards.
  switch (wf::app::InstanceCheck check = wf::app::EnsureSingleInstance(addr); check.kind) {
    case wf::app::InstanceCheck::kFree:
      break;
    case wf::app::InstanceCheck::kRunning:
      Log("Another instance is already running or address in use: {}", check.text);
      wf::core::CloseLogFile();
      // Our own running instance is not an error and exits 0. Another user holding the address
      // exits 1.
      return 0;
    case wf::app::InstanceCheck::kOtherUser:
      // Not our instance: someone squats the address our clients would use.
      Log("Another user holds the listen address: {}", check.text);
      wf::core::CloseLogFile();
      return 1;
  }

  // The server keeps config by reference. Config is main's local, and the process leaves only
  // through return or _Exit, so config outlives the server.
  auto server = wf::app::Server::NewServer(addr, config, config.Port);
  if (wf::Status s = server->Start(); !s.ok()) {
    Log("Failed to start server: {}", s.error().text());
    wf::core::CloseLogFile();
    // Threads of the server are still running; leave without unwinding them.
    std::fflush(stdout);
    std::_Exit(1);
  }

  // Blocks until the first stop signal. Signals were held earlier by HoldStopSignals, so one that
  // arrived during start-up is returned here.
  Log("Received signal: {}, shutting down...", wf::app::WaitForStopSignal());

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A shutdown error is only logged; the process still exits with 0.
  if (wf::Status s = server->Shutdown(deadline); !s.ok()) {
    Log("Server shutdown error: {}", s.error().text());
  }
  Log("Wrenfold Helper Service stopped");
  wf::core::CloseLogFile();
  // _Exit does not flush stdio buffers, so stdout is flushed by hand first.
  std::fflush(stdout);
  // Requests still running past the deadline and WebSocket subscribers end
  // with the process.
  std::_Exit(0);
}
