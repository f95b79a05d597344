/*
 * Checks that opening and creating below a folder cannot reach its neighbours, with openat2 and
 * with the component walk. Each test builds a Tree, opens its root as the anchor and runs the same
 * paths in both modes. The expected results differ where a link stays inside.
 */
#include "platform/fs/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fs/testing.h"

namespace tolvenar::platform::fs {
namespace {

using testing::TempDir;
namespace stdfs = std::filesystem;

struct Tree {
  TempDir tmp;
  stdfs::path root = tmp.path / "root";
  Tree() {
    testing::put(root / "d/in.txt", "in");
    testing::put(tmp.path / "out/secret.txt", "secret");
    // Relative targets count from the folder holding the link, so "d" stays inside the root while
    // "../out" leads to its neighbour.
    stdfs::create_directory_symlink("d", root / "rel_in");
    stdfs::create_directory_symlink("../out", root / "rel_out");
    stdfs::create_directory_symlink(tmp.path / "out", root / "abs_out");
    stdfs::create_directory_symlink(root / "d", root / "abs_in");
    stdfs::create_symlink("d/in.txt", root / "file_link");
  }
};

TEST(OpenBeneath, StaysBelowTheFolder) {
  Tree t;
  auto root = open_folder(t.root);
  ASSERT_TRUE(root);
  // path, opens with openat2, opens with the walk
  const std::tuple<const char*, bool, bool> cases[] = {
      {"d/in.txt", true, true},
      {"", true, true},
      {"rel_in/in.txt", true, false},
      {"file_link", true, false},
      {"rel_out/secret.txt", false, false},
      {"abs_out/secret.txt", false, false},
      {"abs_in/in.txt", false, false},
      {"../out/secret.txt", false, false},
      {"d/../../out/secret.txt", false, false},
  };
  // The second column assumes a kernel with openat2; with the fallback, kAuto would refuse the
  // inner links as well.
  for (auto [rel, kernel, walked] : cases) {
    for (auto how : {Resolve::kAuto, Resolve::kWalk}) {
      const bool want = how == Resolve::kAuto ? kernel : walked;
      auto fd = open_beneath(root->get(), rel, O_RDONLY, 0, how);
      EXPECT_EQ(bool(fd), want) << rel << (how == Resolve::kWalk ? " (walk)" : "");
      if (!fd) {
        // A refused ".." gives EXDEV; in the walk a link as last component gives ELOOP and one on
        // the way ENOTDIR. ENOENT would point to a broken tree instead of a refusal.
        EXPECT_TRUE(fd.error() == EXDEV || fd.error() == ELOOP || fd.error() == ENOTDIR) << rel;
      }
    }
  }
}

TEST(OpenBeneath, MakesFoldersWithoutFollowingLinks) {
  Tree t;
  auto root = open_folder(t.root);
  ASSERT_TRUE(root);
  for (auto how : {Resolve::kAuto, Resolve::kWalk}) {
    auto made = make_folders_beneath(root->get(), "n/m", how);
    ASSERT_TRUE(made);
    EXPECT_EQ(path_of_fd(made->get()), (t.root / "n/m").string());
    EXPECT_FALSE(make_folders_beneath(root->get(), "abs_out/x", how));
    EXPECT_FALSE(make_folders_beneath(root->get(), "rel_out/x", how));
    EXPECT_FALSE(make_folders_beneath(root->get(), "../x", how));
    // Removed so that the second mode has to create both folders again.
    stdfs::remove_all(t.root / "n");
  }
  // A failed call alone proves too little: the folder could have been made outside before the
  // error.
  EXPECT_FALSE(stdfs::exists(t.tmp.path / "out/x"));
  EXPECT_FALSE(stdfs::exists(t.tmp.path / "x"));
}

}  // namespace
}  // namespace tolvenar::platform::fs
