// NvrManager: the port forwarders of the client's NVR feature, kept by a
// client-chosen identifier while they run. Nothing is persisted.
//
// Thread-safe. Start, stop, start-all, stop-all and cleanup are serialised
// with each other; GetForwarderStatus never waits for them (it reads the
// forwarders present at the time). The forwarders' I/O threads start with
// the first forwarder and are joined when the manager is destroyed.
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
  // Empties the map and returns what it held, in id order.
  std::map<std::string, std::shared_ptr<PortForwarder>> TakeAll();

  // Lock order: lifecycle_mu_, then mu_, then a forwarder's own lock.
  // Serialises the operations that start or stop forwarders, and guards
  // runtime_. Held while forwarders stop (which never waits on a peer).
  wf::Mutex lifecycle_mu_;
  std::unique_ptr<IoRuntime> runtime_ WF_GUARDED_BY(lifecycle_mu_);  // created by the first start
  // Guards forwarders_ only; never held while calling a forwarder.
  wf::Mutex mu_;
  std::map<std::string, std::shared_ptr<PortForwarder>> forwarders_ WF_GUARDED_BY(mu_);
};

}  // namespace wf::forward
