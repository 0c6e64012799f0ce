// Collector shapes both platforms' registries use: a stateless reader whose
// result is encoded, the UUID lookup answered from a cache after its first
// success, and the size listing that asks the disk collector. Thread-safe
// as the Collector interface requires.
#pragma once

#include <functional>
#include <string>
#include <string_view>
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
