// A writer killed at random moments: a child process runs a fixed sequence of adds, deletes and
// commits and reports each acknowledged commit; the parent kills it with SIGKILL, reopens the
// folder and checks the commit it finds against a model of the same sequence.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "skarnel/indexer/index_writer.h"
#include "skarnel/indexer/writer_test_util.h"

extern char** environ;

namespace skarnel::indexer {
namespace {

using namespace skarnel::indexer::testing;
using Docs = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kChildEnv = "SKARNEL_KILL_CHILD";
constexpr uint64_t kCommitEvery = 11;
constexpr uint64_t kChildMaxOps = 200'000;  // a child that is never killed still ends

struct Op {
  enum Kind { Add, Delete, Commit } kind;
  std::string id;
  std::string body;
};

Op op_at(uint64_t i) {
  if (i % kCommitEvery == kCommitEvery - 1) return {Op::Commit, {}, {}};
  const uint64_t h = (i * 2654435761u) % 97;
  if (h < 20) return {Op::Delete, "k" + std::to_string(h % 13), {}};
  return {Op::Add, "k" + std::to_string(i % 13), "v" + std::to_string(i)};
}

// The live documents after the first `n` operations that were committed.
Docs model_after(uint64_t n) {
  std::multiset<std::pair<std::string, std::string>> live;
  for (uint64_t i = 0; i < n; ++i) {
    Op op = op_at(i);
    if (op.kind == Op::Add) live.emplace(op.id, op.body);
    if (op.kind == Op::Delete) std::erase_if(live, [&](const auto& d) { return d.first == op.id; });
  }
  return Docs(live.begin(), live.end());
}

// The operation count that the next commit at or after operation `from` makes durable.
uint64_t next_commit_end(uint64_t from) {
  uint64_t j = from;
  while (op_at(j).kind != Op::Commit) ++j;
  return j + 1;
}

index::Index open_folder(const std::string& path) {
  auto dir = directory::MmapDirectory::open(path);
  EXPECT_TRUE(dir.has_value());
  index::IndexBuilder b;
  b.schema(writer_schema()).settings(writer_settings());
  auto index = b.open_or_create(dir->box_clone());
  EXPECT_TRUE(index.has_value()) << index.error().display();
  return std::move(*index);
}

// The child: "<folder> <first op> <ack fd>" in the environment.
TEST(KillChild, Loop) {
  const char* env = std::getenv(kChildEnv);
  if (!env) GTEST_SKIP() << "runs only as the child of WriterKill";
  std::istringstream in(env);
  std::string folder;
  uint64_t first = 0;
  int ack_fd = -1;
  in >> folder >> first >> ack_fd;
  index::Index index = open_folder(folder);
  auto w = IndexWriter::create(index, 1, 15'000'000);
  ASSERT_TRUE(w) << w.error().display();
  for (uint64_t i = first; i < first + kChildMaxOps; ++i) {
    Op op = op_at(i);
    if (op.kind == Op::Add) {
      ASSERT_TRUE(w->add_document(make_doc(op.id, op.body)));
    }
    if (op.kind == Op::Delete) w->delete_term(id_term(op.id));
    if (op.kind == Op::Commit) {
      auto c = w->commit();
      ASSERT_TRUE(c) << c.error().display();
      const std::string line = "ACK " + std::to_string(*c) + " " + std::to_string(i + 1) + "\n";
      ASSERT_EQ(::write(ack_fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
  }
}

// Starts this test executable running only `test`, with `env=value` in its environment and its
// output on /dev/null; `fd3`, when given, becomes the child's fd 3. The child's pid, or 0.
pid_t spawn_child(const char* test, const char* env, const std::string& value, int fd3 = -1) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with(env)) env_strings.emplace_back(*e);
  env_strings.push_back(std::string(env) + "=" + value);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string filter = std::string("--gtest_filter=") + test;
  std::vector<char*> argv{const_cast<char*>(self.c_str()), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

struct Ack {
  index::Opstamp opstamp = 0;
  uint64_t ops = 0;
};

// Takes the whole "ACK <opstamp> <ops>" lines out of the buffer; how many there were.
int take_acks(std::string& buffer, std::optional<Ack>& last) {
  int count = 0;
  size_t eol;
  while ((eol = buffer.find('\n')) != std::string::npos) {
    std::istringstream line(buffer.substr(0, eol));
    buffer.erase(0, eol + 1);
    std::string tag;
    Ack a;
    line >> tag >> a.opstamp >> a.ops;
    last = a;
    ++count;
  }
  return count;
}

// Starts the child, reads its acknowledgements and kills it after `acks_before_kill` of them plus
// a short random delay; the last acknowledgement seen.
std::optional<Ack> run_and_kill(const std::string& folder, uint64_t first, int acks_before_kill,
                                std::chrono::microseconds extra) {
  int raw[2];
  EXPECT_EQ(::pipe(raw), 0);
  // Above 3, so that placing the write end on the child's fd 3 cannot clash with either end.
  int fds[2] = {::fcntl(raw[0], F_DUPFD_CLOEXEC, 10), ::fcntl(raw[1], F_DUPFD_CLOEXEC, 10)};
  ::close(raw[0]);
  ::close(raw[1]);
  const pid_t pid =
      spawn_child("KillChild.Loop", kChildEnv, folder + " " + std::to_string(first) + " 3", fds[1]);
  ::close(fds[1]);

  std::optional<Ack> last;
  std::string buffer;
  int acks = 0;
  auto deadline = std::chrono::steady_clock::time_point::max();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    int timeout_ms = 10'000;
    if (deadline != std::chrono::steady_clock::time_point::max())
      timeout_ms =
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) break;
    char chunk[256];
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;  // the child ended by itself
    buffer.append(chunk, static_cast<size_t>(n));
    const int before = acks;
    acks += take_acks(buffer, last);
    if (before < acks_before_kill && acks >= acks_before_kill)
      deadline = std::chrono::steady_clock::now() + extra;
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Acknowledgements written before the kill and not read yet count too: only the commit in
  // flight may be missing from what the child reported.
  char chunk[256];
  ssize_t n;
  while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) buffer.append(chunk, static_cast<size_t>(n));
  ::close(fds[0]);
  take_acks(buffer, last);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
  return last;
}

// Every file in the folder is the engine's own or belongs to a committed segment.
void expect_no_orphans(const std::string& folder, const index::Index& index) {
  auto metas = index.searchable_segment_metas();
  ASSERT_TRUE(metas);
  std::set<std::string> expected = {"meta.json", ".managed.json", ".skarnel-writer.lock",
                                    ".skarnel-meta.lock"};
  for (const auto& m : *metas) {
    for (const char* ext : {".idx", ".pos", ".term", ".fieldnorm", ".fast", ".store"})
      expected.insert(m.id().uuid_string() + ext);
    if (m.has_deletes()) expected.insert(m.relative_path(index::SegmentComponent::delete_file()));
  }
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(expected.contains(name)) << "orphan " << name;
  }
}

TEST(WriterKill, ReopensOnTheLastAcknowledgedOrTheInFlightCommit) {
  if (std::getenv(kChildEnv)) GTEST_SKIP();
  TempFolder folder;
  std::mt19937 rng(20261217);
  uint64_t committed_ops = 0;
  index::Opstamp committed_stamp = 0;
  for (int round = 0; round < 6; ++round) {
    const int acks = std::uniform_int_distribution<int>(1, 4)(rng);
    const std::chrono::microseconds extra(std::uniform_int_distribution<int>(0, 30'000)(rng));
    std::optional<Ack> last = run_and_kill(folder.path(), committed_ops, acks, extra);
    if (last) {
      committed_ops = last->ops;
      committed_stamp = last->opstamp;
    }
    index::Index index = open_folder(folder.path());
    // Only the stamp: segment metas kept alive here would keep their files from being collected.
    const index::Opstamp found = index.load_metas().value().opstamp;
    if (found != committed_stamp) {
      // Killed between the commit and its acknowledgement: the one commit in flight.
      ASSERT_GT(found, committed_stamp) << "round " << round;
      committed_ops = next_commit_end(committed_ops);
      committed_stamp = found;
    }
    EXPECT_EQ(committed_docs(index), model_after(committed_ops)) << "round " << round;
    {
      auto w = IndexWriter::create(index, 1, 15'000'000);
      ASSERT_TRUE(w) << w.error().display();
      auto c = w->commit();
      ASSERT_TRUE(c) << c.error().display();
      committed_stamp = *c;
      // Merges started by the commit end first; their results replace segments in meta.json.
      ASSERT_TRUE(std::move(*w).wait_merging_threads());
      expect_no_orphans(folder.path(), index);
    }
    EXPECT_EQ(committed_docs(index), model_after(committed_ops)) << "round " << round;
  }
}

// The folder's directory, except that the write of "meta.json" leaves its temporary file and kills
// the process before the rename, as a kill at that moment would.
class KilledAtMetaRename final : public directory::Directory {
 public:
  explicit KilledAtMetaRename(directory::MmapDirectory inner) : inner_(std::move(inner)) {}
  std::unique_ptr<Directory> box_clone() const override {
    return std::make_unique<KilledAtMetaRename>(inner_);
  }
  std::string debug_string() const override { return inner_.debug_string(); }
  std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      std::string_view path) const override {
    return inner_.get_file_handle(path);
  }
  std::expected<void, FileDeleteError> delete_file(std::string_view path) const override {
    return inner_.delete_file(path);
  }
  std::expected<bool, OpenReadError> exists(std::string_view path) const override {
    return inner_.exists(path);
  }
  std::expected<std::unique_ptr<directory::BufferedFileSink>, OpenWriteError> open_write(
      std::string_view path) const override {
    return inner_.open_write(path);
  }
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(std::string_view path) const override {
    return inner_.atomic_read(path);
  }
  IoResult<void> atomic_write(std::string_view path, std::span<const uint8_t> data) const override {
    if (path == "meta.json") {
      std::ofstream(inner_.root_path() + "/.tmpkilled", std::ios::binary)
          .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      ::kill(::getpid(), SIGKILL);
    }
    return inner_.atomic_write(path, data);
  }
  IoResult<void> sync_directory() const override { return inner_.sync_directory(); }
  std::expected<directory::HeldLock, AcquireLockError> acquire_lock(
      const directory::Lock& lock) const override {
    return inner_.acquire_lock(lock);
  }
  std::expected<directory::WatchSubscription, EngineError> watch(directory::WatchCallback cb) const override {
    return inner_.watch(std::move(cb));
  }

 private:
  directory::MmapDirectory inner_;
};

constexpr const char* kRenameChildEnv = "SKARNEL_KILL_AT_META_RENAME";

// The child: deletes "k1" in the folder named by the environment and is killed while committing.
TEST(KillChild, AtMetaRename) {
  const char* folder = std::getenv(kRenameChildEnv);
  if (!folder) GTEST_SKIP() << "runs only as the child of WriterKill";
  auto dir = directory::MmapDirectory::open(folder);
  ASSERT_TRUE(dir);
  index::IndexBuilder b;
  b.schema(writer_schema()).settings(writer_settings());
  auto index = b.open_or_create(std::make_unique<KilledAtMetaRename>(std::move(*dir)));
  ASSERT_TRUE(index) << index.error().display();
  auto w = IndexWriter::create(*index, 1, 15'000'000);
  ASSERT_TRUE(w) << w.error().display();
  w->delete_term(id_term("k1"));
  (void)w->commit();
  FAIL() << "not killed";
}

TEST(WriterKill, AtTheMetaRenameTheSameDeleteSucceedsOnRetry) {
  if (std::getenv(kRenameChildEnv)) GTEST_SKIP();
  TempFolder folder;
  {
    index::Index index = open_folder(folder.path());
    auto w = IndexWriter::create(index, 1, 15'000'000);
    ASSERT_TRUE(w);
    for (const char* id : {"k1", "k2", "k1"}) ASSERT_TRUE(w->add_document(make_doc(id)));
    ASSERT_TRUE(w->commit());
    ASSERT_TRUE(std::move(*w).wait_merging_threads());
  }
  const pid_t pid = spawn_child("KillChild.AtMetaRename", kRenameChildEnv, folder.path());
  ASSERT_GT(pid, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  std::vector<std::string> dels;
  for (const auto& e : std::filesystem::directory_iterator(folder.path()))
    if (e.path().extension() == ".del") dels.push_back(e.path().filename().string());
  ASSERT_EQ(dels.size(), 1u) << "the killed commit wrote its delete file";
  ASSERT_TRUE(std::filesystem::exists(folder.path() + "/.tmpkilled"));

  index::Index index = open_folder(folder.path());
  auto w = IndexWriter::create(index, 1, 15'000'000);
  ASSERT_TRUE(w) << w.error().display();
  w->delete_term(id_term("k1"));
  auto c = w->commit();
  ASSERT_TRUE(c) << c.error().display();
  ASSERT_TRUE(std::move(*w).wait_merging_threads());
  EXPECT_TRUE(std::filesystem::exists(folder.path() + "/" + dels[0])) << "the same name, made again";
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/.tmpkilled"));
  EXPECT_EQ(committed_docs(index), (Docs{{"k2", "text"}}));
  expect_no_orphans(folder.path(), index);
}

}  // namespace
}  // namespace skarnel::indexer
