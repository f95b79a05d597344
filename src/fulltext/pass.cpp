// The indexing thread and its passes: stamps against the file index, text extraction, documents
// through the single writer, batched commits, and the recognition run at the end.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "extract/extract.h"
#include "fulltext/fulltext.h"
#include "index/file_index.h"
#include "ocr/ocr.h"
#include "pdf/pdf.h"
#include "platform/fs/beneath.h"
#include "platform/fs/meta.h"
#include "platform/process/process.h"
#include "reader/reader.h"
#include "watch/watch.h"

namespace tolvenar::fulltext {

namespace {

constexpr size_t kCommitFiles = 500;
constexpr auto kCommitEvery = std::chrono::seconds(10);
constexpr auto kLoadStep = std::chrono::seconds(5);
constexpr auto kLocalRest = std::chrono::milliseconds(1);
constexpr auto kNetworkRest = std::chrono::milliseconds(20);

// The files a pass would look at, as they are, and whether the PDF engine is there.
uint64_t pass_input(const std::vector<index::ContentCandidate>& candidates, bool pdf_loaded) {
  uint64_t h = pdf_loaded ? 1 : 2;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x100000001B3ull + 0x9E3779B97F4A7C15ull; };
  for (const auto& c : candidates) {
    mix(std::hash<std::string>{}(c.place));
    mix(std::hash<std::string>{}(c.rel));
    mix(static_cast<uint64_t>(c.size));
    mix(static_cast<uint64_t>(c.modified_ms));
  }
  return h;
}

std::string_view file_name_of(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// What the recognition workers may do with the content index during one run.
class WorkerIndex final : public ocr::OcrIndex {
 public:
  WorkerIndex(Fulltext& ft, Fulltext::OpenIndex& open, EngineReader& reader,
              std::function<load::Answer()> probe, const std::atomic<bool>& stopping)
      : ft_(ft), open_(open), reader_(reader), probe_(std::move(probe)), stopping_(stopping) {}

  // The thread's stop counts like a switch-off, so that dropping the app does not wait for a run.
  bool enabled() override { return ft_.keep_going() && !stopping_.load(); }
  bool wake_pending() override { return ft_.wake_pending(); }
  void rest(std::chrono::milliseconds d) override { ft_.rest(d); }
  load::Answer probe() override { return probe_(); }
  void set_paused(std::optional<PauseReason> reason) override { ft_.set_paused(reason); }
  Stamp* stamp(const std::string& key) override {
    auto it = open_.stamps.find(key);
    return it == open_.stamps.end() ? nullptr : &it->second;
  }
  Res<void> add_document(const ocr::OcrDocument& d) override {
    return open_.writer->add({d.key, d.root, d.rel, d.name, d.page, d.unit, 1, d.body});
  }
  void mark_dirty() override { open_.dirty = true; }
  void ocr_page_done() override { ft_.ocr_page_done(); }
  Res<void> commit() override { return ft_.save_stamps(open_, reader_, false); }

 private:
  Fulltext& ft_;
  Fulltext::OpenIndex& open_;
  EngineReader& reader_;
  std::function<load::Answer()> probe_;
  const std::atomic<bool>& stopping_;
};

}  // namespace

Res<ExtractedText> read_file_text(const std::string& path, std::string_view name) {
  return extract_text(path, name);
}

struct Fulltext::Candidate {
  std::string root_id;
  std::string root_path;
  std::string rel;
  uint64_t modified = 0;
};

load::Answer Fulltext::probe() {
  if (options_.probe) return options_.probe();
  return load::probe(load_, {}, options_.busy_percent);
}

Res<uint64_t> Fulltext::index_pass(const index::FileIndex& files, bool throttle, bool run_ocr) {
  const uint64_t offs = switch_offs_.load();
  in_pass_.store(true);
  auto r = pass(files, throttle, run_ocr);
  // After the flag: a switch-off that saw it set is seen here (set_enabled).
  in_pass_.store(false);
  std::lock_guard lock(state_mu_);
  drop_switched_off();
  // Switched off meanwhile, the index may have been moved from under the pass: what failed
  // then is no fault to report.
  if (!r && switch_offs_.load() != offs) return 0;
  return r;
}

Res<uint64_t> Fulltext::pass(const index::FileIndex& files, bool throttle, bool run_ocr) {
  if (auto r = open_index(); !r) return fail(r.error());
  auto h = handle();
  if (!h) return 0;
  std::lock_guard state_lock(state_mu_);
  if (!state_) return 0;
  OpenIndex& open = *state_;
  EngineReader& reader = *h->reader;
  bool pdf_loaded = options_.pdf_loaded ? options_.pdf_loaded() : pdf::load_library();
  auto candidates = files.content_candidates(extract::worth_reading);
  const uint64_t input = pass_input(candidates, pdf_loaded);
  if (open.idle_at == input) return 0;
  open.idle_at.reset();
  {
    std::lock_guard lock(status_mu_);
    status_.running = true;
    status_.pdf = pdf_loaded;
  }

  std::vector<std::string> keys;
  keys.reserve(candidates.size());
  uint64_t pending = 0;
  for (const auto& c : candidates) {
    keys.push_back(c.place + kKeySeparator + c.rel);
    auto it = open.stamps.find(keys.back());
    if (it == open.stamps.end() || it->second.s != static_cast<uint64_t>(c.size) ||
        it->second.m != static_cast<uint64_t>(c.modified_ms))
      ++pending;
  }
  {
    std::lock_guard lock(status_mu_);
    status_.pending = pending;
  }

  std::unordered_set<std::string> seen;
  seen.reserve(candidates.size());
  std::map<std::string, bool> network;
  auto on_network = [&](const std::string& root) {
    auto [it, fresh] = network.try_emplace(root, false);
    if (fresh) it->second = options_.is_network ? options_.is_network(root) : watch::is_network_path(root);
    return it->second;
  };
  reader::ReaderProcess child;
  uint64_t processed = 0;
  uint64_t waiting = 0;        // PDF files left for the engine
  bool skipped_other = false;  // files left for a later pass for another reason
  size_t since_commit = 0;
  auto last_commit = options_.now();

  for (size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    const std::string& key = keys[i];
    seen.insert(key);
    auto it = open.stamps.find(key);
    if (it != open.stamps.end() && it->second.s == static_cast<uint64_t>(c.size) &&
        it->second.m == static_cast<uint64_t>(c.modified_ms))
      continue;
    std::string_view name = file_name_of(c.rel);
    const bool is_pdf = extract::content_kind(name) == extract::ContentKind::kPdf;
    // Without the engine the child can only say so; the file waits for a start that finds it.
    // Skipped before the pause for the load, which would else hold a busy machine's pass.
    if (is_pdf && !pdf_loaded) {
      ++waiting;
      continue;
    }
    if (!keep_going()) return processed;
    if (throttle) {
      while (keep_going()) {
        auto reason = probe().reason;
        set_paused(reason);
        if (!reason) break;
        rest(kLoadStep);
      }
      if (!keep_going()) return processed;
    }
    // Opened below the place folder and read through its descriptor, in this process and in the
    // reader child: a folder on the way swapped for a link by another process leads nowhere.
    // A name that cannot be opened so, or that holds no plain file now, waits for a later pass.
    auto held = platform::fs::hold_beneath(c.place_path, c.rel, O_RDONLY | O_NONBLOCK);
    struct stat st {};
    if (!held || ::fstat(held->fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      skipped_other = true;
      continue;
    }
    const std::string& path = held->path;
    if (auto meta = platform::fs::stat_path(path, true);
        meta && (meta->attributes & platform::fs::kCloudOnlyMask) != 0) {
      skipped_other = true;
      continue;
    }
    Res<ExtractedText> text;
    bool cut = false;
    if (is_pdf) {
      text = options_.read_pdf ? options_.read_pdf(child, path) : reader::pdf_text(child, path);
    } else {
      extract::StopScope stop([this] { return !keep_going(); });
      text = options_.read_other ? options_.read_other(path, name) : read_file_text(path, name);
      cut = stop.cut();
    }
    // A reading cut short by a switch-off or quit is not recorded.
    if (cut) return processed;
    ExtractedText got = text ? std::move(*text) : ExtractedText{};

    open.writer->delete_key(key);
    uint64_t unit = got.unit ? static_cast<uint64_t>(*got.unit) : 0;
    for (auto& p : got.pages) {
      if (blank(p.text)) continue;
      extract::cut_text(p.text);
      if (auto r = open.writer->add(
              {key, c.place, c.rel, std::string(name), p.page.value_or(0), unit, 0, std::move(p.text)});
          !r)
        return fail(r.error());
    }
    Stamp& stamp = open.stamps[key];
    stamp.s = static_cast<uint64_t>(c.size);
    stamp.m = static_cast<uint64_t>(c.modified_ms);
    stamp.o = got.image ? std::vector<uint32_t>{0} : std::move(got.ocr_pages);
    stamp.unit_page = got.unit == TextUnit::kPage;

    if (pending > 0) --pending;
    if (++since_commit >= kCommitFiles || options_.now() - last_commit > kCommitEvery) {
      if (auto r = save_stamps(open, reader, false); !r) return fail(r.error());
      {
        std::lock_guard lock(status_mu_);
        status_.documents = open.stamps.size();
        status_.pending = pending;
      }
      since_commit = 0;
      last_commit = options_.now();
    }
    if (throttle) rest(on_network(c.place_path.string()) ? kNetworkRest : kLocalRest);
    ++processed;
  }

  for (auto it = open.stamps.begin(); it != open.stamps.end();) {
    if (seen.contains(it->first)) {
      ++it;
      continue;
    }
    open.writer->delete_key(it->first);
    it = open.stamps.erase(it);
    ++processed;
  }
  if (processed > 0) {
    if (auto r = save_stamps(open, reader, true); !r) return fail(r.error());
  }
  uint64_t ocr_pending = 0;
  for (const auto& [k, s] : open.stamps) ocr_pending += s.o.size();
  bool ocr_missing;
  {
    std::lock_guard lock(status_mu_);
    status_.pending = waiting;
    status_.documents = open.stamps.size();
    status_.ocr_pending = ocr_pending;
    ocr_missing = status_.ocr_missing.has_value();
  }
  const bool recognise = run_ocr && ocr_pending > 0 && !ocr_missing;
  if (recognise) {
    std::map<std::string, Candidate> by_key;
    for (size_t i = 0; i < candidates.size(); ++i) {
      const auto& c = candidates[i];
      by_key.emplace(keys[i],
                     Candidate{c.place, c.place_path.string(), c.rel, static_cast<uint64_t>(c.modified_ms)});
    }
    auto n = run_ocr_queue(open, *h, by_key);
    if (!n) return n;
    processed += *n;
  }
  // Recognition that did nothing was cut short by a wake-up and goes on in the next pass.
  if (processed == 0 && !skipped_other && !recognise) open.idle_at = input;
  return processed;
}

Res<uint64_t> Fulltext::run_ocr_queue(OpenIndex& open, const SearchHandle& handle,
                                      const std::map<std::string, Candidate>& candidates) {
  std::vector<ocr::OcrJob> jobs;
  for (const auto& [key, stamp] : open.stamps) {
    if (stamp.o.empty()) continue;
    auto c = candidates.find(key);
    if (c == candidates.end()) continue;
    std::string path = (std::filesystem::path(c->second.root_path) / c->second.rel).string();
    std::vector<uint32_t> pages = stamp.o;
    std::sort(pages.begin(), pages.end());
    for (uint32_t page : pages)
      jobs.push_back({key, c->second.root_id, c->second.rel, path, page, page == 0, c->second.modified,
                      c->second.root_path});
  }
  // Pages of one file were added in ascending order and stay so.
  std::stable_sort(jobs.begin(), jobs.end(), [](const ocr::OcrJob& a, const ocr::OcrJob& b) {
    if ((a.page == 0) != (b.page == 0)) return a.page != 0;
    return a.modified > b.modified;
  });
  WorkerIndex index(
      *this, open, *handle.reader, [this] { return probe(); }, stopping_);
  uint64_t handled = 0;
  if (auto r = ocr::run_workers(index, std::move(jobs), handled, options_.workers); !r)
    return fail(r.error());
  if (open.dirty && keep_going()) {
    if (auto r = save_stamps(open, *handle.reader, true); !r) return fail(r.error());
  }
  return handled;
}

void Fulltext::thread_main(const std::shared_ptr<index::FileIndex>& files) {
  platform::process::enter_background_mode();
  std::optional<std::string> ocr_missing;
  if (options_.ocr_missing) {
    ocr_missing = options_.ocr_missing();
  } else if (auto e = ocr::engine(); !e) {
    ocr_missing = e.error();
  }
  set_capabilities(std::move(ocr_missing), options_.pdf_loaded ? options_.pdf_loaded() : pdf::load_library());
  // A process that ended after a switch-off's answer but before its pass dropped the index left it
  // behind, maybe moved aside: a start removes those, and the index too when indexing is off.
  {
    std::lock_guard lock(state_mu_);
    if (!state_ && enabled_.load())
      remove_set_aside(folder_);
    else if (!state_)
      remove_index_files(folder_);
  }
  while (true) {
    {
      std::unique_lock lock(wake_mu_);
      wake_cv_.wait(lock, [&] { return wake_ || stopping_.load(); });
      if (stopping_.load()) return;
      wake_ = false;
      // The settle: wake-ups meanwhile set the flag again for one more pass.
      if (wake_cv_.wait_for(lock, options_.settle, [&] { return stopping_.load(); })) return;
    }
    if (!enabled_.load()) continue;
    auto r = index_pass(*files, true, true);
    finish_pass(r ? std::nullopt : std::optional<std::string>(r.error()));
  }
}

void Fulltext::rest(std::chrono::milliseconds d) {
  if (options_.sleep) return options_.sleep(d);
  std::unique_lock lock(wake_mu_);
  wake_cv_.wait_for(lock, d, [&] { return !keep_going(); });
}

void Fulltext::stop_thread() {
  stopping_.store(true);
  std::lock_guard lock(wake_mu_);
  wake_cv_.notify_all();
}

FulltextThread::~FulltextThread() {
  fulltext_->stop_thread();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<FulltextThread> spawn_fulltext_thread(std::shared_ptr<Fulltext> fulltext,
                                                      std::shared_ptr<index::FileIndex> files) {
  try {
    std::thread t([fulltext, files] {
      (void)::pthread_setname_np(::pthread_self(), "tolvenar-fullte");
      fulltext->thread_main(files);
    });
    return std::make_unique<FulltextThread>(std::move(fulltext), std::move(t));
  } catch (const std::system_error&) {
    return nullptr;
  }
}

}  // namespace tolvenar::fulltext
