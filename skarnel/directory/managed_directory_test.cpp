/*
 * Checks the managed directory against a RAM folder, whose raw files can be compared with what the
 * wrapper shows, and once against a real folder. One group of tests covers when the list file is
 * written and what it holds, another the footer and the mapping of bad files to errors, and the
 * last garbage collection with its locking. A counting directory under the wrapper shows how many
 * times the list was rewritten.
 */
#include "skarnel/directory/managed_directory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "skarnel/directory/footer.h"
#include "skarnel/directory/mmap_directory.h"
#include "skarnel/directory/ram_directory.h"

namespace skarnel::directory {
namespace {

std::span<const uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
std::string text_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A RAM folder wrapped as the managed directory; `ram` sees the raw files.
struct Fixture {
  // Must be declared before `managed`, whose initializer clones it; the clone works on the same
  // files.
  RamDirectory ram;
  ManagedDirectory managed = *ManagedDirectory::wrap(ram.box_clone());
};

// Counts the list's rewrites.
class CountingDirectory final : public Directory {
 public:
  // Everything is forwarded to a RAM folder, so the wrapper behaves as usual while the test reads
  // the count through its own pointer.
  explicit CountingDirectory(std::shared_ptr<std::atomic<int>> writes) : writes_(std::move(writes)) {}
  std::unique_ptr<Directory> box_clone() const override { return std::make_unique<CountingDirectory>(*this); }
  std::string debug_string() const override { return "Counting"; }
  std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      std::string_view p) const override {
    return ram_.get_file_handle(p);
  }
  std::expected<void, FileDeleteError> delete_file(std::string_view p) const override {
    return ram_.delete_file(p);
  }
  std::expected<bool, OpenReadError> exists(std::string_view p) const override { return ram_.exists(p); }
  std::expected<std::unique_ptr<BufferedFileSink>, OpenWriteError> open_write(
      std::string_view p) const override {
    return ram_.open_write(p);
  }
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(std::string_view p) const override {
    return ram_.atomic_read(p);
  }
  IoResult<void> atomic_write(std::string_view p, std::span<const uint8_t> d) const override {
    // Only writes of the list are counted; the payload of an `atomic_write` goes through here too
    // and must not change the number.
    if (p == kManagedFilepath) ++*writes_;
    return ram_.atomic_write(p, d);
  }
  IoResult<void> sync_directory() const override { return ram_.sync_directory(); }
  std::expected<HeldLock, AcquireLockError> acquire_lock(const Lock& l) const override {
    return ram_.acquire_lock(l);
  }
  std::expected<WatchSubscription, EngineError> watch(WatchCallback cb) const override {
    return ram_.watch(cb);
  }

 private:
  // Shared, because the directory itself is moved into the wrapper, and const methods can still
  // raise the count behind the pointer.
  std::shared_ptr<std::atomic<int>> writes_;
  RamDirectory ram_;
};

TEST(ManagedDirectory, FirstRegistrationWritesTheList) {
  Fixture f;
  EXPECT_TRUE(f.ram.list().empty());  // nothing written by wrap
  ASSERT_TRUE(f.managed.atomic_write("meta.json", span_of("{}")));
  const auto list = *f.ram.atomic_read(".managed.json");
  EXPECT_EQ(text_of(list), "[\"meta.json\"]\n");
  // Two brackets, two quotes, the nine letters of meta.json and the line feed make 14.
  EXPECT_EQ(list.size(), 14u);
}

TEST(ManagedDirectory, ListsOnlyNewManagedNames) {
  auto writes = std::make_shared<std::atomic<int>>(0);
  auto managed = *ManagedDirectory::wrap(std::make_unique<CountingDirectory>(writes));
  ASSERT_TRUE(managed.atomic_write("meta.json", span_of("a")));
  // The content changes but the name is known, so the list is not written a second time.
  ASSERT_TRUE(managed.atomic_write("meta.json", span_of("b")));
  EXPECT_EQ(*writes, 1);
  // Dot names are written to the folder but not listed, so the count stays at 1.
  for (const char* dot : {".skarnel-writer.lock", ".tmpabc123", ".x"})
    ASSERT_TRUE(managed.atomic_write(dot, span_of("")));
  EXPECT_EQ(*writes, 1);
  EXPECT_EQ(managed.managed_paths(), std::vector<std::string>{"meta.json"});
}

TEST(ManagedDirectory, SeveralNamesAreListedWithOneWrite) {
  auto writes = std::make_shared<std::atomic<int>>(0);
  auto managed = *ManagedDirectory::wrap(std::make_unique<CountingDirectory>(writes));
  // `first` brings two new names and a dot name that is skipped; `again` holds the same two in
  // another order; `more` adds just "s.term". The count therefore goes 1, 1, 2.
  const std::vector<std::string> first = {"s.idx", "s.pos", ".tmpabc123"}, again = {"s.pos", "s.idx"},
                                 more = {"s.idx", "s.term"};
  ASSERT_TRUE(managed.register_files_as_managed(first));
  EXPECT_EQ(*writes, 1);
  ASSERT_TRUE(managed.register_files_as_managed(again));
  EXPECT_EQ(*writes, 1);  // nothing new
  ASSERT_TRUE(managed.register_files_as_managed(more));
  EXPECT_EQ(*writes, 2);
  EXPECT_EQ(managed.managed_paths(), (std::vector<std::string>{"s.idx", "s.pos", "s.term"}));
}

TEST(ManagedDirectory, WritesCarryTheFooterAndReadsStripIt) {
  Fixture f;
  auto sink = *f.managed.open_write("seg.idx");
  ASSERT_TRUE(sink->write_all(span_of("abc")));
  ASSERT_TRUE(sink->terminate());
  // Three bytes are the body, the other 93 were appended by `terminate`.
  EXPECT_EQ(f.ram.atomic_read("seg.idx")->size(), 96u);
  auto body = f.managed.open_read("seg.idx");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->len(), 3u);
  // The handle must hide the footer just as `open_read` does.
  auto handle = f.managed.get_file_handle("seg.idx");
  EXPECT_EQ((*handle)->len(), 3u);
  EXPECT_EQ(f.managed.managed_paths(), std::vector<std::string>{"seg.idx"});
}

TEST(ManagedDirectory, BadFootersBecomeOpenReadErrors) {
  Fixture f;
  // Written straight to the RAM folder, so no footer is added; two bytes cannot even hold the
  // eight-byte trailer.
  ASSERT_TRUE(f.ram.atomic_write("short", span_of("ab")));
  auto r = f.managed.open_read("short");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, OpenReadError::Kind::IoError);
  EXPECT_EQ(r.error().path, "short");
  // A well-formed footer with an empty body: extraction succeeds and the version check is what
  // refuses it.
  std::string old = Footer{{0, 14, 0, 3}, 0}.to_json();
  std::string file = old;
  for (uint32_t v : {uint32_t(old.size()), kFooterMagic})
    for (int i = 0; i < 4; ++i) file.push_back(char(v >> (8 * i)));
  ASSERT_TRUE(f.ram.atomic_write("old", span_of(file)));
  auto o = f.managed.open_read("old");
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().kind, OpenReadError::Kind::IncompatibleIndex);
  EXPECT_EQ(EngineError::from_open_read(o.error()).kind, EngineError::Kind::IncompatibleIndex);
}

TEST(ManagedDirectory, DamagedListFailsTheWrap) {
  // The first and last are not valid JSON, because of text after the array and a missing bracket;
  // the middle two are valid JSON but not a list of strings. All must give the same kind of error.
  for (std::string_view text : {"[\"a\"] x", "{}", "[1]", "[\"a\""}) {
    RamDirectory ram;
    ASSERT_TRUE(ram.atomic_write(".managed.json", span_of(text)));
    auto w = ManagedDirectory::wrap(ram.box_clone());
    ASSERT_FALSE(w) << text;
    EXPECT_EQ(w.error().kind, EngineError::Kind::DataCorruption);
    const auto& dc = w.error().record<DataCorruption>();
    EXPECT_EQ(dc.filepath, ".managed.json");
    EXPECT_TRUE(dc.comment.starts_with("Managed file cannot be deserialized: ")) << dc.comment;
    EXPECT_TRUE(dc.comment.ends_with(". ")) << dc.comment;
  }
  RamDirectory ram;
  // White space after the array is allowed, unlike the stray letter above.
  ASSERT_TRUE(ram.atomic_write(".managed.json", span_of("[\"a\",\"b\"] \n\t\r\n")));
  EXPECT_EQ(ManagedDirectory::wrap(ram.box_clone())->managed_paths(), (std::vector<std::string>{"a", "b"}));
}

TEST(ManagedDirectory, GarbageCollectionKeepsLivingFilesAndMeta) {
  Fixture f;
  for (const char* name : {"meta.json", "live.idx", "dead.idx", "gone.idx"})
    ASSERT_TRUE(f.managed.atomic_write(name, span_of("x")));
  // Removed behind the wrapper's back, so the list still names it and collection meets a missing
  // file.
  ASSERT_TRUE(f.ram.delete_file("gone.idx"));
  auto report = f.managed.garbage_collect([] { return std::unordered_set<std::string>{"live.idx"}; });
  ASSERT_TRUE(report);
  auto deleted = report->deleted_paths;
  // Candidates come in the set's order, which is not fixed.
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{"dead.idx", "gone.idx"}));
  EXPECT_TRUE(report->undeletable_paths.empty());
  EXPECT_TRUE(*f.ram.exists("meta.json"));
  EXPECT_TRUE(*f.ram.exists("live.idx"));
  EXPECT_FALSE(*f.ram.exists("dead.idx"));
  EXPECT_EQ(f.managed.managed_paths(), (std::vector<std::string>{"live.idx", "meta.json"}));
  // The list on disk follows, so a reopened directory agrees.
  EXPECT_EQ(ManagedDirectory::wrap(f.ram.box_clone())->managed_paths(), f.managed.managed_paths());
}

TEST(ManagedDirectory, CollectionWithNothingToDeleteWritesNothing) {
  auto writes = std::make_shared<std::atomic<int>>(0);
  auto managed = *ManagedDirectory::wrap(std::make_unique<CountingDirectory>(writes));
  ASSERT_TRUE(managed.atomic_write("a", span_of("x")));
  const int before = *writes;
  // The only listed file is living, so collection returns before it rewrites the list.
  EXPECT_TRUE(managed.garbage_collect([] { return std::unordered_set<std::string>{"a"}; }));
  EXPECT_EQ(*writes, before);
}

TEST(ManagedDirectory, CollectionWaitsForTheMetaLock) {
  Fixture f;
  ASSERT_TRUE(f.managed.atomic_write("dead", span_of("x")));
  // Taken through the RAM folder, this is the same lock that collection waits for.
  auto held = f.ram.acquire_lock(meta_lock_file());
  ASSERT_TRUE(held);
  std::atomic<bool> done{false};
  std::thread gc([&] {
    EXPECT_TRUE(f.managed.garbage_collect([] { return std::unordered_set<std::string>{}; }));
    done = true;
  });
  // Gives the thread time to reach the lock. A slow start cannot fail the test, since `done` stays
  // false then too.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  EXPECT_TRUE(*f.ram.exists("dead"));
  *held = HeldLock();
  // Joined before the last check, so the deletion is finished by then.
  gc.join();
  EXPECT_FALSE(*f.ram.exists("dead"));
}

TEST(ManagedDirectory, UndeletableFilesStayListed) {
  namespace fs = std::filesystem;
  // `mkdtemp` replaces the six X in this buffer, so it must be writable.
  std::string tmpl = (fs::temp_directory_path() / "skarnel-gc-XXXXXX").string();
  const std::string folder = ::mkdtemp(tmpl.data());
  auto managed = *ManagedDirectory::wrap(MmapDirectory::open(folder)->box_clone());
  // Registration alone lists the name without creating a file, which leaves it free for the folder
  // below.
  ASSERT_TRUE(managed.register_file_as_managed("stuck"));
  fs::create_directory(folder + "/stuck");  // unlink refuses a folder
  // Unlinking a folder fails with something other than "not found", so the path is reported as
  // undeletable instead of counted as gone.
  auto report = managed.garbage_collect([] { return std::unordered_set<std::string>{}; });
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->deleted_paths.empty());
  EXPECT_EQ(report->undeletable_paths, std::vector<std::string>{"stuck"});
  // Still listed, so the next collection tries it again.
  EXPECT_EQ(managed.managed_paths(), std::vector<std::string>{"stuck"});
  fs::remove_all(folder);
}

}  // namespace
}  // namespace skarnel::directory
