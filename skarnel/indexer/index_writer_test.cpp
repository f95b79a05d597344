/*
 * Runs an index writer through adds, deletes, commits and merges and checks what the index shows
 * afterwards. A typical test builds an index, gets a writer from `make_writer`, issues operations,
 * commits, and compares `committed_docs` with a fixed list or with a model that replays the same
 * operations in stamp order. Uncommitted work does not show in that comparison, so the document
 * checks rest on an earlier commit. Other tests cover the rules around this path: budget limits,
 * the folder lock, stamps across writers, the kept worker error and the worker threads.
 */
#include "skarnel/indexer/index_writer.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "skarnel/indexer/writer_test_util.h"
#include "skarnel/query/term_query.h"
#include "skarnel/reader/index_reader.h"

namespace skarnel::indexer {
namespace {

using namespace skarnel::indexer::testing;
using Docs = std::vector<std::pair<std::string, std::string>>;

// `budget` is per thread and is multiplied here because `create` takes the total; the default is
// exactly the least that one thread may have. The `<<` part is evaluated only when the expectation
// fails, so `error()` is not called on a result that holds a writer.
IndexWriter make_writer(const index::Index& index, size_t threads = 1, uint64_t budget = 15'000'000) {
  auto w = IndexWriter::create(index, threads, budget * threads);
  EXPECT_TRUE(w.has_value()) << w.error().display();
  return std::move(*w);
}

// The limits apply to the total divided by the threads: 30,000,000 over 3 threads is 10,000,000
// each, below the minimum. With 2 threads, 8,587,934,591 divides to 4,293,967,295 with the
// remainder dropped, so a total one byte above twice the maximum still passes. Zero threads has no
// share to compute and gets its own message.
TEST(IndexWriter, ThreadCountAndBudgetLimits) {
  struct Case {
    size_t threads;
    uint64_t total;
    const char* error;  // null: accepted
  };
  for (const auto& c : std::vector<Case>{
           {1, 30'000'000, nullptr},
           {3, 30'000'000, "The memory arena in bytes per thread needs to be at least 15000000."},
           {1, 15'000'000, nullptr},
           {1, 14'999'999, "The memory arena in bytes per thread needs to be at least 15000000."},
           {1, 4'293'967'295, nullptr},
           {1, 4'293'967'296, "The memory arena in bytes per thread cannot exceed 4293967295"},
           {2, 2 * 4'293'967'295ull + 1, nullptr},  // integer division per thread
           {0, 30'000'000, "The number of indexing threads needs to be at least 1."},
       }) {
    index::Index index = ram_index();
    auto w = IndexWriter::create(index, c.threads, c.total);
    if (!c.error) {
      EXPECT_TRUE(w.has_value()) << c.threads << " " << c.total << ": " << w.error().display();
      continue;
    }
    ASSERT_FALSE(w.has_value()) << c.threads << " " << c.total;
    EXPECT_EQ(w.error().kind, EngineError::Kind::InvalidArgument);
    EXPECT_EQ(w.error().message, c.error);
  }
}

// The lock belongs to the folder, not to one call of `create`: while `first` lives, another writer
// is refused with LockFailure. Leaving the inner block drops `first` and frees the folder.
TEST(IndexWriter, OneWriterPerFolderAtATime) {
  TempFolder folder;
  auto dir = directory::MmapDirectory::open(folder.path());
  ASSERT_TRUE(dir);
  index::Index index = ram_index(dir->box_clone());
  {
    IndexWriter first = make_writer(index);
    auto second = IndexWriter::create(index, 1, 15'000'000);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, EngineError::Kind::LockFailure);
    EXPECT_NE(second.error().display().find("there is already an `IndexWriter` working on this `Directory`"),
              std::string::npos);
  }
  IndexWriter after_drop = make_writer(index);
  // This consumes the writer while the variable `after_drop` is still in scope, so the `create`
  // below shows that the wait itself releases the lock, without help from the destructor at the
  // end of the test.
  ASSERT_TRUE(std::move(after_drop).wait_merging_threads());
  EXPECT_TRUE(IndexWriter::create(index, 1, 15'000'000).has_value());
}

// Stamps start at 0 in a fresh index and the commit takes a later one than both adds. The second
// writer continues from the stamp in "meta.json", and its first operation receives that very
// value, not the one after it.
TEST(IndexWriter, StampsOfAFreshIndexAndAfterReopening) {
  index::Index index = ram_index();
  index::Opstamp committed = 0;
  {
    IndexWriter w = make_writer(index);
    EXPECT_EQ(w.add_document(make_doc("a")), 0u);
    EXPECT_EQ(w.add_document(make_doc("b")), 1u);
    auto c = w.commit();
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_GT(*c, 1u);
    committed = *c;
    EXPECT_EQ(index.load_metas()->opstamp, committed);
  }
  IndexWriter w = make_writer(index);
  EXPECT_EQ(w.delete_term(id_term("a")), committed);
  // The delete of "a" was never committed, so both documents are still there.
  EXPECT_EQ(committed_docs(index), (Docs{{"a", "text"}, {"b", "text"}}));
}

// A commit with nothing to flush must still advance the stamp and write it, so that two commits
// can be told apart by their stamps.
TEST(IndexWriter, EmptyCommitTakesAStampAndWritesIt) {
  index::Index index = ram_index();
  IndexWriter w = make_writer(index);
  auto first = w.commit();
  ASSERT_TRUE(first);
  auto second = w.commit();
  ASSERT_TRUE(second);
  EXPECT_GT(*second, *first);
  EXPECT_EQ(index.load_metas()->opstamp, *second);
}

TEST(IndexWriter, DeleteOfATermWithoutWeightKeepsItsStampAndWarns) {
  index::Index index = ram_index();
  IndexWriter w = make_writer(index);
  ASSERT_TRUE(w.add_document(make_doc("a")));
  LogCapture logs;
  // This term is searchable but matches no document. It takes a stamp all the same, which gives
  // the base for checking that the next delete takes exactly one more.
  const index::Opstamp before = w.delete_term(id_term("zzz"));
  const index::Opstamp unsearchable = w.delete_term(schema::Term::from_field_text(kNote, "a"));
  EXPECT_EQ(unsearchable, before + 1);
  // The warning has to name the refused term; field 2 is `kNote`, the field used in the delete
  // above.
  EXPECT_TRUE(logs.contains(LogLevel::Warn, "Term(field=2, type=Str, \"a\")"));
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(committed_docs(index), (Docs{{"a", "text"}}));
}

// Adds, deletes and commits from a seeded sequence and compares every commit with a model.
TEST(IndexWriter, DeletesFollowTheirStampsAcrossSegmentsAndCommits) {
  // One worker first, then two, where documents added in sequence may land in different segments
  // and a delete has to reach all of them. The seed depends only on the thread count, so a failure
  // repeats with the same operations.
  for (size_t threads : {1, 2}) {
    index::Index index = ram_index();
    IndexWriter w = make_writer(index, threads);
    std::mt19937 rng(7 + threads);
    std::multiset<std::pair<std::string, std::string>> model;
    for (int step = 0; step < 300; ++step) {
      // Of the ten values, 0 to 5 add, 6 to 8 delete and 9 commits. With only 16 ids, a delete
      // often finds several documents, some in segments of earlier commits.
      const int action = std::uniform_int_distribution<int>(0, 9)(rng);
      const std::string id = "k" + std::to_string(std::uniform_int_distribution<int>(0, 15)(rng));
      if (action < 6) {
        const std::string body = "v" + std::to_string(step);
        ASSERT_TRUE(w.add_document(make_doc(id, body)));
        model.emplace(id, body);
      } else if (action < 9) {
        w.delete_term(id_term(id));
        // The model applies the delete at once to everything added so far, which is the rule for
        // stamps: later adds of the same id stay untouched.
        std::erase_if(model, [&](const auto& d) { return d.first == id; });
      } else {
        ASSERT_TRUE(w.commit());
        // The multiset yields its pairs in sorted order, so the comparison does not depend on
        // which segment a document ended up in.
        EXPECT_EQ(committed_docs(index), Docs(model.begin(), model.end())) << "step " << step;
      }
    }
    // Covers the operations issued after the last commit of the random sequence.
    ASSERT_TRUE(w.commit());
    EXPECT_EQ(committed_docs(index), Docs(model.begin(), model.end()));
    ASSERT_TRUE(std::move(w).wait_merging_threads());
  }
}

// On a fresh index the operations get the stamps 0, 1 and 2. The delete at 1 matches both
// documents by term but may remove only the one stamped 0.
TEST(IndexWriter, DocumentAddedAfterADeleteInTheSameSegmentSurvives) {
  index::Index index = ram_index();
  IndexWriter w = make_writer(index);
  ASSERT_TRUE(w.add_document(make_doc("k", "A")));
  w.delete_term(id_term("k"));
  ASSERT_TRUE(w.add_document(make_doc("k", "B")));
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(committed_docs(index), (Docs{{"k", "B"}}));
  auto metas = index.searchable_segment_metas();
  // One segment with one deleted document proves that A and B shared a segment and were told apart
  // by stamp within it; with a segment each, the result above would not test that.
  ASSERT_EQ(metas->size(), 1u);
  EXPECT_EQ((*metas)[0].num_deleted_docs(), 1u);
}

// One caller is preempted after its operation took its stamp, before its call returns, while
// another caller's operations run: every delete still removes exactly the documents stamped before
// it, whichever order the operations reach the worker and the delete queue in.
TEST(IndexWriter, OperationsWhileAnotherCallerIsPreemptedFollowTheirStamps) {
  // One call on the writer: `add` true adds a document with this id, false deletes by it.
  struct Op {
    bool add;
    const char* id;
  };
  // `preempted` takes the oldest stamp, then `meanwhile` runs to its end in order before that
  // first call continues. In the first case the add of "a" has stamp 0, its delete 1 and the add
  // of "b" 2, so only "b" remains. In the second the delete of "k" has stamp 0 and the add of "k"
  // 1, so "k" remains.
  struct Case {
    const char* name;
    Op preempted;
    std::vector<Op> meanwhile;
    Docs want;
  };
  const Case cases[] = {
      // The newer add may start the worker's segment before the older one arrives.
      {"an add, meanwhile its delete and a newer add",
       {true, "a"},
       {{false, "a"}, {true, "b"}},
       {{"b", "text"}}},
      // The newer delete may be queued before the older one.
      {"a delete, meanwhile an add it spares and a newer delete",
       {false, "k"},
       {{true, "k"}, {false, "z"}},
       {{"k", "text"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    index::Index index = ram_index();
    IndexWriter w = make_writer(index);
    // An ASSERT inside this lambda returns only from the lambda; the test goes on to the
    // comparison at the end of the case.
    auto run = [&](const Op& op) {
      if (op.add) {
        ASSERT_TRUE(w.add_document(make_doc(op.id)));
      } else {
        w.delete_term(id_term(op.id));
      }
    };
    bool preempted = false;
    w.set_stamp_observer_for_testing([&](index::Opstamp) {
      // The operations in `meanwhile` trigger the observer as well. Only its first run may start
      // them, otherwise each would start the list again without end.
      if (std::exchange(preempted, true)) return;
      for (const Op& op : c.meanwhile) run(op);
    });
    run(c.preempted);
    // The observer refers to `preempted`, which is destroyed before the writer because it was
    // declared after it.
    w.set_stamp_observer_for_testing(nullptr);
    ASSERT_TRUE(preempted);
    ASSERT_TRUE(w.commit());
    EXPECT_EQ(committed_docs(index), c.want);
  }
}

TEST(IndexWriter, FailedWorkerErrorIsKeptAndTheLastCommitStays) {
  auto faulty = std::make_unique<directory::FaultyDirectory>(std::make_unique<directory::RamDirectory>());
  auto probe_dir = faulty->box_clone();  // shares the fault counters and the files
  // The cast relies on a clone of a `FaultyDirectory` being one too; through it the test arms
  // faults in the directory that the index now owns.
  auto& probe = static_cast<directory::FaultyDirectory&>(*probe_dir);
  index::Index index = ram_index(std::move(faulty));
  IndexWriter w = make_writer(index);
  ASSERT_TRUE(w.add_document(make_doc("a")));
  ASSERT_TRUE(w.commit());
  // Taken after a good commit and compared byte for byte later, to show that the failed commits
  // left the file alone.
  auto before = probe.atomic_read("meta.json");
  ASSERT_TRUE(before);
  probe.fail_at(directory::Fault::Write, 1);  // the next segment's first file
  // The add itself succeeds. The write that fails belongs to the worker's segment, so the error
  // reaches the caller with the commit.
  ASSERT_TRUE(w.add_document(make_doc("b")));
  auto c = w.commit();
  ASSERT_FALSE(c);
  const EngineError worker_error = c.error();
  EXPECT_NE(worker_error.kind, EngineError::Kind::ErrorInThread);  // the worker's own error
  // Two rounds, because an error handed out once and then cleared would pass a single one.
  for (int i = 0; i < 2; ++i) {
    auto a = w.add_document(make_doc("c"));
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().debug_string(), worker_error.debug_string());
    auto again = w.commit();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().debug_string(), worker_error.debug_string());
  }
  EXPECT_EQ(*probe.atomic_read("meta.json"), *before);
  // Waiting reports the same error and still gives up the writer; were the folder's lock kept, the
  // new writer below could not be created.
  auto end = std::move(w).wait_merging_threads();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().debug_string(), worker_error.debug_string());
  EXPECT_EQ(committed_docs(index), (Docs{{"a", "text"}}));
  // The failure ends with the writer: a new one works on the same index.
  IndexWriter next = make_writer(index);
  ASSERT_TRUE(next.add_document(make_doc("d")));
  ASSERT_TRUE(next.commit());
  EXPECT_EQ(committed_docs(index), (Docs{{"a", "text"}, {"d", "text"}}));
}

// Linux lists each thread of the process as a directory under /proc/self/task, whose "comm" file
// holds the name. Threads of equal name collapse into one entry of the set.
std::set<std::string> thread_names() {
  std::set<std::string> out;
  DIR* d = ::opendir("/proc/self/task");
  while (dirent* e = ::readdir(d)) {
    // Skips the "." and ".." entries, which are not threads.
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(f, name);
    out.insert(name);
  }
  ::closedir(d);
  return out;
}

TEST(IndexWriter, WorkerNumbersAreNeverReused) {
  index::Index index = ram_index();
  LogCapture logs;
  // Created after the log capture, so that the start message of worker 0 is recorded too.
  IndexWriter w = make_writer(index);
  ASSERT_TRUE(w.add_document(make_doc("a")));
  ASSERT_TRUE(w.commit());
  ASSERT_TRUE(w.commit());
  std::vector<std::string> started;
  for (const auto& r : logs.records())
    if (r.message.starts_with("Starting thrd-skarnel-index")) started.push_back(r.message);
  // One worker starts with the writer and one after each commit, even the empty second commit, and
  // each takes the next number. The log is used because the names are too long for the system: cut
  // to 15 characters, all three would read "thrd-skarnel-in".
  EXPECT_EQ(started, (std::vector<std::string>{"Starting thrd-skarnel-index0", "Starting thrd-skarnel-index1",
                                               "Starting thrd-skarnel-index2"}));
  // Linux keeps 15 characters of a thread's name; the updater has run the commits by now.
  EXPECT_TRUE(thread_names().contains("segment_updater"));
}

// A few documents and then nothing, no commit: the worker must still wake and index them, which
// shows as the segment it fills and flushes on its own.
TEST(IndexWriter, FewDocumentsAddedAndLeftAreIndexedWithoutACommit) {
  index::Index index = ram_index();
  LogCapture logs;
  IndexWriter w = make_writer(index);
  constexpr int kDocs = 8;  // well under any batch a worker might wait for
  for (int d = 0; d < kDocs; ++d) {
    std::string body;
    // The document number is part of every word, so the 8 documents bring 800,000 distinct terms.
    // That has to exceed the 15,000,000 byte budget and make the worker flush by itself.
    for (int i = 0; i < 100'000; ++i) body += "w" + std::to_string(d) + "x" + std::to_string(i) + " ";
    ASSERT_TRUE(w.add_document(make_doc("d" + std::to_string(d), body)));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Polls because no call waits for a worker's flush without a commit. The deadline only ends the
  // loop; the expectation after it decides the result.
  while (!logs.contains(LogLevel::Debug, "Buffer limit reached") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(logs.contains(LogLevel::Debug, "Buffer limit reached"));
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(committed_docs(index).size(), size_t{kDocs});
}

TEST(IndexWriter, MergeOfAllCommittedSegmentsKeepsTheLiveDocuments) {
  index::Index index = ram_index();
  IndexWriter w = make_writer(index);
  // Each round commits a segment of its own with two documents, one of them an "x" that is deleted
  // later.
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_TRUE(w.add_document(make_doc(id)));
    ASSERT_TRUE(w.add_document(make_doc("x")));
    ASSERT_TRUE(w.commit());
  }
  w.delete_term(id_term("b"));
  w.delete_term(id_term("x"));
  const index::Opstamp committed = *w.commit();
  std::vector<index::SegmentId> ids;
  {
    auto before = index.searchable_segment_metas();
    ASSERT_TRUE(before);
    for (const auto& m : *before) ids.push_back(m.id());
  }
  ASSERT_EQ(ids.size(), 2u);  // the segment of "b" has no live document left and is gone
  // The two inputs hold "a", "c" and two deleted "x" documents. The merge drops the latter, hence
  // a `max_doc` of 2 below instead of 4.
  auto merged = w.merge(ids).wait();
  ASSERT_TRUE(merged) << merged.error().display();
  ASSERT_TRUE(merged->has_value());
  auto metas = index.searchable_segment_metas();
  ASSERT_EQ(metas->size(), 1u);
  EXPECT_EQ((*metas)[0].id(), (*merged)->id());
  EXPECT_EQ((*metas)[0].max_doc(), 2u);               // deleted documents are not carried over
  EXPECT_EQ(index.load_metas()->opstamp, committed);  // a merge keeps the commit's stamp
  EXPECT_EQ(committed_docs(index), (Docs{{"a", "text"}, {"c", "text"}}));
  // An empty list is not ignored: the returned future yields InvalidArgument.
  auto empty = w.merge({}).wait();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, EngineError::Kind::InvalidArgument);
}

// Adders and a deleter share the writer while a committer commits and forces merges and a reader
// reloads and searches; the final index must match the operations replayed in stamp order.
TEST(IndexWriter, ConcurrentAddsDeletesCommitsAndMerges) {
  index::Index index = ram_index();
  IndexWriter w = make_writer(index, 2);
  // Adders and the deleter hold it shared and so overlap freely; only the committer takes it
  // exclusively, which keeps adds and deletes out while a commit runs.
  std::shared_mutex exclusive;  // commits need the writer to themselves
  struct Logged {
    index::Opstamp stamp;
    bool add;
    std::string id;
    std::string body;
  };
  // Holders of the shared lock append to `ops` at the same time, so the vector needs a mutex of
  // its own. Its order may differ from the stamps' order, which is why it is sorted before the
  // replay.
  std::mutex log_mu;
  std::vector<Logged> ops;
  std::atomic<bool> adders_done{false};
  auto adder = [&](int t) {
    for (int i = 0; i < 1000; ++i) {
      // 7 and 40 have no common factor, so each adder visits all 40 ids in every 40 adds, and the
      // two adders keep meeting the deleter on the same ids.
      const std::string id = "k" + std::to_string((i * 7 + t) % 40);
      const std::string body = "t" + std::to_string(t) + "_" + std::to_string(i);
      std::shared_lock lock(exclusive);
      auto s = w.add_document(make_doc(id, body));
      ASSERT_TRUE(s);
      std::lock_guard l(log_mu);
      ops.push_back({*s, true, id, body});
    }
  };
  auto deleter = [&] {
    // Runs as long as the adders do and at least 50 times, so each id is deleted at least once
    // even if they finish early.
    for (int i = 0; !adders_done.load() || i < 50; ++i) {
      const std::string id = "k" + std::to_string(i % 40);
      std::shared_lock lock(exclusive);
      const index::Opstamp s = w.delete_term(id_term(id));
      std::lock_guard l(log_mu);
      ops.push_back({s, false, id, {}});
    }
  };
  auto committer = [&] {
    while (!adders_done.load()) {
      std::unique_lock lock(exclusive);
      ASSERT_TRUE(w.commit());
      auto metas = index.searchable_segment_metas();
      ASSERT_TRUE(metas);
      if (metas->size() >= 2) {
        std::vector<index::SegmentId> ids;
        for (const auto& m : *metas) ids.push_back(m.id());
        (void)w.merge(std::move(ids));  // may lose against a background merge of the same segments
      }
    }
  };
  auto reader = reader::reader_builder(index).reload_mode(reader::ReloadMode::Manual).build();
  ASSERT_TRUE(reader) << reader.error().display();
  auto reloader = [&] {
    query::TermQuery q(id_term("k1"), schema::IndexRecordOption::Basic);
    uint64_t reloads = 0;
    // Takes no lock at all: reloading and searching must work during commits and merges. The count
    // is not compared, since it depends on timing.
    while (!adders_done.load() || reloads < 3) {
      auto r = reader->reload();
      ASSERT_TRUE(r) << r.error().display();
      ++reloads;
      auto n = q.count(reader->searcher());
      ASSERT_TRUE(n) << n.error().display();
    }
  };
  std::thread a0(adder, 0), a1(adder, 1), d(deleter), c(committer), r(reloader);
  a0.join();
  a1.join();
  // Must come before the other joins, as those three threads loop until they see the flag.
  adders_done.store(true);
  d.join();
  c.join();
  r.join();
  ASSERT_TRUE(w.commit());
  ASSERT_TRUE(std::move(w).wait_merging_threads());
  // Replaying in stamp order reproduces what the writer promises: a delete removes the adds with
  // smaller stamps and no others.
  std::sort(ops.begin(), ops.end(), [](const auto& x, const auto& y) { return x.stamp < y.stamp; });
  std::multiset<std::pair<std::string, std::string>> model;
  for (const auto& o : ops) {
    if (o.add) {
      model.emplace(o.id, o.body);
    } else {
      std::erase_if(model, [&](const auto& doc) { return doc.first == o.id; });
    }
  }
  const Docs got = committed_docs(index), want(model.begin(), model.end());
  Docs extra, missing;
  // `set_difference` needs both ranges sorted, and it respects duplicates. On failure only the
  // differing documents are printed instead of the whole lists.
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
  EXPECT_TRUE(extra.empty() && missing.empty()) << "extra " << ::testing::PrintToString(extra) << "\nmissing "
                                                << ::testing::PrintToString(missing);
}

}  // namespace
}  // namespace skarnel::indexer
