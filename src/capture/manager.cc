#include "capture/manager.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "capture/pcap_source.h"
#include "capture/pipeline.h"
#include "core/log.h"
#include "core/mutex.h"
#include "platform/processors.h"

namespace wf::capture {

std::string StatusJson(const CaptureStatus& status) {
  // clang-format off
  json::Writer w;
  w.BeginObject()
      .Key("running").Bool(status.running)
      .Key("interface").String(status.device)
      .Key("interfaceName").String(status.interface_name)
      .Key("description").String(status.description)
      .Key("bpfFilter").String(status.bpf_filter)
      .Key("since").String(core::FormatRfc3339(status.since))
      .Key("captured").Uint(status.captured);
  // clang-format on
  if (status.stats.has_value() && !status.stats->empty()) {
    w.Key("stats");
    WriteStats(w, *status.stats);
  }
  w.EndObject();
  return w.Take();
}

namespace {

// One capture run: the open source, the stop signal, and the loop thread
// that reads into the pipeline. The thread's end is the stopped signal.
class Run {
 public:
  // `on_ended` runs on the loop thread when the source ends by itself (a
  // read failure: the device went away), not when the run is stopped.
  Run(std::string device, std::unique_ptr<PacketSource> source,
      std::unique_ptr<Pipeline> pipeline, std::function<void()> on_ended)
      : device_(std::move(device)), source_(std::move(source)), pipeline_(std::move(pipeline)) {
    loop_ = std::thread([this, on_ended = std::move(on_ended)] {
      ReadStatus end = RunReadLoop(*source_, *pipeline_, stop_);
      pipeline_->Finish();
      if (!stop_.load()) {
        if (end == ReadStatus::kError) {
          core::Log("Capture on {} failed: {}", device_, source_->LastError());
        }
        on_ended();
      }
      // What the capture library lost is only visible here: record it, so
      // that dropped frames are never a silent loss.
      uint64_t received = 0, dropped = 0, if_dropped = 0;
      if (source_->Counters(&received, &dropped, &if_dropped)) {
        core::Log(
            "Capture on {} ended: {} frames received, {} dropped by the kernel, {} "
            "dropped by the interface",
            device_, received, dropped, if_dropped);
      }
      ended_.store(true);
    });
  }
  // Closes the source only after the loop thread has ended.
  ~Run() {
    RequestStop();
    Wait();
  }

  // Raises the stop signal: the read in progress returns and no further
  // frame enters the pipeline; frames already in it are still counted.
  void RequestStop() {
    stop_.store(true);
    source_->Break();
    pipeline_->Cancel();
  }
  void Wait() {
    if (loop_.joinable()) loop_.join();
  }
  // The loop has ended by itself (a failed source) or after a stop.
  bool Ended() const { return ended_.load(); }

 private:
  const std::string device_;
  std::unique_ptr<PacketSource> source_;
  std::unique_ptr<Pipeline> pipeline_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::thread loop_;
};

class DefaultManager : public Manager {
 public:
  DefaultManager(std::unique_ptr<DeviceSystem> devices, FlowEngineFactory engines)
      : devices_(std::move(devices)),
        engines_(std::move(engines)),
        local_(LocalAddressSet(std::vector<std::string>{})) {}
  ~DefaultManager() override { (void)Stop(); }

  wf::Status Reload(const StartConfig& config) override {
    wf::MutexLock change(change_mu_);
    StopLocked();
    return StartLocked(config);
  }

  wf::Status Start(const StartConfig& config) override {
    wf::MutexLock change(change_mu_);
    return StartLocked(config);
  }

  CaptureStatus GetStatus() override {
    wf::MutexLock lock(mu_);
    CaptureStatus s;
    s.running = running_;
    s.device = cfg_.Interface;
    s.interface_name = interface_name_;
    s.description = interface_desc_;
    s.bpf_filter = cfg_.BPFFilter;
    s.since = since_;
    s.captured = tally_.captured;
    if (has_stats_) s.stats = tally_.stats;
    return s;
  }

  wf::Status Stop() override {
    wf::MutexLock change(change_mu_);
    StopLocked();
    return OkStatus();
  }

 private:
  wf::Status StartLocked(const StartConfig& config) WF_REQUIRES(change_mu_) {
    if (run_ != nullptr && run_->Ended()) StopLocked();  // a failed run: start anew
    if (run_ != nullptr) return OkStatus();
    Selection selection = SelectInterface(*devices_, config.Interface);
    std::string device = config.Interface.empty() ? selection.device : config.Interface;
    {
      wf::MutexLock lock(mu_);
      interface_name_ = selection.friendly_name;
      interface_desc_ = selection.description;
    }
    std::string opened;
    Result<std::unique_ptr<PacketSource>> source = GetPacketSource(*devices_, device, &opened);
    if (!source.ok()) return source.error();
    if (!config.BPFFilter.empty()) {
      wf::Status filtered = (*source)->SetFilter(opened, config.BPFFilter);
      if (!filtered.ok()) return filtered.error();  // the source closes here
    }
    WatchHostAddresses();
    Result<std::unique_ptr<Pipeline>> pipeline = Pipeline::Create(
        static_cast<size_t>(platform::UsableProcessors()), engines_, local_, [this](std::vector<PacketInfo>& results) {
          wf::MutexLock lock(mu_);
          for (const PacketInfo& info : results) tally_.Count(info);
        });
    if (!pipeline.ok()) {
      watcher_.reset();
      return pipeline.error();  // the source closes here
    }
    {
      wf::MutexLock lock(mu_);
      running_ = true;
      cfg_ = StartConfig{opened, config.BPFFilter};
      since_ = std::chrono::system_clock::now();
      tally_ = Tally{};
      has_stats_ = true;
    }
    run_ = std::make_unique<Run>(opened, std::move(*source), std::move(*pipeline),
                                 [this] {
                                   wf::MutexLock lock(mu_);
                                   running_ = false;
                                 });
    return OkStatus();
  }

  // Lists the host's addresses now and follows their changes for the run.
  void WatchHostAddresses() WF_REQUIRES(change_mu_) {
    Result<std::unique_ptr<HostAddressWatcher>> watcher = HostAddressWatcher::Start(local_);
    if (watcher.ok()) {
      watcher_ = std::move(*watcher);
      return;
    }
    core::Log("Capture: local addresses will not follow changes: {}", watcher.error().text());
    local_.Replace(LocalAddressSet::Host());
  }

  void StopLocked() WF_REQUIRES(change_mu_) {
    if (run_ == nullptr) return;
    {
      wf::MutexLock lock(mu_);
      running_ = false;
    }
    run_->RequestStop();
    // mu_ is not held: the workers need it to count what is still queued.
    run_->Wait();
    run_.reset();
    watcher_.reset();
  }

  // Immutable after construction.
  const std::unique_ptr<DeviceSystem> devices_;
  const FlowEngineFactory engines_;

  // The host's addresses; replaced whole, read by the workers without lock.
  LiveAddresses local_;

  // Changes take turns: Start, Stop and Reload hold change_mu_ for the whole
  // change (the device open, the end of a run) and take mu_ only for short
  // updates, always after change_mu_. mu_ is never held across a device
  // open, a wait for a run to end or a log call, so GetStatus (mu_ only)
  // never waits for a change.
  wf::Mutex change_mu_;
  // Guarded by change_mu_.
  std::unique_ptr<Run> run_ WF_GUARDED_BY(change_mu_);
  std::unique_ptr<HostAddressWatcher> watcher_ WF_GUARDED_BY(change_mu_);

  wf::Mutex mu_ WF_ACQUIRED_AFTER(change_mu_);
  // Guarded by mu_.
  bool running_ WF_GUARDED_BY(mu_) = false;
  StartConfig cfg_ WF_GUARDED_BY(mu_);
  std::optional<core::SystemTime> since_ WF_GUARDED_BY(mu_);
  Tally tally_ WF_GUARDED_BY(mu_);
  bool has_stats_ WF_GUARDED_BY(mu_) = false;
  std::string interface_desc_ WF_GUARDED_BY(mu_);
  std::string interface_name_ WF_GUARDED_BY(mu_);
};

}  // namespace

std::unique_ptr<Manager> NewManager() { return NewManager(NewSystemDevices()); }

std::unique_ptr<Manager> NewManager(std::unique_ptr<DeviceSystem> devices,
                                    FlowEngineFactory engines) {
  return std::make_unique<DefaultManager>(std::move(devices), std::move(engines));
}

}  // namespace wf::capture
