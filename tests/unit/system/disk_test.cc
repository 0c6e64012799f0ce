/*
 * Tests the Linux block-device and filesystem-size readers against a fake tree under a temporary
 * root. WriteDisks lays out a SATA SSD with one partition, a USB stick, an empty loop device, a
 * mountinfo table and by-uuid/by-label links. The block-device test checks sizes in 512-byte
 * sectors, trimmed model text, SSD/HDD taken from the rotational flag, protocol, and decoded mount
 * and label escapes. The size tests keep device-backed mounts only and filter them by a drive
 * string. The last test goes through Manager, where an empty filtered list serialises as "null".
 */
#include <gtest/gtest.h>

#include "fake_root.h"
#include "json/json.h"
#include "system/linux_sources.h"
#include "system/manager.h"

namespace wf::system {
namespace {

using testing::FakeRoot;

// The sda and sdb link targets differ in their ata and usb path segments, and the test expects
// protocol sata for sda and usb for sdb.
constexpr char kSda[] =
    "sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda";

void WriteDisks(const FakeRoot& root) {
  // Sizes are 512-byte sectors: 1000215216 sectors becomes 1000215216 × 512 bytes in the check
  // below.
  root.Write(std::string(kSda) + "/size", "1000215216\n");
  root.Write(std::string(kSda) + "/dev", "8:0\n");
  root.Write(std::string(kSda) + "/removable", "0\n");
  root.Write(std::string(kSda) + "/queue/rotational", "0\n");
  // The trailing space must be trimmed; the expected model is "Samsung SSD 860".
  root.Write(std::string(kSda) + "/device/model", "Samsung SSD 860 \n");
  root.Write(std::string(kSda) + "/device/serial", "S3Z9NB0K\n");
  // The partition sits inside its disk's directory with a partition file; it inherits the disk's
  // model.
  root.Write(std::string(kSda) + "/sda1/size", "2048\n");
  root.Write(std::string(kSda) + "/sda1/dev", "8:1\n");
  root.Write(std::string(kSda) + "/sda1/partition", "1\n");
  // Links are relative, going two levels up from sys/block back to the root.
  root.Link("sys/block/sda", std::string("../../") + kSda);
  // A USB stick with a spinning-disk flag and no partitions.
  const std::string sdb = "sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block/sdb";
  root.Write(sdb + "/size", "60063744\n");
  root.Write(sdb + "/dev", "8:16\n");
  root.Write(sdb + "/removable", "1\n");
  root.Write(sdb + "/queue/rotational", "1\n");
  root.Link("sys/block/sdb", "../../" + sdb);
  // Unused loop device: size 0.
  root.Write("sys/block/loop0/size", "0\n");
  // The mount point is field 5, and the filesystem type and source follow " - ". "\040" in the
  // stick's path is an escaped space. The stick's row is "ro" per mount but "rw" in the
  // super-block options.
  root.Write("proc/self/mountinfo",
             "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
             "27 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
             "28 27 8:16 / /media/my\\040stick ro,nosuid - vfat /dev/sdb rw\n"
             "29 27 0:30 / /run rw - tmpfs tmpfs rw\n");
  root.Link("dev/disk/by-uuid/0b4e-1f2a", "../../sda1");
  // The link name uses "\x20" for a space, which must read back as label "My Root".
  root.Link("dev/disk/by-label/My\\x20Root", "../../sda1");
}

TEST(BlockDevicesTest, DisksAndPartitionsWithMountsAndLinks) {
  FakeRoot root;
  WriteDisks(root);
  Result<std::vector<BlockDevice>> list = ReadBlockDevices(root.path());
  ASSERT_TRUE(list.ok()) << list.error().text();
  // The three devices are sda, sda1 and sdb.
  ASSERT_EQ(list->size(), 3u);  // loop0 left out
  std::map<std::string, BlockDevice> by_name;
  for (const BlockDevice& d : *list) by_name[d.name] = d;

  const BlockDevice& sda = by_name["sda"];
  EXPECT_EQ(sda.type, "disk");
  EXPECT_EQ(sda.size, 1000215216ll * 512);
  EXPECT_EQ(sda.model, "Samsung SSD 860");
  EXPECT_EQ(sda.serial, "S3Z9NB0K");
  EXPECT_EQ(sda.physical, "SSD");
  EXPECT_EQ(sda.protocol, "sata");
  EXPECT_FALSE(sda.removable);
  // Only the partition is mounted; the whole disk has no mount.
  EXPECT_EQ(sda.mount, "");
  EXPECT_EQ(sda.device, "/dev/sda");

  const BlockDevice& sda1 = by_name["sda1"];
  EXPECT_EQ(sda1.type, "part");
  EXPECT_EQ(sda1.size, 2048 * 512);
  EXPECT_EQ(sda1.fs_type, "ext4");
  EXPECT_EQ(sda1.mount, "/");
  EXPECT_EQ(sda1.uuid, "0b4e-1f2a");
  EXPECT_EQ(sda1.label, "My Root");
  EXPECT_EQ(sda1.model, "Samsung SSD 860");  // from its disk

  const BlockDevice& sdb = by_name["sdb"];
  EXPECT_TRUE(sdb.removable);
  EXPECT_EQ(sdb.physical, "HDD");
  EXPECT_EQ(sdb.protocol, "usb");
  EXPECT_EQ(sdb.mount, "/media/my stick");
  EXPECT_EQ(sdb.fs_type, "vfat");
}

TEST(FsSizesTest, DeviceBackedMountsWithFilter) {
  FakeRoot root;
  WriteDisks(root);
  // Gives the stick's mount point a directory under the root; "/" is the root directory itself.
  root.Mkdir("media/my stick");
  Result<std::vector<FsSize>> all = ReadFsSizes(root.path(), "");
  ASSERT_TRUE(all.ok()) << all.error().text();
  ASSERT_EQ(all->size(), 2u);  // proc and tmpfs are not device-backed
  const FsSize& f = all->front();
  EXPECT_EQ(f.fs, "/dev/sda1");
  EXPECT_EQ(f.type, "ext4");
  EXPECT_EQ(f.mount, "/");
  EXPECT_GT(f.size, 0);
  // used is size − available, and use is used / size × 100.
  EXPECT_EQ(f.used, f.size - f.available);
  EXPECT_DOUBLE_EQ(f.use, static_cast<double>(f.used) / f.size * 100);
  EXPECT_EQ(f.rw, true);
  EXPECT_EQ((*all)[1].mount, "/media/my stick");
  EXPECT_EQ((*all)[1].rw, false);  // per-mount "ro", not the super block's "rw"

  struct Case {
    const char* drive;
    size_t count;
  };
  // A drive matches a mount point or source device exactly. "/media" is only a prefix and
  // "/dev/sda" is the unmounted disk. A shell-like string or a drive letter simply matches
  // nothing, with no error.
  const Case cases[] = {{"/", 1},        {"/dev/sda1", 1},    {"/dev/sdb", 1}, {"/media", 0},
                        {"/dev/sda", 0}, {"' | rm -rf /", 0}, {"C:", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive);
    Result<std::vector<FsSize>> some = ReadFsSizes(root.path(), c.drive);
    ASSERT_TRUE(some.ok());
    EXPECT_EQ(some->size(), c.count);
  }
}

TEST(FsSizesTest, EmptyListsAreNullAndMissingMountTableFails) {
  FakeRoot root;
  WriteDisks(root);
  auto m = Manager::NewManager({root.path(), {}});
  // A filter that matches nothing gives "null", not "[]".
  EXPECT_EQ(*m->disks().FsSizes({"/nowhere"}), "null");
  EXPECT_NE(*m->disks().FsSizes({}), "null");
  // The table is removed after the Manager is built, so the next collect must read it again and
  // fail.
  root.Remove("proc/self/mountinfo");
  EXPECT_FALSE(m->Collect(kDiskSizeInfo).ok());
}

}  // namespace
}  // namespace wf::system
