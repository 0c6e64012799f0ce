// Block devices from /sys/block, /dev/disk and the mount table; file-system
// sizes from the mount table and statvfs.
#include <sys/statvfs.h>

#include <cctype>
#include <cstdlib>
#include <unordered_map>

#include "system/internal/files.h"
#include "system/internal/text.h"
#include "system/linux_sources.h"

namespace wf::system {
namespace {

using internal::ReadTrimmed;

// The fields of one mountinfo line that the block-device and file-system readers use.
struct Mount {
  std::string device_number;  // "major:minor"
  std::string mount_point;
  std::string options;  // per-mount options, "rw,relatime"
  std::string fs_type;
  std::string source;
};

// Mount table fields escape blanks, tabs, line feeds and backslashes as
// three octal digits ("\040").
std::string Unescape(std::string_view s) {
  // The first digit is limited to 0-3 so the value fits in a byte. For "\040" the value is 0*64 +
  // 4*8 + 0 = 32. A backslash not followed by three such digits is copied as is.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// /proc/self/mountinfo: "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3
// /dev/root rw,errors=continue"; optional fields end at the lone "-".
Result<std::vector<Mount>> ReadMounts(const std::string& root) {
  Result<std::string> text = internal::ReadFile(root + "/proc/self/mountinfo");
  if (!text.ok()) return text.error();
  std::vector<Mount> mounts;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    // Each line is split on blanks. After unescaping, the fields are taken by position.
    std::vector<std::string_view> f = internal::Fields(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Optional fields start at index 6, so the search for "-" begins there. With no "-", dash ends
    // at f.size() and the line is skipped.
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // Skips lines with fewer than six fields, or with fewer than two fields after the separator.
    if (f.size() < 6 || dash + 2 >= f.size()) continue;
    // For the sample line this gives device "98:0", mount point "/mnt2", options "rw,noatime",
    // type "ext3" and source "/dev/root".
    mounts.push_back(Mount{std::string(f[2]), Unescape(f[4]), std::string(f[5]),
                           std::string(f[dash + 1]), Unescape(f[dash + 2])});
  }
  return mounts;
}

// Device name -> link name in /dev/disk/<kind> ("sda1" -> the UUID). Labels
// are escaped there like udev does ("\x20" for a blank).
std::unordered_map<std::string, std::string> ReadDiskLinks(const std::string& root,
                                                           const char* kind) {
  // A missing or unreadable directory yields an empty map rather than an error.
  std::unordered_map<std::string, std::string> out;
  const std::string dir = root + "/dev/disk/" + kind + "/";
  Result<std::vector<std::string>> names = internal::ListDir(dir);
  if (!names.ok()) return out;
  for (const std::string& name : *names) {
    std::optional<std::string> target = internal::ReadLink(dir + name);
    if (!target) continue;
    std::string decoded;
    for (size_t i = 0; i < name.size(); ++i) {
      // Both hex digits must exist, so a trailing "\x" or "\x2" is kept literally.
      if (name.compare(i, 2, "\\x") == 0 && i + 3 < name.size() &&
          std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
          std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
        decoded += static_cast<char>(std::strtoul(name.substr(i + 2, 2).c_str(), nullptr, 16));
        i += 3;
      } else {
        decoded += name[i];
      }
    }
    // Keyed by the base name of the link target, so "../../sda1" becomes "sda1". If two links
    // point at the same device, emplace keeps the first.
    out.emplace(std::string(internal::BaseName(*target)), std::move(decoded));
  }
  return out;
}

// The transport, from where the device sits in the sysfs device tree.
std::string Transport(const std::string& name, const std::string& sysfs_path) {
  using internal::ContainsText;
  // The first match wins, so a device tree path containing both "/usb" and "/target" reports
  // "usb".
  if (ContainsText(sysfs_path, "/usb")) return "usb";
  if (name.rfind("nvme", 0) == 0 || ContainsText(sysfs_path, "/nvme")) return "nvme";
  if (ContainsText(sysfs_path, "/ata")) return "sata";
  if (ContainsText(sysfs_path, "/mmc")) return "mmc";
  if (ContainsText(sysfs_path, "/virtio")) return "virtio";
  if (ContainsText(sysfs_path, "/target")) return "scsi";
  return "";
}

// The size file counts 512-byte units, so 2048 gives 1048576 bytes. A missing or unparsable file
// gives 0.
int64_t SectorsToBytes(const std::string& path) {
  std::optional<uint64_t> sectors = internal::ParseUint(ReadTrimmed(path).value_or(""));
  return sectors ? static_cast<int64_t>(*sectors * 512) : 0;
}

}  // namespace

Result<std::vector<BlockDevice>> ReadBlockDevices(const std::string& root) {
  const std::string base = root + "/sys/block/";
  Result<std::vector<std::string>> disks = internal::ListDir(base);
  if (!disks.ok()) return disks.error();
  // by_number points into *mounts, which lives until the function returns. emplace keeps the first
  // mount of each device number.
  std::unordered_map<std::string, const Mount*> by_number;
  Result<std::vector<Mount>> mounts = ReadMounts(root);
  // A missing mount table is not fatal; devices are then listed without mount or file-system type.
  if (mounts.ok()) {
    for (const Mount& m : *mounts) by_number.emplace(m.device_number, &m);
  }
  const auto uuids = ReadDiskLinks(root, "by-uuid");
  const auto labels = ReadDiskLinks(root, "by-label");
  // Missing keys give an empty string.
  const auto lookup = [](const auto& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
  };

  std::vector<BlockDevice> out;
  // Each partition starts as a copy of its disk, so it inherits model, serial, removable flag,
  // medium and transport.
  const auto add = [&](const std::string& name, const std::string& dir, const BlockDevice& disk,
                       const char* type) {
    BlockDevice d = disk;
    d.name = name;
    d.type = type;
    d.size = SectorsToBytes(dir + "size");
    // Devices reporting zero size are left out entirely.
    if (d.size <= 0) return;
    d.device = "/dev/" + name;
    // The dev file holds "major:minor", which is matched against mountinfo's device-number field.
    if (auto it = by_number.find(ReadTrimmed(dir + "dev").value_or("")); it != by_number.end()) {
      d.mount = it->second->mount_point;
      d.fs_type = it->second->fs_type;
    }
    d.uuid = lookup(uuids, name);
    d.label = lookup(labels, name);
    out.push_back(std::move(d));
  };

  for (const std::string& name : *disks) {
    const std::string dir = base + name + "/";
    BlockDevice disk;
    disk.model = ReadTrimmed(dir + "device/model").value_or("");
    disk.serial = ReadTrimmed(dir + "device/serial").value_or("");
    disk.removable = ReadTrimmed(dir + "removable").value_or("0") == "1";
    std::optional<std::string> rotational = ReadTrimmed(dir + "queue/rotational");
    // physical keeps its default when the rotational file is missing.
    if (rotational) disk.physical = *rotational == "1" ? "HDD" : "SSD";
    // The /sys/block entry is a link into the sysfs device tree, and its target path decides the
    // transport.
    disk.protocol = Transport(name, internal::ReadLink(base + name).value_or(""));
    // The disk is added before its partitions, so each partition follows its disk in the output.
    add(name, dir, disk, "disk");
    Result<std::vector<std::string>> entries = internal::ListDir(dir);
    if (!entries.ok()) continue;
    for (const std::string& part : *entries) {
      if (part.rfind(name, 0) != 0) continue;  // partitions are named after their disk
      const std::string part_dir = dir + part + "/";
      // Only entries with a partition file are partitions; other entries that share the prefix are
      // skipped.
      if (ReadTrimmed(part_dir + "partition")) add(part, part_dir, disk, "part");
    }
  }
  return out;
}

// A nonempty drive must equal the mount point or the device source. An empty drive keeps every
// device-backed mount.
Result<std::vector<FsSize>> ReadFsSizes(const std::string& root, std::string_view drive) {
  Result<std::vector<Mount>> mounts = ReadMounts(root);
  if (!mounts.ok()) return mounts.error();
  std::vector<FsSize> out;
  for (const Mount& m : *mounts) {
    // Real file systems only: those backed by a device node. proc, sysfs,
    // cgroup, tmpfs and overlay have a name, not a device, as their source.
    if (m.source.rfind("/dev/", 0) != 0) continue;
    if (!drive.empty() && drive != m.mount_point && drive != m.source) continue;
    struct statvfs vfs {};
    // Mounts that statvfs cannot query are skipped silently.
    if (::statvfs((root + m.mount_point).c_str(), &vfs) != 0) continue;
    FsSize f;
    f.fs = m.source;
    f.type = m.fs_type;
    // Both figures are block counts times the fragment size.
    f.size = static_cast<int64_t>(vfs.f_blocks * vfs.f_frsize);
    f.available = static_cast<int64_t>(vfs.f_bavail * vfs.f_frsize);
    if (f.size <= 0) continue;
    f.used = f.size - f.available;
    // Blocks that only privileged users may use count as used, since available is f_bavail. A size
    // of 100 with 25 available gives used 75 and use 75.0.
    f.use = static_cast<double>(f.used) / static_cast<double>(f.size) * 100;
    f.mount = m.mount_point;
    // Only the first option decides rw. If it is neither "rw" nor "ro", rw keeps its default.
    const std::string_view first = std::string_view(m.options).substr(0, m.options.find(','));
    if (first == "rw" || first == "ro") f.rw = first == "rw";
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace wf::system
