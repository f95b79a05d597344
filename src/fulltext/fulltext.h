// fulltext: the content index of the project documents. Owns the folder "fulltext" ("aus",
// "version", "index/", "stamps.json", and "index-aus-<n>/" while a switched-off pass still holds
// its index), the `Fulltext` state with its switch and status, the background indexing thread
// and its passes, content search and document text. The engine is reached only through engine.h.
// May use base, fsops, index, watch, extract, pdf, reader, tokenize, load, ocr, ocr_workers and
// the platform layer.
//
// Thread-safe. Locks, in the only order in which two are held together: `state_mu_` before
// `search_mu_`, `status_mu_`, `progress_mu_` and `drop_mu_`; `wake_mu_` is held alone. `enabled_`
// and the switch-off counts are read without a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text.h"
#include "fulltext/engine.h"
#include "fulltext/records.h"
#include "load/load.h"
#include "ocr_workers/workers.h"

namespace tolvenar::index {
class FileIndex;
}
namespace tolvenar::reader {
class ReaderProcess;
}

namespace tolvenar::fulltext {

// Separates the root id from the root-relative path in a document key.
inline constexpr char kKeySeparator = '\x1f';
inline constexpr std::string_view kVersion = "2";
inline constexpr size_t kMaxHits = 500;
inline constexpr size_t kSearchDocs = 600;
inline constexpr size_t kTextPieces = 5000;

using Stamps = std::map<std::string, Stamp>;

// "stamps.json": one compact object, key -> stamp. None when the text is not such an object.
std::optional<Stamps> read_stamps(std::string_view text);
std::string write_stamps(const Stamps& stamps);
// The indexes a switch-off moved out of the way of a pass that did not let go in time.
void remove_set_aside(const std::filesystem::path& folder);
// The index, its stamps and those moved aside.
void remove_index_files(const std::filesystem::path& folder);

// The regular expression of a query word: `text` with the syntax characters escaped, then ".*".
std::string prefix_pattern(std::string_view text);

// The text of a file of any kind but PDF, read in this process.
Res<ExtractedText> read_file_text(const std::string& path, std::string_view name);

// Everything a test replaces: clocks, sleeps, the load probe, readers and the engine.
struct FulltextOptions {
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // None: a wait that a switch-off or the thread's stop ends early.
  std::function<void(std::chrono::milliseconds)> sleep;
  // None: the load probe of the machine.
  std::function<load::Answer()> probe;
  EngineOpener open_engine = fulltext::open_engine;
  std::function<bool(std::string_view path)> is_network;  // none: the mount table's answer
  // PDF files through the pass's reader child; other kinds in process.
  std::function<Res<ExtractedText>(reader::ReaderProcess&, const std::string& path)> read_pdf;
  std::function<Res<ExtractedText>(const std::string& path, std::string_view name)> read_other;
  // Capabilities found by the thread: why recognition is missing (none: available), PDF engine.
  std::function<std::optional<std::string>()> ocr_missing;
  std::function<bool()> pdf_loaded;
  ocr::WorkerOptions workers;
  std::chrono::milliseconds settle = std::chrono::seconds(2);
  // The load probe's threshold of others' processor share.
  float busy_percent = load::kBusyPercent;
};

class Fulltext : public std::enable_shared_from_this<Fulltext> {
 public:
  // Enabled unless "aus" exists in `folder`; touches nothing on disk.
  static std::shared_ptr<Fulltext> create(std::filesystem::path folder, FulltextOptions options = {});

  Res<void> open_index();
  Res<void> set_enabled(bool on);
  FulltextStatus status() const;
  bool enabled() const { return enabled_.load(); }

  void wake();
  bool wake_pending() const;
  // Waits `d`, or less once switched off or stopping: quitting never waits out a pause.
  void rest(std::chrono::milliseconds d);
  void set_on_progress(std::function<void()> listener);

  void set_paused(std::optional<PauseReason> reason);
  void set_capabilities(std::optional<std::string> ocr_missing, bool pdf);
  void finish_pass(std::optional<std::string> error);
  void ocr_page_done();

  // One pass over the file index's candidates; the number of items processed. A switch-off
  // meanwhile leaves the index to the pass: it ends at its next step and drops the index then.
  Res<uint64_t> index_pass(const index::FileIndex& files, bool throttle, bool run_ocr);
  // A pass goes on: switched on, not stopping, and not switched off since the index was opened.
  bool keep_going() const {
    return enabled_.load() && !stopping_.load() && switch_offs_.load() == dropped_.load();
  }

  Res<FulltextSearchResult> search(std::string_view query, const std::vector<std::string>& roots,
                                   uint64_t limit, const index::FileIndex& files);
  Res<std::vector<TextPage>> document_text(const index::FileIndex& files, const std::string& root_id,
                                           const std::string& rel);

  // The thread body; returns when `stop_thread` was called.
  void thread_main(const std::shared_ptr<index::FileIndex>& files);
  void stop_thread();

  const std::filesystem::path& folder() const { return folder_; }
  const FulltextOptions& options() const { return options_; }

  // Tests: a copy of the stamps of the open index.
  std::optional<Stamps> stamps_copy() const;

  struct OpenIndex {
    std::unique_ptr<EngineWriter> writer;
    Stamps stamps;
    std::chrono::steady_clock::time_point last_stamps_write;
    bool dirty = false;
    // What the last pass saw when it changed nothing but PDF files waiting for the engine: the
    // same again starts no pass.
    std::optional<uint64_t> idle_at;
  };
  struct SearchHandle {
    std::shared_ptr<EngineReader> reader;
  };

  // REQUIRES: state_mu_ held (the caller owns `open`).
  Res<void> save_stamps(OpenIndex& open, EngineReader& reader, bool force);

 private:
  Fulltext(std::filesystem::path folder, FulltextOptions options);

  struct Candidate;
  std::optional<SearchHandle> handle() const;
  Res<uint64_t> run_ocr_queue(OpenIndex& open, const SearchHandle& handle,
                              const std::map<std::string, Candidate>& candidates);
  load::Answer probe();
  Res<uint64_t> pass(const index::FileIndex& files, bool throttle, bool run_ocr);
  // REQUIRES: state_mu_ held. Closes the index and removes its files once for each switch-off.
  void drop_switched_off();

  const std::filesystem::path folder_;
  const FulltextOptions options_;
  std::atomic<bool> enabled_;
  std::atomic<bool> stopping_{false};
  // Switch-offs asked for and those whose index is gone; a pass that holds the index drops it.
  std::atomic<uint64_t> switch_offs_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<bool> in_pass_{false};
  // A switch-off waits here a while for a running pass to drop the index.
  std::mutex drop_mu_;
  std::condition_variable drop_cv_;

  mutable std::mutex state_mu_;
  std::optional<OpenIndex> state_;  // guarded by state_mu_

  mutable std::mutex search_mu_;
  std::optional<SearchHandle> search_;  // guarded by search_mu_

  mutable std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  bool wake_ = false;  // guarded by wake_mu_

  mutable std::mutex status_mu_;
  FulltextStatus status_;  // guarded by status_mu_

  load::LoadState load_;

  mutable std::mutex progress_mu_;
  std::function<void()> on_progress_;  // guarded by progress_mu_
};

// The thread "tolvenar-fulltext" at background priority; stops and joins on destruction.
class FulltextThread {
 public:
  FulltextThread(std::shared_ptr<Fulltext> fulltext, std::thread thread)
      : fulltext_(std::move(fulltext)), thread_(std::move(thread)) {}
  ~FulltextThread();
  FulltextThread(const FulltextThread&) = delete;
  FulltextThread& operator=(const FulltextThread&) = delete;

 private:
  std::shared_ptr<Fulltext> fulltext_;
  std::thread thread_;
};

// Null when the thread cannot be started; content indexing then stays idle.
std::unique_ptr<FulltextThread> spawn_fulltext_thread(std::shared_ptr<Fulltext> fulltext,
                                                      std::shared_ptr<index::FileIndex> files);

}  // namespace tolvenar::fulltext
