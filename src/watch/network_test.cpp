/*
 * Checks the network verdict in two ways: against a fixed, parsed mount table, and against the
 * real mounts of the machine that runs the tests.
 */
#include <gtest/gtest.h>

#include "watch/watch.h"

namespace tolvenar::watch {
namespace {

TEST(IsNetworkPath, TheKindOfTheMountThatHoldsThePath) {
  // The last entry puts a local ext4 disk inside the NFS share. The deepest mount that holds a
  // path must decide, so /mnt/share/local/x is local although /mnt/share is not.
  auto table = platform::mounts::MountTable::parse(
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "40 22 0:51 / /mnt/share rw - nfs4 server:/export rw\n"
      "41 22 0:52 / /mnt/ssh rw - fuse.sshfs user@host:/ rw\n"
      "42 40 8:2 / /mnt/share/local rw - ext4 /dev/sda2 rw\n",
      [](uint32_t, uint32_t) { return false; });
  struct Row {
    const char* path;
    bool network;
  };
  const Row rows[] = {{"/mnt/share", true},
                      {"/mnt/share/projects/a", true},
                      {"/mnt/ssh/x", true},
                      {"/mnt/share/local/x", false},
                      {"/home/u", false},
                      {"/", false},
                      {"\\\\server\\share", true},
                      {"x", false},
                      {"", false}};
  for (const auto& r : rows) EXPECT_EQ(is_network_path_in(r.path, table), r.network) << r.path;
}

// Needs a machine whose / and /tmp are on local file systems.
TEST(IsNetworkPath, LocalFoldersOfThisMachine) {
  EXPECT_FALSE(is_network_path("/tmp"));
  EXPECT_FALSE(is_network_path("/"));
}

}  // namespace
}  // namespace tolvenar::watch
