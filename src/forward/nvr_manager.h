// NvrManager: the port forwarders of the client's NVR feature, kept by a
// client-chosen identifier while they run. Nothing is persisted.
//
// Thread-safe. Start, stop, start-all, stop-all and cleanup take turns: one
// runs at a time, so a forwarder stopped under an id is gone before the next
// one starts (and can take over its port). GetForwarderStatus never waits for
// them (it reads the forwarders present at the time). The forwarders' I/O
// threads start with the first forwarder and are joined when the manager is
// destroyed.
//
// Locking: change_mu_ makes the changes take turns and is held across a
// whole change (logging, starting and stopping forwarders, which waits for
// their relays to close, never for a peer or a dial); mu_ guards the map and
// is held only to read or change it, never while logging, calling a
// forwarder (whose own lock is therefore never taken under it) or waiting.
// Order: change_mu_, then mu_.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/mutex.h"
#include "forward/forwarder.h"

namespace wf::forward {

// Fixed error of StopForwarder, compared with Error::Is.
extern const Error kErrForwarderNotFound;  // "forwarder not found"

// One element of a start-all request.
struct NvrConfig {
  std::string ID;
  int64_t LocalPort = 0;
  std::string RemoteHost;
  int64_t RemotePort = 0;
  bool Enabled = false;
};

class NvrManager {
 public:
  NvrManager();
  ~NvrManager();
  NvrManager(const NvrManager&) = delete;
  NvrManager& operator=(const NvrManager&) = delete;

  // Stops and drops the forwarder under `id` if any, then starts a new one
  // (logging on). Error: "failed to start port forwarder: <start error>";
  // `id` is then absent.
  [[nodiscard]] Status StartForwarder(const std::string& id, int64_t local_port,
                                      const std::string& remote_host, int64_t remote_port);
  // Stops and drops it. Error: kErrForwarderNotFound.
  [[nodiscard]] Status StopForwarder(const std::string& id);
  // One entry per distinct id; unknown ids read as not running, 0 connections.
  std::map<std::string, ForwarderStatus> GetForwarderStatus(const std::vector<std::string>& ids);
  // Starts the forwarders of the enabled configurations that are kept (it
  // never creates or stops one); outcomes are logged only. Always succeeds.
  [[nodiscard]] Status StartAllForwarders(const std::vector<NvrConfig>& configs);
  // Stops and drops every forwarder. Always succeeds.
  [[nodiscard]] Status StopAllForwarders();
  // The shutdown step: like StopAllForwarders, with its own log lines.
  [[nodiscard]] Status Cleanup();

 private:
  std::shared_ptr<PortForwarder> Find(const std::string& id);
  // Takes the forwarder kept under `id` out of the map, if any.
  std::shared_ptr<PortForwarder> Take(const std::string& id);
  // Empties the map and returns what it held, in id order.
  std::map<std::string, std::shared_ptr<PortForwarder>> TakeAll();

  // Held across a whole start, stop, start-all, stop-all or cleanup.
  wf::Mutex change_mu_ WF_ACQUIRED_BEFORE(mu_);
  // Created by the first start; the forwarders run on it.
  std::unique_ptr<IoRuntime> runtime_ WF_GUARDED_BY(change_mu_);

  // Held only to read or change the map.
  wf::Mutex mu_;
  std::map<std::string, std::shared_ptr<PortForwarder>> forwarders_ WF_GUARDED_BY(mu_);
};

}  // namespace wf::forward
