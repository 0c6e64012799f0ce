#include "dns/internal/link_record.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "json/json.h"
#include "platform/spawn.h"

namespace wf::dns::internal {

LinkRecord::LinkRecord(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;  // no record yet
  std::stringstream text;
  text << in.rdbuf();
  Result<json::Value> doc = json::Decode(text.str());
  const json::Value* links = nullptr;
  if (doc.ok() && doc->is_object() && doc->contains("links") && (*doc)["links"].is_object()) {
    links = &(*doc)["links"];
  }
  if (links == nullptr) {
    core::Log("Warning: ignoring unreadable DNS record {}", path_);
    return;
  }
  for (const auto& [link, servers] : links->items()) {
    if (!servers.is_array()) continue;
    std::vector<std::string>& list = links_[link];
    for (const json::Value& s : servers) {
      if (s.is_string()) list.push_back(s.get<std::string>());
    }
  }
}

std::optional<std::vector<std::string>> LinkRecord::Saved(const std::string& link) {
  wf::MutexLock lock(mu_);
  auto it = links_.find(link);
  if (it == links_.end()) return std::nullopt;
  return it->second;
}

wf::Status LinkRecord::Remember(const std::string& link, std::vector<std::string> servers) {
  wf::MutexLock lock(mu_);
  auto previous = links_.find(link);
  std::optional<std::vector<std::string>> old;
  if (previous != links_.end()) old = previous->second;
  links_[link] = std::move(servers);
  wf::Status s = WriteLocked();
  if (!s.ok()) {  // keep memory and file in step
    if (old.has_value()) {
      links_[link] = std::move(*old);
    } else {
      links_.erase(link);
    }
  }
  return s;
}

wf::Status LinkRecord::Forget(const std::string& link) {
  wf::MutexLock lock(mu_);
  auto it = links_.find(link);
  if (it == links_.end()) return OkStatus();
  std::vector<std::string> old = it->second;
  links_.erase(it);
  wf::Status s = WriteLocked();
  if (!s.ok()) links_[link] = std::move(old);
  return s;
}

wf::Status LinkRecord::WriteLocked() {
  json::Writer w;
  w.BeginObject().Key("links").BeginObject();
  for (const auto& [link, servers] : links_) {
    w.Key(link).BeginArray();
    for (const std::string& s : servers) w.String(s);
    w.EndArray();
  }
  w.EndObject().EndObject();
  const std::string text = w.Take() + "\n";

  std::error_code ec;
  std::filesystem::path path(path_);
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error("mkdir " + path.parent_path().string() + ": " + ec.message());
  }
  // Written whole to a temporary file and renamed, so a crash leaves the old
  // record or the new one, never half of one.
  const std::string tmp = path_ + ".tmp";
  platform::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return Error("open " + tmp + ": " + platform::ErrnoText(errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error("write " + tmp + ": " + platform::ErrnoText(errno));
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return Error("fsync " + tmp + ": " + platform::ErrnoText(errno));
  fd.Reset();
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    return Error("rename " + tmp + ": " + platform::ErrnoText(errno));
  }
  return OkStatus();
}

}  // namespace wf::dns::internal
