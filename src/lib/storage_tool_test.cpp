// The storage commands through the test tool's call path, on a temporary root.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "lib/invoke.h"
#include "lib/setup.h"
#include "lib/test_app.h"
#include "transfers/transfers.h"

namespace tolvenar::lib {
namespace {

namespace fs = std::filesystem;

// Adds one registered root and, beside it in the same temporary folder, a folder "outside" that
// belongs to no root, for the refusal tests.
class StorageTool : public testing::HeadlessAppTest {
 protected:
  void SetUp() override {
    // The base creates dir_ and sets the app up; root_ and the calls below depend on both.
    HeadlessAppTest::SetUp();
    root_ = (dir_ / "root").string();
    fs::create_directories(root_);
    fs::create_directories(dir_ / "outside");
    set_locale("en");
    // The relative path is dropped from the answer without failing the call, and the accepted root
    // comes back with its canonical path as the place.
    ASSERT_EQ(call(R"({"name":"files_set_roots","body":{"roots":[{"id":"r","path":")" + root_ +
                   R"("},{"id":"rel","path":"not/absolute"}]}})"),
              R"(ok [{"id":"r","place":")" + fs::canonical(root_).string() + R"(","prefix":""}])");
  }

  std::string root_;
};

// The steps build on each other: the file written first is the one read, refused, listed and
// measured later, and the folder d/e serves the scan and the directory list.
TEST_F(StorageTool, WriteReadRangeMkdirpScanPresence) {
  // The path header is percent-encoded, so a%20b.txt becomes "a b.txt" on disk. The body is 5
  // bytes in hex; only the first 13 characters of the reply are compared, up to the size.
  EXPECT_EQ(call(R"({"name":"files_write","bodyHex":"68656c6c6f","headers":{"X-Tolvenar-Path":")" + root_ +
                 R"(/a%20b.txt"}})")
                .substr(0, 13),
            R"(ok {"size":5,)");
  EXPECT_EQ(call(R"({"name":"files_read","body":{"path":")" + root_ + R"(/a b.txt"}})"), "raw 68656c6c6f");
  // Offset 1 and length 3 of 68 65 6c 6c 6f give 65 6c 6c.
  EXPECT_EQ(
      call(R"({"name":"files_read_range","body":{"path":")" + root_ + R"(/a b.txt","offset":1,"length":3}})"),
      "raw 656c6c");
  // With x-tolvenar-new set to 1 a name already taken is refused instead of overwritten.
  EXPECT_EQ(call(R"({"name":"files_write","body":{"text":"x"},"headers":{"x-tolvenar-path":")" + root_ +
                 R"(/a%20b.txt","x-tolvenar-new":"1"}})"),
            "err exists");
  EXPECT_EQ(call(R"({"name":"files_mkdirp","body":{"path":")" + root_ + R"(/d/e"}})"), "ok null");
  // With a base given, the base folder itself must exist: m was not made, so m/x is refused rather
  // than creating both.
  EXPECT_EQ(
      call(R"({"name":"files_mkdirp","body":{"path":")" + root_ + R"(/m/x","base":")" + root_ + R"(/m"}})"),
      "err base-missing");
  // Depth 1 lists the root's direct entries: d appears, d/e does not.
  std::string scan = call(R"({"name":"files_scan","body":{"root":")" + root_ + R"(","maxDepth":1}})");
  EXPECT_TRUE(scan.starts_with(R"(ok [{"rel":")")) << scan;
  EXPECT_NE(scan.find(R"("rel":"a b.txt","kind":"file","size":5,)"), std::string::npos) << scan;
  EXPECT_NE(scan.find(R"("rel":"d","kind":"folder","size":0,)"), std::string::npos) << scan;
  EXPECT_EQ(scan.find("d/e"), std::string::npos) << scan;
  // A scan whose root is a file answers null, not an error and not an empty list.
  EXPECT_EQ(call(R"({"name":"files_scan","body":{"root":")" + root_ + R"(/a b.txt"}})"), "ok null");
  EXPECT_EQ(call(R"({"name":"files_presence","body":{"path":")" + root_ + R"(/a b.txt"}})"),
            R"(ok {"size":5,"onDisk":5,"remote":false})");
  // A negative depth already fails while the argument is read, so the reply has the text of the
  // command layer.
  EXPECT_EQ(
      call(R"({"name":"files_scan","body":{"root":")" + root_ + R"(","maxDepth":-1}})"),
      "err invalid args `maxDepth` for command `files_scan`: invalid value: integer `-1`, expected u32");
  // "d" comes first although the root also holds "a b.txt": this command lists folders.
  EXPECT_EQ(call(R"({"name":"list_local_dirs","body":{"path":")" + root_ + R"("}})").substr(0, 16),
            R"(ok [{"name":"d",)");
}

TEST_F(StorageTool, RefusalsOutsideTheRoots) {
  // The path below starts with the root but leaves it through the link, so a comparison of the
  // path text alone would let the write through.
  fs::create_directory_symlink(dir_ / "outside", fs::path(root_) / "out");
  EXPECT_EQ(call(R"({"name":"files_write","body":[104,105],"headers":{"x-tolvenar-path":")" + root_ +
                 R"(/out/evil.txt"}})"),
            "err " + root_ + "/out/evil.txt is outside the storage location.");
  EXPECT_FALSE(fs::exists(dir_ / "outside" / "evil.txt"));
  set_locale("de");
  EXPECT_EQ(call(R"({"name":"files_read","body":{"path":"/etc/hostname"}})"),
            "err /etc/hostname liegt außerhalb der Ablage.");
  // Two separate errors: %zz is no valid percent-encoding, while the next call has no path header
  // at all.
  EXPECT_EQ(call(R"({"name":"files_write","bodyHex":"00","headers":{"x-tolvenar-path":"%zz"}})"),
            "err Ungültiger Pfad.");
  EXPECT_EQ(call(R"({"name":"files_write","bodyHex":"00"})"), "err Zielpfad fehlt.");
}

TEST_F(StorageTool, CopyProgressOfA40MiBCopyGrowsIn4MiBSteps) {
  const uint64_t size = 40ull << 20;
  {
    std::ofstream out(fs::path(root_) / "big.bin", std::ios::binary);
    std::string block(1 << 20, 'z');
    // The shift binds tighter than the comparison: 41943040 >> 20 is 40 blocks of 1 MiB.
    for (uint64_t i = 0; i < size >> 20; ++i) out << block;
  }
  // The reply is "ok " and a plain number, so the value starts at index 3.
  auto progress = [&] {
    std::string r = call(R"({"name":"files_copy_progress"})");
    EXPECT_TRUE(r.starts_with("ok ")) << r;
    return std::stoull(r.substr(3));
  };
  // A poller starved by a busy machine may see only the start and the end of one copy: the steps
  // between must show in one of a few copies.
  std::set<uint64_t> seen;
  std::string target;
  for (int attempt = 0; attempt < 6 && seen.size() < 3; ++attempt) {
    target = root_ + "/copy" + std::to_string(attempt) + ".bin";
    seen.clear();
    // The counter runs on from one copy to the next, so the steps of this copy are measured from
    // its value before the start.
    const uint64_t start = progress();
    std::atomic<bool> done{false};
    // The copy runs on its own thread because the call returns only when the batch is done; this
    // thread polls meanwhile.
    std::jthread copier([&] {
      std::string r = call(R"({"name":"files_apply","body":{"ops":[{"op":"copy","from":")" + root_ +
                           R"(/big.bin","to":")" + target + R"("}]}})");
      EXPECT_TRUE(r.starts_with(R"(ok [{"ok":true,"stamp":{"size":41943040,)")) << r;
      done = true;
    });
    while (!done) seen.insert(progress() - start);
    copier.join();
    // The last poll may have come before the end of the copy; reading once more after the join
    // puts the final value into the set.
    seen.insert(progress() - start);
    // The set is sorted, so its last element is the largest progress seen.
    EXPECT_EQ(*seen.rbegin(), size);
    for (uint64_t v : seen) EXPECT_EQ(v % transfers::kChunk, 0u) << v;
  }
  EXPECT_GE(seen.size(), 3u);  // 0, at least one step between, and the end
  // target still names the copy of the last attempt.
  EXPECT_EQ(call(R"({"name":"files_presence","body":{"path":")" + target + R"("}})"),
            R"(ok {"size":41943040,"onDisk":41943040,"remote":false})");
}

TEST_F(StorageTool, MoveOntoAnExistingNameIsRefused) {
  EXPECT_EQ(call(R"({"name":"files_write","body":{"text":"a"},"headers":{"x-tolvenar-path":")" + root_ +
                 R"(/a.txt"}})")
                .substr(0, 3),
            "ok ");
  EXPECT_EQ(call(R"({"name":"files_write","body":{"text":"b"},"headers":{"x-tolvenar-path":")" + root_ +
                 R"(/b.txt"}})")
                .substr(0, 3),
            "ok ");
  // The batch itself answers ok; the refusal stands in the result of the one operation.
  EXPECT_EQ(call(R"({"name":"files_apply","body":{"ops":[{"op":"move","from":")" + root_ +
                 R"(/a.txt","to":")" + root_ + R"(/b.txt"}]}})"),
            R"(ok [{"ok":false,"error":")" + root_ + R"(/b.txt already exists."}])");
  // 62 is the letter b: the target kept its own content.
  EXPECT_EQ(call(R"({"name":"files_read","body":{"path":")" + root_ + R"(/b.txt"}})"), "raw 62");
}

TEST_F(StorageTool, TrashIndexSyncRootsAndOffline) {
  EXPECT_EQ(call(R"({"name":"files_trash_index"})"), "ok {}");
  EXPECT_EQ(call(R"({"name":"files_sync_roots"})"), "ok []");
  // A missing field fails the whole call while its arguments are read, unlike an operation that is
  // refused within a batch.
  EXPECT_EQ(call(R"({"name":"files_apply","body":{"ops":[{"op":"trash","id":"x","path":"/a"}]}})"),
            "err invalid args `ops` for command `files_apply`: missing field `members`");
  EXPECT_EQ(call(R"({"name":"files_set_offline","body":{"path":"/etc/x","keep":true}})"),
            "err /etc/x is outside the storage location.");
  // The root passes the check for the storage location and fails at the next one, as it is no sync
  // folder.
  EXPECT_EQ(call(R"({"name":"files_set_offline","body":{"path":")" + root_ + R"(","keep":true}})"),
            "err Only possible inside a OneDrive folder.");
  // A folder named like a sync folder in the home folder counts as one.
  const fs::path od = dir_ / "home" / "OneDrive - Firma";
  // The fixture passes dir_/home as HOME, so this folder lies in the app's home folder. The empty
  // list answered earlier must not stick.
  fs::create_directories(od / "sub");
  ASSERT_EQ(
      call(R"({"name":"files_set_roots","body":{"roots":[{"id":"o","path":")" + od.string() + R"("}]}})")
          .substr(0, 3),
      "ok ");
  EXPECT_EQ(call(R"({"name":"files_sync_roots"})"),
            R"(ok [{"kind":"onedrive","label":"OneDrive - Firma","path":")" + od.string() + R"("}])");
  set_locale("de");
  // The tree consists of two folders, od and sub, and the reply is 2.
  EXPECT_EQ(call(R"({"name":"files_set_offline","body":{"path":")" + od.string() + R"(","keep":false}})"),
            "ok 2");
  EXPECT_EQ(call(R"({"name":"files_set_offline","body":{"path":"/etc/x","keep":true}})"),
            "err /etc/x liegt außerhalb der Ablage.");
}

}  // namespace
}  // namespace tolvenar::lib
