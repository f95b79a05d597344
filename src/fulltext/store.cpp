// The folder "fulltext", its switch, the commit and the status.
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "fsops/atomic.h"
#include "fulltext/fulltext.h"

namespace tolvenar::fulltext {

namespace fs = std::filesystem;

namespace {

constexpr auto kStampsEvery = std::chrono::seconds(30);
// How long a switch-off waits for a running pass to drop the index before it moves the index
// out of the pass's way; a pass that gets its share of the processor drops it well within this.
constexpr auto kSwitchOffWait = std::chrono::milliseconds(200);
// An index a switch-off took from a pass that did not let go in time: "index-aus-<n>".
constexpr std::string_view kSetAside = "index-aus-";

std::string error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

std::optional<std::string> read_small_file(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) return std::nullopt;
  return out;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(kSpace);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(kSpace) - a + 1);
}

// Regular files directly inside `folder`, neither folders nor links; 0 when it cannot be read.
uint64_t plain_file_bytes(const fs::path& folder) {
  std::error_code ec;
  uint64_t sum = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      sum += static_cast<uint64_t>(st.st_size);
  }
  return sum;
}

}  // namespace

void remove_set_aside(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> aside;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(kSetAside)) aside.push_back(it->path());
  for (const auto& p : aside) fs::remove_all(p, ec);
}

void remove_index_files(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder / "index", ec);
  fs::remove(folder / "stamps.json", ec);
  remove_set_aside(folder);
}

std::optional<Stamps> read_stamps(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Stamps out;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    auto s = read_stamp(it.value());
    if (!s) return std::nullopt;
    out[it.key()] = std::move(*s);
  }
  return out;
}

std::string write_stamps(const Stamps& stamps) {
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  w.begin_object();
  for (const auto& [key, stamp] : stamps) {
    w.key(key);
    write_json(w, stamp);
  }
  w.end_object();
  return out;
}

Fulltext::Fulltext(fs::path folder, FulltextOptions options)
    : folder_(std::move(folder)), options_(std::move(options)) {
  std::error_code ec;
  bool off = fs::exists(folder_ / "aus", ec);
  enabled_.store(!off);
  status_.enabled = !off;
}

std::shared_ptr<Fulltext> Fulltext::create(fs::path folder, FulltextOptions options) {
  return std::shared_ptr<Fulltext>(new Fulltext(std::move(folder), std::move(options)));
}

std::optional<Fulltext::SearchHandle> Fulltext::handle() const {
  std::lock_guard lock(search_mu_);
  return search_;
}

Res<void> Fulltext::open_index() {
  std::lock_guard lock(state_mu_);
  drop_switched_off();
  if (state_ || !enabled_.load()) return {};
  const fs::path index_dir = folder_ / "index";
  const fs::path stamps_path = folder_ / "stamps.json";
  std::optional<Stamps> stamps;
  auto version = read_small_file(folder_ / "version");
  if (version && trim(*version) == kVersion) {
    if (auto text = read_small_file(stamps_path)) stamps = read_stamps(*text);
  }
  std::error_code ec;
  if (!stamps) {
    fs::remove_all(index_dir, ec);
    fs::remove(stamps_path, ec);
    stamps.emplace();
  }
  if (!fs::create_directories(index_dir, ec) && ec) return fail(error_text(ec));
  {
    std::FILE* f = std::fopen((folder_ / "version").c_str(), "wb");
    if (!f) return fail(os_error_text(errno));
    bool ok = std::fwrite(kVersion.data(), 1, kVersion.size(), f) == kVersion.size();
    int err = errno;
    if (std::fclose(f) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (!ok) return fail(os_error_text(err));
  }
  auto engine = options_.open_engine(index_dir);
  if (!engine) return fail(engine.error());
  state_.emplace(OpenIndex{std::move(engine->writer), std::move(*stamps), options_.now(), false});
  std::lock_guard search_lock(search_mu_);
  search_ = SearchHandle{std::move(engine->reader)};
  return {};
}

void Fulltext::drop_switched_off() {
  const uint64_t offs = switch_offs_.load();
  if (dropped_.load() == offs) return;
  std::optional<OpenIndex> open;
  open.swap(state_);
  if (open) open->writer->wait_merging_threads();
  open.reset();
  {
    std::lock_guard lock(search_mu_);
    search_.reset();
  }
  remove_index_files(folder_);
  {
    std::lock_guard drop_lock(drop_mu_);
    dropped_.store(offs);
  }
  drop_cv_.notify_all();
  std::lock_guard lock(status_mu_);
  status_.documents = status_.pending = status_.ocr_pending = 0;
}

Res<void> Fulltext::set_enabled(bool on) {
  const uint64_t offs = on ? 0 : switch_offs_.fetch_add(1) + 1;
  enabled_.store(on);
  std::error_code ec;
  if (!fs::create_directories(folder_, ec) && ec) return fail(error_text(ec));
  if (on) {
    fs::remove(folder_ / "aus", ec);
    wake();
  } else {
    {
      std::lock_guard lock(wake_mu_);  // a pass resting for the load ends its rest
      wake_cv_.notify_all();
    }
    std::FILE* f = std::fopen((folder_ / "aus").c_str(), "wb");
    if (!f) return fail(os_error_text(errno));
    std::fclose(f);
    {
      std::lock_guard lock(search_mu_);
      search_.reset();
    }
    // A pass holds the index for as long as it runs: it drops the index itself once it sees the
    // switch-off, at its next step, for which the answer waits a while. At background priority on
    // a busy machine that step can take far longer: the index is then moved out of the way (the
    // pass keeps its open files, and what it still writes fails or goes to the moved folder,
    // which it removes when it lets go). Without a pass the index goes now (the lock is then held
    // only for a moment, by a search opening it).
    while (!in_pass_.load()) {
      std::unique_lock lock(state_mu_, std::try_to_lock);
      if (lock.owns_lock()) {
        drop_switched_off();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::unique_lock drop_lock(drop_mu_);
    // Under the lock the drop cannot end meanwhile, and no new index opens before it has.
    if (!drop_cv_.wait_for(drop_lock, kSwitchOffWait, [&] { return dropped_.load() >= offs; })) {
      fs::rename(folder_ / "index", folder_ / (std::string(kSetAside) + std::to_string(offs)), ec);
      fs::remove(folder_ / "stamps.json", ec);
    }
  }
  std::lock_guard lock(status_mu_);
  status_.error.reset();
  status_.documents = status_.pending = status_.ocr_pending = status_.bytes = 0;
  status_.enabled = on;
  status_.running = false;
  status_.paused.reset();
  return {};
}

FulltextStatus Fulltext::status() const {
  FulltextStatus s;
  {
    std::lock_guard lock(status_mu_);
    s = status_;
  }
  s.bytes = s.enabled ? plain_file_bytes(folder_ / "index") : 0;
  return s;
}

Res<void> Fulltext::save_stamps(OpenIndex& open, EngineReader& reader, bool force) {
  if (auto r = open.writer->commit(); !r) return r;
  if (auto r = reader.reload(); !r) return r;
  auto now = options_.now();
  if (force || now - open.last_stamps_write > kStampsEvery) {
    if (auto r = fsops::write_atomic(folder_ / "stamps.json", write_stamps(open.stamps)); !r) return r;
    open.last_stamps_write = now;
  }
  open.dirty = false;
  std::lock_guard lock(progress_mu_);
  if (on_progress_) on_progress_();
  return {};
}

void Fulltext::wake() {
  std::lock_guard lock(wake_mu_);
  wake_ = true;
  wake_cv_.notify_all();
}

bool Fulltext::wake_pending() const {
  std::lock_guard lock(wake_mu_);
  return wake_;
}

void Fulltext::set_on_progress(std::function<void()> listener) {
  std::lock_guard lock(progress_mu_);
  on_progress_ = std::move(listener);
}

void Fulltext::set_paused(std::optional<PauseReason> reason) {
  std::lock_guard lock(status_mu_);
  status_.paused = reason;
}

void Fulltext::set_capabilities(std::optional<std::string> ocr_missing, bool pdf) {
  std::lock_guard lock(status_mu_);
  status_.ocr_missing = std::move(ocr_missing);
  status_.pdf = pdf;
}

void Fulltext::finish_pass(std::optional<std::string> error) {
  std::lock_guard lock(status_mu_);
  status_.error = std::move(error);
  status_.running = false;
  status_.paused.reset();
}

void Fulltext::ocr_page_done() {
  std::lock_guard lock(status_mu_);
  if (status_.ocr_pending > 0) --status_.ocr_pending;
}

std::optional<Stamps> Fulltext::stamps_copy() const {
  std::lock_guard lock(state_mu_);
  if (!state_) return std::nullopt;
  return state_->stamps;
}

}  // namespace tolvenar::fulltext
