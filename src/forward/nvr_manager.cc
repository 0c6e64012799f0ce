/*
 * Keeps the running port forwarders in an id-keyed map. Each change runs under change_mu_, while
 * mu_ is taken only for the brief map reads and writes in Find, Take and TakeAll. A start inserts
 * a forwarder only after it started, so a failed start leaves no entry under its id. The shared
 * IoRuntime is created on the first start and reset in the destructor once the map is emptied.
 */
#include "forward/nvr_manager.h"

#include <utility>

#include "core/log.h"

namespace wf::forward {

const Error kErrForwarderNotFound("forwarder not found");

NvrManager::NvrManager() = default;

NvrManager::~NvrManager() {
  // Forwarders stop before the I/O threads they run on are joined.
  wf::MutexLock change(change_mu_);
  // The kept forwarders are released here, without a Stop call, and only afterwards is the runtime
  // reset.
  TakeAll().clear();
  runtime_.reset();
}

std::shared_ptr<PortForwarder> NvrManager::Find(const std::string& id) {
  wf::MutexLock lock(mu_);
  auto it = forwarders_.find(id);
  return it == forwarders_.end() ? nullptr : it->second;
}

std::shared_ptr<PortForwarder> NvrManager::Take(const std::string& id) {
  wf::MutexLock lock(mu_);
  auto it = forwarders_.find(id);
  if (it == forwarders_.end()) return nullptr;
  std::shared_ptr<PortForwarder> taken = std::move(it->second);
  forwarders_.erase(it);
  return taken;
}

std::map<std::string, std::shared_ptr<PortForwarder>> NvrManager::TakeAll() {
  wf::MutexLock lock(mu_);
  // Swaps in an empty map under the lock, so callers go over the taken forwarders without holding
  // mu_.
  return std::exchange(forwarders_, {});
}

Status NvrManager::StartForwarder(const std::string& id, int64_t local_port,
                                  const std::string& remote_host, int64_t remote_port) {
  wf::MutexLock change(change_mu_);
  core::Log("[NVR] 启动端口转发: {} ({}:{} -> localhost:{})", id, remote_host, remote_port,
            local_port);
  // The old one is stopped first, so the new one can take the same port.
  if (std::shared_ptr<PortForwarder> old = Take(id)) {
    // A failed stop of the old forwarder is only logged; it is dropped all the same and the new
    // one is still created.
    if (Status s = old->Stop(); !s.ok()) {
      core::Log("[NVR] 停止现有端口转发失败: {}", s.error().text());
    }
  }
  // Created on the first start only, under change_mu_, so two concurrent starts cannot make two
  // runtimes.
  if (!runtime_) runtime_ = std::make_unique<IoRuntime>();
  PortForwarderConfig config;
  config.LocalPort = local_port;
  config.RemoteHost = remote_host;
  config.RemotePort = remote_port;
  config.EnableLog = true;
  auto forwarder = std::make_shared<PortForwarder>(std::move(config), *runtime_);
  // The new forwarder is not stored and is released on return, so `id` stays absent even if an old
  // forwarder was just dropped.
  if (Status s = forwarder->Start(); !s.ok()) {
    return Error::Wrap("failed to start port forwarder", s.error());
  }
  {
    wf::MutexLock lock(mu_);
    // Inserted only after a successful start, so readers of the map never see a forwarder that
    // failed to start.
    forwarders_[id] = std::move(forwarder);
  }
  core::Log("[NVR] 端口转发已启动: {}", id);
  return OkStatus();
}

Status NvrManager::StopForwarder(const std::string& id) {
  wf::MutexLock change(change_mu_);
  core::Log("[NVR] 停止端口转发: {}", id);
  // Find rather than Take: if Stop fails, the forwarder stays in the map under its id.
  std::shared_ptr<PortForwarder> forwarder = Find(id);
  if (!forwarder) return kErrForwarderNotFound;
  if (Status s = forwarder->Stop(); !s.ok()) {
    return Error::Wrap("failed to stop forwarder", s.error());
  }
  (void)Take(id);
  core::Log("[NVR] 端口转发已停止: {}", id);
  return OkStatus();
}

std::map<std::string, ForwarderStatus> NvrManager::GetForwarderStatus(
    const std::vector<std::string>& ids) {
  // The forwarders are copied out under mu_, and GetStatus runs after the lock is released, so a
  // forwarder is never called under mu_. Duplicate ids collapse into one entry.
  std::map<std::string, std::shared_ptr<PortForwarder>> found;
  {
    wf::MutexLock lock(mu_);
    for (const std::string& id : ids) {
      auto it = forwarders_.find(id);
      found[id] = it == forwarders_.end() ? nullptr : it->second;
    }
  }
  std::map<std::string, ForwarderStatus> result;
  for (const auto& [id, forwarder] : found) {
    result[id] = forwarder ? forwarder->GetStatus() : ForwarderStatus{};
  }
  return result;
}

Status NvrManager::StartAllForwarders(const std::vector<NvrConfig>& configs) {
  if (configs.empty()) {
    core::Log("[NVR] 没有找到端口转发配置");
    return OkStatus();
  }
  std::vector<const NvrConfig*> enabled;
  for (const NvrConfig& c : configs) {
    if (c.Enabled) enabled.push_back(&c);
  }
  if (enabled.empty()) {
    core::Log("[NVR] 没有已启用的端口转发配置");
    return OkStatus();
  }
  core::Log("[NVR] 准备启动 {} 个端口转发服务", enabled.size());
  // Taking turns with the stops: a forwarder that a concurrent stop has
  // just dropped must not be started again behind the manager's back.
  wf::MutexLock change(change_mu_);
  int succeeded = 0;
  int failed = 0;
  for (const NvrConfig* c : enabled) {
    // Only forwarders already kept are started; a config whose id is not in the map counts as a
    // failure and nothing is created for it.
    std::shared_ptr<PortForwarder> forwarder = Find(c->ID);
    if (!forwarder) {
      core::Log("[NVR] 未找到端口转发实例: {}", c->ID);
      ++failed;
      continue;
    }
    // It keeps its own configuration; this one's addresses are only logged.
    core::Log("[NVR] 启动端口转发: {} ({}:{} -> localhost:{})", c->ID, c->RemoteHost, c->RemotePort,
              c->LocalPort);
    if (Status s = forwarder->Start(); !s.ok()) {
      core::Log("[NVR] 启动端口转发失败 {}: {}", c->ID, s.error().text());
      ++failed;
    } else {
      core::Log("[NVR] 端口转发启动成功: {}", c->ID);
      ++succeeded;
    }
  }
  core::Log("[NVR] 端口转发启动完成: 成功 {} 个, 失败 {} 个", succeeded, failed);
  // Returns OK whatever the counts; failures show only in the log.
  return OkStatus();
}

Status NvrManager::StopAllForwarders() {
  wf::MutexLock change(change_mu_);
  // Taken out first, so every forwarder leaves the map even when its Stop fails.
  std::map<std::string, std::shared_ptr<PortForwarder>> all = TakeAll();
  if (all.empty()) {
    core::Log("[NVR] 没有运行中的端口转发");
    return OkStatus();
  }
  core::Log("[NVR] 准备停止 {} 个端口转发服务", all.size());
  int succeeded = 0;
  int failed = 0;
  for (const auto& [id, forwarder] : all) {
    core::Log("[NVR] 停止端口转发: {}", id);
    if (Status s = forwarder->Stop(); !s.ok()) {
      core::Log("[NVR] 停止端口转发失败 {}: {}", id, s.error().text());
      ++failed;
    } else {
      core::Log("[NVR] 端口转发停止成功: {}", id);
      ++succeeded;
    }
  }
  core::Log("[NVR] 端口转发停止完成: 成功 {} 个, 失败 {} 个", succeeded, failed);
  return OkStatus();
}

Status NvrManager::Cleanup() {
  wf::MutexLock change(change_mu_);
  // Same steps as StopAllForwarders, without the per-forwarder success lines or counts.
  std::map<std::string, std::shared_ptr<PortForwarder>> all = TakeAll();
  if (all.empty()) return OkStatus();
  core::Log("[NVR] 正在停止 {} 个端口转发...", all.size());
  for (const auto& [id, forwarder] : all) {
    if (Status s = forwarder->Stop(); !s.ok()) {
      core::Log("[NVR] 停止端口转发 {} 失败: {}", id, s.error().text());
    }
  }
  core::Log("[NVR] 所有端口转发已停止");
  return OkStatus();
}

}  // namespace wf::forward
