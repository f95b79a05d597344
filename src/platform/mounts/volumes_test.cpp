/*
 * Builds small copies of /dev and /sys in a temporary folder and checks the label, UUID and
 * removable lookups against them, so no real disk is needed. The lookups take their base folder as
 * an argument, which is what lets the tests point them there. Only the capacity test asks the real
 * root file system.
 */
#include "platform/mounts/volumes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/mounts/mounts.h"

namespace tolvenar::platform::mounts {
namespace {

namespace fs = std::filesystem;

struct Tree {
  Tree() {
    char tmpl[] = "/tmp/tv-volumes-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
    root = mkdtemp(tmpl);
  }
  ~Tree() {
    // With an error code remove_all reports a failure there instead of throwing from the
    // destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void file(const fs::path& rel, const std::string& text = "") {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  }
  // The target is stored as written, so a relative one counts from the link's own folder:
  // "../dm-0" in dev/mapper leads to dev/dm-0.
  void link(const fs::path& target, const fs::path& rel) {
    fs::create_directories((root / rel).parent_path());
    fs::create_symlink(target, root / rel);
  }
  fs::path root;
};

TEST(Volumes, LabelsAndUuidsFromTheDiskLinks) {
  Tree t;
  t.file("dev/sdb1");
  t.file("dev/dm-0");
  t.link("../dm-0", "dev/mapper/crypt");
  t.link("../../sdb1", "dev/disk/by-label/USB\\x20STICK");
  t.link("../../sdb1", "dev/disk/by-uuid/ABCD-1234");
  t.link("../../dm-0", "dev/disk/by-uuid/0b6c2f1e-77aa");
  const std::string links = (t.root / "dev/disk").string();
  EXPECT_EQ(disk_link_name(links, "by-label", (t.root / "dev/sdb1").string()), "USB STICK");
  EXPECT_EQ(disk_link_name(links, "by-uuid", (t.root / "dev/sdb1").string()), "ABCD-1234");
  // A device named through another link resolves to the same file.
  EXPECT_EQ(disk_link_name(links, "by-uuid", (t.root / "dev/mapper/crypt").string()), "0b6c2f1e-77aa");
  EXPECT_EQ(disk_link_name(links, "by-label", (t.root / "dev/dm-0").string()), std::nullopt);
  EXPECT_EQ(disk_link_name(links, "by-partuuid", (t.root / "dev/sdb1").string()), std::nullopt);
  EXPECT_EQ(disk_link_name(links, "by-uuid", "server:/export"), std::nullopt);
  // "\x2f" becomes a slash and "\x5c" a backslash; the last "\x2" lacks a digit and stays, so two
  // backslashes stand side by side.
  EXPECT_EQ(unescape_udev_name("a\\x2fb\\x5c\\x2"), "a/b\\\\x2");
}

TEST(Volumes, RemovableByFlagOrUsbParent) {
  Tree t;
  // 8:16 a SATA disk with its partition 8:17; 8:32 a USB stick reporting removable 0; 179:0 a card.
  t.file("devices/pci0000:00/ata1/block/sda/removable", "0\n");
  // The partition's folder has no removable file of its own; only the disk's folder above it has
  // one.
  t.file("devices/pci0000:00/ata1/block/sda/sda1/partition", "1\n");
  t.file("devices/pci0000:00/usb2/2-1/host6/block/sdc/removable", "0\n");
  t.file("devices/platform/mmc0/block/mmcblk0/removable", "1\n");
  t.link("../../devices/pci0000:00/ata1/block/sda", "dev/block/8:16");
  t.link("../../devices/pci0000:00/ata1/block/sda/sda1", "dev/block/8:17");
  t.link("../../devices/pci0000:00/usb2/2-1/host6/block/sdc", "dev/block/8:32");
  t.link("../../devices/platform/mmc0/block/mmcblk0", "dev/block/179:0");
  const std::string sys = t.root.string();
  EXPECT_FALSE(sysfs_removable_at(sys, 8, 16));
  EXPECT_FALSE(sysfs_removable_at(sys, 8, 17));
  // The flag reads 0 here, so only the usb2 part of the resolved path can make this true.
  EXPECT_TRUE(sysfs_removable_at(sys, 8, 32));
  EXPECT_TRUE(sysfs_removable_at(sys, 179, 0));
  // No link exists for 9:9, and an unknown device counts as not removable.
  EXPECT_FALSE(sysfs_removable_at(sys, 9, 9));
}

TEST(Volumes, SpaceOfAMountPoint) {
  auto s = fs_space("/");
  ASSERT_TRUE(s);
  EXPECT_GT(s->total, 0u);
  // The free figure leaves out blocks reserved for root, but can at most equal the total.
  EXPECT_LE(s->free, s->total);
  EXPECT_FALSE(fs_space("/no/such/folder"));
}

}  // namespace
}  // namespace tolvenar::platform::mounts
