/*
 * LinkRecord keeps a JSON file {"links": {link: [servers]}} of the servers each link had, with a
 * copy cached in links_ under mu_. Current reads the file lazily, once. Remember and Forget hold
 * write_mu_ across read, modify and Replace, so two changes cannot lose each other's update.
 * Replace writes the file first (temporary file, fsync, rename) and only then updates the cache.
 * Load refuses a folder or file that others could write, symbolic links, non-regular files,
 * oversized files and malformed names or servers.
 */
#include "dns/internal/link_record.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>

#include "core/quote.h"
#include "dns/rules.h"
#include "dns/validate.h"
#include "json/json.h"
#include "platform/spawn.h"

namespace wf::dns::internal {
namespace {

// Load refuses any link name longer than this, after ValidateInterfaceName accepts it.
constexpr size_t kMaxLinkName = 15;  // IFNAMSIZ - 1

// Why `st` (a file or folder of the record) could have been written by
// someone other than this service's user or root; empty when it cannot.
std::string OtherWriters(const struct stat& st) {
  // Root counts as an acceptable owner as well as the effective user. A file owned by uid 1000
  // under a service running as uid 0 is refused.
  const uid_t self = ::geteuid();
  if (st.st_uid != self && st.st_uid != 0) {
    return fmt::format("owned by uid {}, not the service's user (uid {})", st.st_uid, self);
  }
  // Any group or other write bit counts: mode 0664 is refused, and 0644 passes.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fmt::format("writable by other users (mode {:04o})", st.st_mode & 07777);
  }
  return "";
}

// A value inside an error text: quoted, and cut short when long.
std::string Shown(std::string_view value) {
  // A 100-byte value shows its first 64 bytes quoted plus "...". The escapes Quote adds can make
  // the text longer than 64.
  constexpr size_t kShown = 64;
  if (value.size() <= kShown) return core::Quote(value);
  return core::Quote(value.substr(0, kShown)) + "...";
}

// Two 32-bit draws make a 64-bit tag, written as 16 hex digits after ".tmp-". Write retries on a
// name collision.
std::string TemporaryName(const std::string& name) {
  std::random_device random;
  const uint64_t tag = (static_cast<uint64_t>(random()) << 32) | random();
  return fmt::format("{}.tmp-{:016x}", name, tag);
}

// write can accept fewer bytes than asked, so the loop continues from what remains. EINTR is
// retried, and any other error ends it.
wf::Status WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(platform::ErrnoText(errno));
    text.remove_prefix(static_cast<size_t>(n));
  }
  return OkStatus();
}

}  // namespace

// A bare file name such as "dns-links.json" gives folder_ "." and name_ "dns-links.json".
LinkRecord::LinkRecord(std::string path)
    : path_(std::move(path)),
      folder_(std::filesystem::path(path_).parent_path().empty()
                  ? std::string(".")
                  : std::filesystem::path(path_).parent_path().string()),
      name_(std::filesystem::path(path_).filename().string()) {}

Error LinkRecord::Fail(const std::string& reason) const {
  return Error("DNS record " + path_ + ": " + reason);
}

// Saved takes no write_mu_ and answers from a copy of the cache. A missing link is an empty
// optional, not an error.
Result<std::optional<std::vector<std::string>>> LinkRecord::Saved(const std::string& link) {
  Result<Links> links = Current();
  if (!links.ok()) return links.error();
  auto it = links->find(link);
  if (it == links->end()) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(std::move(it->second));
}

wf::Status LinkRecord::Remember(const std::string& link, std::vector<std::string> servers) {
  wf::MutexLock write(write_mu_);
  Result<Links> links = Current();
  if (!links.ok()) return links.error();
  (*links)[link] = std::move(servers);
  return Replace(*links);
}

wf::Status LinkRecord::Forget(const std::string& link) {
  wf::MutexLock write(write_mu_);
  Result<Links> links = Current();
  if (!links.ok()) return links.error();
  // No change means no write, so forgetting an unknown link never creates the file.
  if (links->erase(link) == 0) return OkStatus();
  return Replace(*links);
}

// Load runs without mu_, so readers are not blocked by file I/O. Two threads may both load, and
// the first to store wins.
Result<LinkRecord::Links> LinkRecord::Current() {
  {
    wf::MutexLock lock(mu_);
    if (loaded_) return links_;
  }
  Result<Links> read = Load();
  if (!read.ok()) return read.error();
  wf::MutexLock lock(mu_);
  // A write that finished meanwhile is newer than what was read.
  if (!loaded_) {
    links_ = std::move(*read);
    loaded_ = true;
  }
  return links_;
}

// On a failed write the cache keeps its earlier contents, so it never holds what the file lacks.
wf::Status LinkRecord::Replace(const Links& links) {
  if (wf::Status s = Write(links); !s.ok()) return s;
  wf::MutexLock lock(mu_);
  links_ = links;
  loaded_ = true;
  return OkStatus();
}

Result<LinkRecord::Links> LinkRecord::Load() const {
  platform::UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) {
    if (errno == ENOENT) return Links();  // nothing saved yet
    return Fail("open folder: " + platform::ErrnoText(errno));
  }
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return Fail("stat folder: " + platform::ErrnoText(errno));
  // Whoever can write the folder can replace the file, so the folder is checked before the file is
  // opened.
  if (std::string why = OtherWriters(st); !why.empty()) return Fail("folder " + why);

  // O_NONBLOCK: a FIFO planted in place of the record must not hang us.
  platform::UniqueFd fd(
      ::openat(folder.get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return Links();
    // O_NOFOLLOW makes open fail with ELOOP when the record itself is a symbolic link.
    if (errno == ELOOP) return Fail("is a symbolic link");
    return Fail("open: " + platform::ErrnoText(errno));
  }
  if (::fstat(fd.get(), &st) != 0) return Fail("stat: " + platform::ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return Fail("not a regular file");
  if (std::string why = OtherWriters(st); !why.empty()) return Fail(why);
  const std::string too_large = fmt::format("larger than {} bytes", kMaxBytes);
  if (static_cast<uint64_t>(st.st_size) > kMaxBytes) return Fail(too_large);
  // Read one byte past the limit, in case the file grew since fstat.
  std::string text(kMaxBytes + 1, '\0');
  size_t have = 0;
  while (have < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("read: " + platform::ErrnoText(errno));
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  // More than kMaxBytes bytes read means the file grew past the limit after fstat.
  if (have > kMaxBytes) return Fail(too_large);
  text.resize(have);

  Result<json::Value> doc = json::Decode(text);
  if (!doc.ok()) return Fail("not JSON: " + doc.error().text());
  // The document must be an object holding a "links" object. Any other shape is refused, not read
  // as empty.
  if (!doc->is_object() || !doc->contains("links") || !(*doc)["links"].is_object()) {
    return Fail("no \"links\" object");
  }
  Links links;
  for (const auto& [link, servers] : (*doc)["links"].items()) {
    const std::string where = "link " + Shown(link);
    if (wf::Status valid = ValidateInterfaceName(link); !valid.ok()) {
      return Fail(where + ": " + valid.error().text());
    }
    if (link.size() > kMaxLinkName) {
      return Fail(fmt::format("{}: interface name longer than {} bytes", where, kMaxLinkName));
    }
    if (!servers.is_array()) return Fail(where + ": not a list of servers");
    // The entry is created before its servers are checked. A later failure returns an error, which
    // discards the whole map.
    std::vector<std::string>& list = links[link];
    for (const json::Value& server : servers) {
      if (!server.is_string()) return Fail(where + ": a server that is not a text");
      const std::string& text = server.get_ref<const std::string&>();
      if (wf::Status valid = linux_text::CheckLinkServer(text); !valid.ok()) {
        return Fail(where + ": server " + Shown(text) + ": " + valid.error().text());
      }
      list.push_back(text);
    }
  }
  return links;
}

wf::Status LinkRecord::Write(const Links& links) const {
  json::Writer w;
  w.BeginObject().Key("links").BeginObject();
  for (const auto& [link, servers] : links) {
    w.Key(link).BeginArray();
    for (const std::string& s : servers) w.String(s);
    w.EndArray();
  }
  w.EndObject().EndObject();
  // The size check counts the trailing newline, matching what Load reads back.
  const std::string text = w.Take() + "\n";
  // What could not be read back is not written.
  if (text.size() > kMaxBytes) return Fail(fmt::format("would be larger than {} bytes", kMaxBytes));

  std::error_code ec;
  // Missing parents are created with default permissions. Only the record's own folder is made
  // 0700, and EEXIST tolerates a concurrent creation.
  if (!std::filesystem::exists(folder_, ec)) {
    std::filesystem::path parent = std::filesystem::path(folder_).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (ec) return Fail("create folder " + parent.string() + ": " + ec.message());
    // Private from the start, whatever the umask.
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail("create folder: " + platform::ErrnoText(errno));
    }
  }
  // Everything below goes through the folder's descriptor, so the folder
  // checked is the folder written, even if its path changes meanwhile.
  platform::UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return Fail("open folder: " + platform::ErrnoText(errno));
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return Fail("stat folder: " + platform::ErrnoText(errno));
  if (std::string why = OtherWriters(st); !why.empty()) return Fail("folder " + why);

  std::string tmp;
  platform::UniqueFd fd;
  // At most 16 names are tried. Any error other than EEXIST stops the loop at once.
  for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
    tmp = TemporaryName(name_);
    fd = platform::UniqueFd(::openat(folder.get(), tmp.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid() && errno != EEXIST) break;
  }
  if (!fd.valid()) return Fail("create temporary file: " + platform::ErrnoText(errno));
  // The caller passes errno in straight after the failing call, before unlinkat can change it.
  auto discard = [&](const std::string& step, int err) {
    ::unlinkat(folder.get(), tmp.c_str(), 0);
    return Fail(step + " " + tmp + ": " + platform::ErrnoText(err));
  };
  if (wf::Status s = WriteAll(fd.get(), text); !s.ok()) {
    ::unlinkat(folder.get(), tmp.c_str(), 0);
    return Fail("write " + tmp + ": " + s.error().text());
  }
  if (::fsync(fd.get()) != 0) return discard("fsync", errno);
  // The descriptor is closed before the rename, once its data is on disk.
  fd.Reset();
  // renameat replaces the old record in a single step, so a reader sees either the old file or the
  // new one.
  if (::renameat(folder.get(), tmp.c_str(), folder.get(), name_.c_str()) != 0) {
    return discard("rename", errno);
  }
  // The rename itself is durable once the folder is synced.
  ::fsync(folder.get());
  return OkStatus();
}

}  // namespace wf::dns::internal
