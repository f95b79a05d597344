/*
 * Keeps one current searcher per reader and replaces it when the index is reloaded. A reload opens
 * the segments under the directory's meta lock, wraps them in a numbered generation, runs the
 * warmers on the new searcher and only then publishes it with an atomic swap, so a failure on the
 * way leaves the old searcher in place. Live generations are tracked in an inventory; a background
 * thread, started when there is first something to warm, compares it with the warmed ids and tells
 * warmers when some of those are gone.
 */
#include "skarnel/reader/index_reader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <variant>

#include <pthread.h>

#include "skarnel/common/log.h"
#include "skarnel/common/utf8.h"
#include "skarnel/directory/directory.h"
#include "skarnel/indexer/segment_reader.h"

namespace skarnel::reader {

using core::SearcherGeneration;

// Shared by the reader, which owns it, and the collection thread, which only holds it weakly.
struct WarmingState {
  std::mutex mu;
  // Guarded by mu.
  size_t warming_threads = 1;
  std::vector<std::weak_ptr<Warmer>> warmers;
  bool gc_started = false;
  // Ids that warmers may still hold state for: added by warm_generation, and reset to the live ids
  // after a complete collection.
  std::set<uint64_t> warmed_generations;
  // Set once.
  tallon::Inventory<SearcherGeneration> inventory;
};

// Searcher and commit stamp sit in one immutable object so that a single atomic pointer swap
// publishes both, and reload_inner compares stamps that belong to the searchers.
struct Current {
  core::Searcher searcher;
  index::Opstamp opstamp;
};

struct ReaderInner {
  ReaderInner(index::Index i, size_t blocks, std::shared_ptr<WarmingState> w)
      : index(std::move(i)), store_cache_blocks(blocks), warming(std::move(w)) {}
  index::Index index;
  size_t store_cache_blocks;
  std::shared_ptr<WarmingState> warming;
  std::atomic<uint64_t> generation_counter{0};
  // Null only inside build, which stores the first searcher before it subscribes to changes or
  // returns the reader. Readers of this pointer therefore use it without a null check.
  std::atomic<std::shared_ptr<const Current>> current;
};

namespace {

constexpr std::chrono::seconds kWarmerGcPeriod{1};

// The warmers still alive, in order; the state keeps weak references to exactly those.
// REQUIRES: state.mu held.
std::vector<std::shared_ptr<Warmer>> prune_warmers(WarmingState& state) {
  std::vector<std::shared_ptr<Warmer>> live;
  std::vector<std::weak_ptr<Warmer>> kept;
  for (const auto& weak : state.warmers) {
    if (auto w = weak.lock()) {
      // The copy into the weak list comes first, because the move on the next line empties w. The
      // strong references returned keep the warmers alive while they are called.
      kept.push_back(w);
      live.push_back(std::move(w));
    }
  }
  state.warmers = std::move(kept);
  return live;
}

void collect_warmers(WarmingState& state) {
  std::lock_guard lock(state.mu);
  try {
    const auto live = state.inventory.list();
    std::set<uint64_t> live_ids;
    for (const auto& g : live) live_ids.insert(g->generation_id);
    // Both sets are sorted, as std::includes requires. With warmed {0, 1} and live {1}, id 0 is
    // missing, so the warmers are told and warmed becomes {1}; the next pass finds it included and
    // returns.
    const bool all_live = std::includes(live_ids.begin(), live_ids.end(), state.warmed_generations.begin(),
                                        state.warmed_generations.end());
    if (all_live) return;
    for (const auto& w : prune_warmers(state)) w->garbage_collect(live);
    // Reached only if no warmer threw. After an exception the old set stays, so the next pass
    // tries again.
    state.warmed_generations = std::move(live_ids);
  } catch (const std::exception& e) {
    log(LogLevel::Error, "skarnel::reader::warming",
        std::string("Panic in Warmer GC ") + "Any { message: " + utf8::debug_quote(e.what()) + " }");
  } catch (...) {
    // Nothing may escape: on the collection thread an uncaught exception would end the process.
    log(LogLevel::Error, "skarnel::reader::warming", "Panic in Warmer GC Any { .. }");
  }
}

// Holds only a weak reference: ends at the first tick after the reader's warming state is gone.
void start_gc_thread(std::weak_ptr<WarmingState> weak) {
  std::thread([weak = std::move(weak)] {
    // Linux limits a thread name to 15 characters plus the terminator, and this one has exactly
    // 15; a longer name would be refused and the result is not checked.
    pthread_setname_np(pthread_self(), "skarnel-warm-gc");
    for (;;) {
      std::this_thread::sleep_for(kWarmerGcPeriod);
      // The strong reference lasts for one pass only and is not held during the sleep, so the
      // thread cannot keep the state alive between ticks.
      auto state = weak.lock();
      if (!state) return;
      collect_warmers(*state);
    }
  }).detach();
}

std::expected<void, EngineError> warm_generation(const std::shared_ptr<WarmingState>& state,
                                                 const core::Searcher& searcher) {
  // Held until all warmers have returned, so a warmer must not reload the same reader from within
  // warm: that would wait for this same mutex.
  std::lock_guard lock(state->mu);
  auto live = prune_warmers(*state);
  if (live.empty()) return {};
  if (!state->gc_started) {
    try {
      start_gc_thread(state);
    } catch (const std::system_error&) {
      return std::unexpected(EngineError::system_error("Failed to spawn warmer GC thread"));
    }
    // Set only after the thread has started, so a failed start is tried again at the next warming.
    state->gc_started = true;
  }
  // Recorded before the warmers run: if one fails, state left by the others is still collected
  // once this generation is gone.
  state->warmed_generations.insert(searcher.generation()->generation_id);
  // Three warmers with two threads give a pool of 2; one warmer with four threads gives 1 and runs
  // on the caller.
  const size_t n = std::min(state->warming_threads, live.size());
  auto executor = core::Executor::single_thread();
  if (n > 1) {
    auto pool = core::Executor::multi_thread(n, "skarnel-warm-");
    if (!pool) return std::unexpected(std::move(pool.error()));
    executor = std::move(*pool);
  }
  auto r = executor.map<std::monostate>(
      [&](const std::shared_ptr<Warmer>& w) -> std::expected<std::monostate, EngineError> {
        auto warmed = w->warm(searcher);
        if (!warmed) return std::unexpected(std::move(warmed.error()));
        return std::monostate{};
      },
      std::move(live));
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

std::expected<Current, EngineError> create_searcher(ReaderInner& inner) {
  std::vector<indexer::SegmentReader> readers;
  index::Opstamp opstamp = 0;
  {
    // Garbage collection takes the same lock: no segment file goes while the readers open.
    auto held = inner.index.directory().acquire_lock(directory::meta_lock_file());
    if (!held) return std::unexpected(EngineError::lock_failure(std::move(held.error()), std::nullopt));
    auto metas = inner.index.load_metas();
    if (!metas) return std::unexpected(std::move(metas.error()));
    opstamp = metas->opstamp;
    for (const auto& meta : metas->segments) {
      auto r = indexer::SegmentReader::open(index::Segment(inner.index, meta));
      if (!r) return std::unexpected(std::move(r.error()));
      readers.push_back(std::move(*r));
    }
  }
  // Taken after the segments opened, so a failed open uses up no id; a failure from here on, such
  // as in a warmer, does. The lock is already released, so slow warmers do not hold up others
  // waiting for it.
  const uint64_t id = inner.generation_counter.fetch_add(1);
  // Must come before the readers are moved into the searcher below.
  auto generation = inner.warming->inventory.track(SearcherGeneration::from_segment_readers(readers, id));
  auto searcher = core::Searcher::create(inner.index.schema(), inner.index, std::move(readers),
                                         std::move(generation), inner.store_cache_blocks);
  if (!searcher) return std::unexpected(std::move(searcher.error()));
  if (auto w = warm_generation(inner.warming, *searcher); !w) return std::unexpected(std::move(w.error()));
  return Current{std::move(*searcher), opstamp};
}

std::expected<void, EngineError> reload_inner(ReaderInner& inner) {
  auto created = create_searcher(inner);
  if (!created) return std::unexpected(std::move(created.error()));
  auto next = std::make_shared<const Current>(std::move(*created));
  // A slower reload of an older commit must not replace a newer searcher.
  auto cur = inner.current.load();
  // With a current stamp of 7, a searcher of stamp 5 is dropped and the reload still counts as a
  // success; equal stamps do swap. A failed exchange loads the latest pointer into cur, so the
  // stamps are compared again before the next try.
  while (cur->opstamp <= next->opstamp) {
    if (inner.current.compare_exchange_weak(cur, next)) break;
  }
  return {};
}

}  // namespace

std::expected<IndexReader, EngineError> IndexReaderBuilder::build() {
  auto warming = std::make_shared<WarmingState>();
  warming->warming_threads = warming_threads_;
  warming->warmers = std::move(warmers_);
  auto inner = std::make_shared<ReaderInner>(index_, store_cache_blocks_, std::move(warming));
  auto first = create_searcher(*inner);
  if (!first) return std::unexpected(std::move(first.error()));
  inner->current.store(std::make_shared<const Current>(std::move(*first)));
  directory::WatchSubscription subscription;
  if (mode_ == ReloadMode::OnCommit) {
    // The callback shares ownership of inner, so the state it reloads exists whenever it runs. It
    // has no caller to report to, hence the log.
    auto sub = index_.directory().watch([inner] {
      if (auto r = reload_inner(*inner); !r) {
        log(LogLevel::Error, "skarnel::reader",
            "Error while loading searcher after commit was detected. " + r.error().debug_string());
      }
    });
    if (!sub) return std::unexpected(std::move(sub.error()));
    subscription = std::move(*sub);
  }
  return IndexReader(std::move(inner), std::move(subscription));
}

// The loaded pointer lives until the end of the statement, so a reload at the same moment cannot
// destroy the searcher while it is being copied.
core::Searcher IndexReader::searcher() const { return inner_->current.load()->searcher; }

std::expected<void, EngineError> IndexReader::reload() const { return reload_inner(*inner_); }

void IndexReader::collect_warmers_for_test() const { collect_warmers(*inner_->warming); }

}  // namespace skarnel::reader
