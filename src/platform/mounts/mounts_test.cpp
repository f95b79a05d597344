/*
 * Runs the mount table parser over a literal text and checks which mount a path belongs to, what
 * kind it is, and how type names and escapes are treated. The removable check is passed in as a
 * function, so the made-up device numbers need no hardware. The last test reads the running
 * process's real table and so asserts only that a root mount exists and that nothing changes
 * between reads.
 */
#include "platform/mounts/mounts.h"

#include <gtest/gtest.h>

namespace tolvenar::platform::mounts {
namespace {

// Disk 8:16 is a USB stick; everything else is fixed.
bool fake_removable(uint32_t major, uint32_t minor) { return major == 8 && minor >= 16 && minor < 32; }

// The lines carry none, one or two optional fields before the lone dash, so the file system type
// has no fixed column.
constexpr std::string_view kInfo =
    "22 28 0:21 / /proc rw,relatime shared:5 - proc proc rw\n"
    "26 24 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
    "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "40 28 8:17 / /media/u/USB\\040STICK rw,nosuid shared:9 master:1 - vfat /dev/sdb1 rw\n"
    "41 28 0:50 / /mnt/share rw - cifs //server/projekte rw\n"
    "42 28 0:51 / /mnt/nfs ro - nfs4 server:/export ro\n"
    "43 28 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
    "44 28 0:52 / /home/u/remote rw - fuse.sshfs u@host: rw\n"
    "45 28 254:0 /srv /mnt/bind rw - ext4 /dev/vda rw\n"
    "46 41 0:53 / /mnt/share/inner rw - ext4 /dev/vdb rw\n"
    "47 41 0:54 / /mnt/share rw - overlay overlay rw\n"
    "broken line\n"
    "48 28 0:55 / relative rw - ext4 /dev/vdc rw\n";

TEST(MountTable, ParsesAndClassifies) {
  auto t = MountTable::parse(kInfo, fake_removable);
  // Thirteen lines go in; the broken one and the one whose mount point is "relative" are dropped,
  // which leaves 11.
  ASSERT_EQ(t.mounts().size(), 11u);
  struct Case {
    std::string_view path, mount_point;
    MountKind kind;
  } cases[] = {
      {"/proc/self", "/proc", MountKind::kPseudo},
      {"/dev/shm/x", "/dev/shm", MountKind::kRam},
      {"/home/u/file", "/", MountKind::kFixed},
      {"/media/u/USB STICK/a.txt", "/media/u/USB STICK", MountKind::kRemovable},
      {"/media/u/USB STICKS", "/", MountKind::kFixed},  // a sibling name is no child
      {"/mnt/nfs", "/mnt/nfs", MountKind::kNetwork},
      {"/media/cd/readme", "/media/cd", MountKind::kOptical},
      {"/home/u/remote/x", "/home/u/remote", MountKind::kNetwork},
      {"/mnt/bind/x", "/mnt/bind", MountKind::kFixed},
      {"/mnt/share/inner/deep", "/mnt/share/inner", MountKind::kFixed},
      // The overlay mounted later on the same point hides the share.
      {"/mnt/share/doc", "/mnt/share", MountKind::kFixed},
  };
  for (const auto& c : cases) {
    const Mount* m = t.find(c.path);
    ASSERT_NE(m, nullptr) << c.path;
    EXPECT_EQ(m->mount_point, c.mount_point) << c.path;
    EXPECT_EQ(mount_kind_name(m->kind), mount_kind_name(c.kind)) << c.path;
  }
  EXPECT_EQ(t.find("relative/path"), nullptr);
  EXPECT_TRUE(t.find("/mnt/nfs")->read_only);
  // This mount and "/" are both 254:0 from /dev/vda; only the root field tells the bind mount
  // apart.
  EXPECT_EQ(t.find("/mnt/bind")->root, "/srv");
  EXPECT_EQ(t.find("/media/u/USB STICK")->source, "/dev/sdb1");
}

TEST(MountTable, NetworkTypesAndEscapes) {
  for (auto type : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p", "davfs", "ceph"})
    EXPECT_TRUE(is_network_fs_type(type)) << type;
  // A bare "fuse" does not count as a network type, and the match is case-sensitive, so "NFS"
  // fails.
  for (auto type : {"ext4", "fuse", "tmpfs", "overlay", "NFS"})
    EXPECT_FALSE(is_network_fs_type(type)) << type;
  // Octal 040, 011, 134 and 012 are 32, 9, 92 and 10: space, tab, backslash and newline.
  EXPECT_EQ(unescape_mount_field("a\\040b\\011c\\134d\\012"), "a b\tc\\d\n");
  // An escape needs three octal digits; a cut one, or one made of nines, stays as written.
  EXPECT_EQ(unescape_mount_field("cut\\04"), "cut\\04");
  EXPECT_EQ(unescape_mount_field("\\999"), "\\999");
}

TEST(MountTable, TheProcessTableHoldsTheRootAndIsReadAgainOnlyOnChange) {
  auto t = MountTable::load();
  const Mount* root = t.find("/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->mount_point, "/");
  CurrentMounts current;
  auto a = current.get();
  ASSERT_NE(a->find("/"), nullptr);
  EXPECT_EQ(a->mounts().size(), t.mounts().size());
  EXPECT_EQ(current.get(), a);  // nothing was mounted meanwhile
}

}  // namespace
}  // namespace tolvenar::platform::mounts
