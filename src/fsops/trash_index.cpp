#include "fsops/trash_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "fsops/atomic.h"

namespace tolvenar::fsops {

namespace fs = std::filesystem;
namespace json = skarnel::json;

json::Result<TrashMap> parse_trash_index(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return std::unexpected(json::invalid_type(*v, "a map"));
  if (const auto* keys = json::document_keys(*v)) {
    std::set<std::string_view> seen;
    for (const auto& k : *keys)
      if (!seen.insert(k).second) return std::unexpected(fmt::format("duplicate id `{}`", k));
  }
  TrashMap map;
  for (const auto& [id, value] : v->items()) {
    if (id.starts_with('\0')) return std::unexpected("invalid id");  // no front end makes one
    auto entry = read_trash_entry(value);
    if (!entry) return std::unexpected(fmt::format("entry `{}`: {}", id, entry.error()));
    map.emplace(id, std::move(*entry));
  }
  return map;
}

void write_json(json::Writer& w, const TrashMap& map) {
  w.begin_object();
  for (const auto& [id, entry] : map) {
    w.key(id);
    write_json(w, entry);
  }
  w.end_object();
}

json::Result<std::string> serialize_trash_index(const TrashMap& map) {
  std::string out;
  json::Writer w(out);
  write_json(w, map);
  if (!w.ok()) return std::unexpected(w.error());
  return out;
}

namespace {

// Where the object that opens at `text[open]` closes (one past its '}'), strings skipped; npos
// when the text ends first.
size_t object_end(std::string_view text, size_t open) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

TrashMap salvage_trash_index(std::string_view text) {
  TrashMap map;
  size_t from = 0;
  while (true) {
    // Any quote may start a member (what came before it may be damaged): a key, ':' and an
    // object that reads as an entry.
    const size_t q = text.find('"', from);
    if (q == std::string_view::npos) return map;
    from = q + 1;
    size_t key_end = q + 1;
    while (key_end < text.size() && text[key_end] != '"') key_end += text[key_end] == '\\' ? 2 : 1;
    if (key_end >= text.size()) return map;
    auto key = json::parse(text.substr(q, key_end + 1 - q));
    size_t colon = key_end + 1;
    while (colon < text.size() && is_blank(text[colon])) ++colon;
    if (!key || !key->is_string() || colon >= text.size() || text[colon] != ':') continue;
    size_t open = colon + 1;
    while (open < text.size() && is_blank(text[open])) ++open;
    if (open >= text.size() || text[open] != '{') continue;
    const size_t end = object_end(text, open);
    if (end == std::string_view::npos) continue;
    auto value = json::parse_strict(text.substr(open, end - open));
    if (!value) continue;
    auto entry = read_trash_entry(*value);
    const std::string id = key->get<std::string>();
    if (!entry || id.starts_with('\0')) continue;
    map.try_emplace(id, std::move(*entry));
    from = end;
  }
}

namespace {

// The whole file, or the errno of the failed step.
std::expected<std::string, int> read_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::filesystem::path journal_beside(const fs::path& file) {
  fs::path j = file;
  j.replace_extension(".journal");
  return j;
}

// Applies the complete lines of a journal in order; a line that cannot be read (damaged on disk)
// is skipped and counted, the lines after it still count. A last line without its line feed was
// cut by a crash before its change returned and is dropped.
// An entry noted just before its move ("expected") that nothing settled is the last thing a
// crashed process wrote: when its item is still in place the move never happened, and the id
// gets back what it had before.
size_t replay_journal(std::string_view text, TrashMap& map, std::vector<TrashEntry>& unmoved) {
  std::map<std::string, std::optional<TrashEntry>> unsettled;  // id -> its entry before
  size_t unreadable = 0;
  // One line; false when it cannot be read.
  auto apply = [&](std::string_view line) {
    auto v = json::parse(line);
    if (!v || !v->is_object()) return false;
    if (auto put = v->find("put"); put != v->end() && put->is_string()) {
      auto entry = v->find("entry");
      if (entry == v->end()) return false;
      auto e = read_trash_entry(*entry);
      if (!e) return false;
      const std::string id = put->get<std::string>();
      if (auto x = v->find("expected"); x != v->end() && x->is_boolean() && x->get<bool>()) {
        auto before = map.find(id);
        unsettled.try_emplace(id, before == map.end() ? std::nullopt : std::optional(before->second));
      } else {
        unsettled.erase(id);
      }
      map.insert_or_assign(id, std::move(*e));
      return true;
    }
    if (auto del = v->find("del"); del != v->end() && del->is_string()) {
      unsettled.erase(del->get<std::string>());
      map.erase(del->get<std::string>());
      return true;
    }
    return false;
  };
  for (size_t nl; (nl = text.find('\n')) != std::string_view::npos; text.remove_prefix(nl + 1))
    if (!text.substr(0, nl).empty() && !apply(text.substr(0, nl))) ++unreadable;
  for (auto& [id, before] : unsettled) {
    struct stat st;
    auto it = map.find(id);
    if (it == map.end() || ::lstat(it->second.path.c_str(), &st) != 0) continue;
    unmoved.push_back(it->second);
    if (before) {
      it->second = std::move(*before);
    } else {
      map.erase(it);
    }
  }
  return unreadable;
}

std::string put_line(const std::string& id, const TrashEntry& entry, bool expected = false) {
  std::string out;
  json::Writer w(out);
  w.begin_object().field("put", id).key("entry");
  write_json(w, entry);
  if (expected) w.field("expected", true);
  w.end_object();
  return w.ok() ? out + "\n" : std::string();
}

std::string del_line(const std::string& id) {
  std::string out;
  json::Writer w(out);
  w.begin_object().field("del", id).end_object();
  return w.ok() ? out + "\n" : std::string();
}

}  // namespace

TrashIndex::TrashIndex(fs::path file, TrashMap map, const Clock& clock)
    : file_(std::move(file)), journal_(journal_beside(file_)), clock_(clock), map_(std::move(map)) {}

TrashIndex::~TrashIndex() {
  if (journal_fd_ >= 0) ::close(journal_fd_);
}

std::shared_ptr<TrashIndex> TrashIndex::load(fs::path file, const LogFn& log, const Clock& clock) {
  TrashMap map;
  const std::string stamp = ".defekt-" + std::to_string(clock.now_unix_ms());
  bool rewrite = false;  // the file on disk no longer holds what the map starts with
  struct stat st;
  if (::lstat(file.c_str(), &st) == 0) {
    auto text = read_file(file);
    auto parsed = text ? parse_trash_index(*text) : json::Result<TrashMap>(std::unexpected(""));
    if (parsed) {
      map = std::move(*parsed);
    } else {
      // Kept aside rather than overwritten by the next save, and what is still readable of it
      // taken over: a damaged byte must not cost every entry.
      if (text) map = salvage_trash_index(*text);
      fs::path aside = file;
      aside += stamp;
      if (std::rename(file.c_str(), aside.c_str()) == 0) {
        rewrite = !map.empty();
        if (log)
          log("warn", fmt::format("[ablage] Papierkorb-Index unlesbar, beiseitegelegt: {}{}", aside.filename().string(),
                                  map.empty() ? "" : fmt::format(", gerettet: {}", map.size())));
      }
    }
  }
  const fs::path journal_path = journal_beside(file);
  auto journal = read_file(journal_path);
  std::vector<TrashEntry> unmoved;
  bool journal_kept = true;
  if (journal) {
    const size_t bad = replay_journal(*journal, map, unmoved);
    // A last line without its line feed is most likely a crash's, but might be damage too.
    const bool torn = !journal->empty() && journal->back() != '\n';
    if (bad > 0 || torn) {
      // The journal is emptied once folded in: what of it was not applied is kept aside first.
      fs::path aside = journal_path;
      aside += stamp;
      journal_kept = bool(write_atomic(aside, *journal));
      if (log && journal_kept)
        log("warn", fmt::format("[ablage] Papierkorb-Journal mit unlesbaren Zeilen ({}{}) beiseitegelegt: {}", bad,
                                torn ? " und abgeschnittenem Ende" : "", aside.filename().string()));
    }
  }
  std::shared_ptr<TrashIndex> index(new TrashIndex(std::move(file), std::move(map), clock));
  index->unmoved_ = std::move(unmoved);
  const bool journal_used = journal && !journal->empty();
  std::unique_lock lock(index->mu_);
  if (!journal_kept) {
    // Left as it is until its damaged lines can be kept aside (the next start tries again); new
    // lines start on a line of their own.
    index->journal_empty_ = false;
    index->journal_held_ = true;
    index->journal_torn_ = !journal->ends_with('\n');
  } else if (journal_used || rewrite) {
    // Folded in at once, so new lines never follow a torn one.
    index->journal_empty_ = !journal_used;
    index->save(lock);
  }
  return index;
}

void TrashIndex::save(std::unique_lock<std::mutex>&) {
  dirty_ = false;
  last_save_ = clock_.steady_now();
  // A failure is not reported: the map stays authoritative and the next save tries again.
  auto text = serialize_trash_index(map_);
  if (!text || !write_atomic(file_, *text)) return;
  if (journal_empty_ || journal_held_) return;
  // Everything in the journal is in the file now; a crash before this only replays it again.
  if (journal_fd_ >= 0 ? ::ftruncate(journal_fd_, 0) == 0
                       : ::unlink(journal_.c_str()) == 0 || errno == ENOENT)
    journal_empty_ = true;
}

void TrashIndex::changed(std::unique_lock<std::mutex>& held, const std::string& line) {
  dirty_ = true;
  if (journal_held_) {
    // The journal keeps damaged lines that are nowhere else: it goes on holding every change.
    append(held, line, /*sync=*/true);
    return save(held);
  }
  if (open_batches_ == 0 || clock_.steady_now() - last_save_ >= kBatchSaveInterval) return save(held);
  // Without the journal the change is only safe in the file.
  if (!append(held, line, /*sync=*/true)) save(held);
}

bool TrashIndex::append(std::unique_lock<std::mutex>&, const std::string& line, bool sync) {
  if (line.empty()) return false;
  if (journal_fd_ < 0) {
    journal_fd_ = ::open(journal_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (journal_fd_ < 0) return false;
    sync_folder(journal_.parent_path());
  }
  journal_empty_ = false;
  if (journal_torn_) {
    if (::write(journal_fd_, "\n", 1) != 1) return false;
    journal_torn_ = false;
  }
  return ::write(journal_fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
         (!sync || ::fdatasync(journal_fd_) == 0);
}

void TrashIndex::expect(const std::string& id, const TrashEntry& entry) {
  std::unique_lock lock(mu_);
  if (open_batches_ > 0) append(lock, put_line(id, entry, /*expected=*/true), /*sync=*/false);
}

void TrashIndex::settle(const std::string& id) {
  std::unique_lock lock(mu_);
  if (open_batches_ == 0 || journal_empty_) return;
  auto it = map_.find(id);
  append(lock, it == map_.end() ? del_line(id) : put_line(id, it->second), /*sync=*/false);
}

void TrashIndex::insert(const std::string& id, TrashEntry entry) {
  std::unique_lock lock(mu_);
  const std::string line = put_line(id, entry);
  map_.insert_or_assign(id, std::move(entry));
  changed(lock, line);
}

bool TrashIndex::insert_if_absent(const std::string& id, TrashEntry entry) {
  std::unique_lock lock(mu_);
  const std::string line = put_line(id, entry);
  if (!map_.emplace(id, std::move(entry)).second) return false;
  changed(lock, line);
  return true;
}

std::optional<TrashEntry> TrashIndex::remove(const std::string& id) {
  std::unique_lock lock(mu_);
  auto it = map_.find(id);
  if (it == map_.end()) return std::nullopt;
  TrashEntry out = std::move(it->second);
  map_.erase(it);
  changed(lock, del_line(id));
  return out;
}

std::optional<TrashEntry> TrashIndex::lookup(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = map_.find(id);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

TrashMap TrashIndex::entries() const {
  std::lock_guard lock(mu_);
  return map_;
}

void TrashIndex::begin_batch() {
  std::unique_lock lock(mu_);
  if (open_batches_++ == 0) last_save_ = clock_.steady_now();
}

void TrashIndex::end_batch() {
  std::unique_lock lock(mu_);
  if (--open_batches_ == 0 && dirty_) save(lock);
}

}  // namespace tolvenar::fsops
