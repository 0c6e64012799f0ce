// Collector shapes both platforms' registries use: a stateless reader whose
// result is encoded, the UUID lookup answered from a cache after its first
// success, the interface counters with each interface's last state, and the
// size listing that asks the disk collector. Thread-safe
// as the Collector interface requires.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "system/manager.h"
#include "system/records.h"

namespace wf::system::internal {

template <typename T>
std::string EncodeValue(const T& v) {
  return Encode(v);
}
template <typename T>
std::string EncodeValue(const std::vector<T>& v) {
  return EncodeList(v);
}

// A collector without state: one reader, its result encoded.
template <typename T>
class ReaderCollector : public Collector {
 public:
  using Reader = std::function<Result<T>()>;
  ReaderCollector(std::string_view type, Reader read) : type_(type), read_(std::move(read)) {}
  Result<std::string> Collect() override {
    Result<T> value = read_();
    if (!value.ok()) return value.error();
    return EncodeValue(*value);
  }
  CollectorType GetType() const override { return type_; }

 private:
  const CollectorType type_;
  const Reader read_;
};

// The UUID never changes while the system runs: it is looked up until the
// first success and then answered from the cache.
class SystemUuidCollector : public Collector {
 public:
  using Lookup = std::function<Result<std::string>()>;
  // `platform` is the "platform" text of the answer.
  SystemUuidCollector(Lookup lookup, std::string platform)
      : lookup_(std::move(lookup)), platform_(std::move(platform)) {}
  Result<std::string> Collect() override {
    {
      wf::MutexLock lock(mu_);
      if (collected_) return cache_;
    }
    // Looked up outside the lock: two first requests may both look, and
    // either result is cached; both are the same UUID.
    Result<std::string> uuid = lookup_();
    if (!uuid.ok()) return uuid.error();
    std::string json = Encode(SystemUuidData{*uuid, platform_});
    wf::MutexLock lock(mu_);
    if (!collected_) {
      cache_ = json;
      collected_ = true;
    }
    return json;
  }
  CollectorType GetType() const override { return CollectorType(kSystemUuid); }

 private:
  const Lookup lookup_;
  const std::string platform_;
  wf::Mutex mu_;
  // Guarded by mu_.
  std::string cache_ WF_GUARDED_BY(mu_);
  bool collected_ WF_GUARDED_BY(mu_) = false;
};

// Every interface's counters, each with the state ("up" or "down") it was
// last listed in. `Facts` is the platform's description of one interface.
template <typename Facts>
class NetworkStatsCollector : public Collector {
 public:
  struct Source {
    std::function<Result<std::vector<Facts>>()> list;
    std::function<std::string(const Facts&)> name;
    std::function<bool(const Facts&)> up;
    // One interface's counters, `iface` filled in.
    std::function<Result<NetworkStatsData>(const Facts&)> counters;
    // Asked when the counters could not be read: an interface removed since
    // the listing is simply gone from the answer.
    std::function<bool(const Facts&)> exists;
  };
  explicit NetworkStatsCollector(Source source) : source_(std::move(source)) {}
  Result<std::string> Collect() override {
    Result<std::vector<Facts>> ifaces = source_.list();
    if (!ifaces.ok()) return Error::Wrap("获取网卡状态失败", ifaces.error());
    {
      wf::MutexLock lock(mu_);
      for (const Facts& f : *ifaces) {
        iface_state_map_[source_.name(f)] = source_.up(f) ? "up" : "down";
      }
    }
    std::vector<NetworkStatsData> out;
    for (const Facts& f : *ifaces) {
      Result<NetworkStatsData> d = source_.counters(f);
      if (!d.ok()) {
        if (!source_.exists(f)) continue;
        return Error::Wrap("获取网络IO统计失败", d.error());
      }
      out.push_back(std::move(d).value());
    }
    {
      wf::MutexLock lock(mu_);
      for (NetworkStatsData& d : out) {
        auto it = iface_state_map_.find(d.iface);
        if (it != iface_state_map_.end()) d.operstate = it->second;
      }
    }
    return EncodeList(out);
  }
  CollectorType GetType() const override { return CollectorType(kNetworkStats); }

 private:
  const Source source_;
  wf::Mutex mu_;
  // Last state of every interface seen. Guarded by mu_.
  std::unordered_map<std::string, std::string> iface_state_map_ WF_GUARDED_BY(mu_);
};

// Every file system's size, from the disk collector.
class DiskSizeCollector : public Collector {
 public:
  explicit DiskSizeCollector(DiskCollector& disks) : disks_(disks) {}
  Result<std::string> Collect() override { return disks_.FsSizes({}); }
  CollectorType GetType() const override { return CollectorType(kDiskSizeInfo); }

 private:
  DiskCollector& disks_;
};

}  // namespace wf::system::internal
