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

}  // namespace

std::shared_ptr<TrashIndex> TrashIndex::load(fs::path file, const LogFn& log, const Clock& clock) {
  TrashMap map;
  struct stat st;
  if (::lstat(file.c_str(), &st) == 0) {
    auto text = read_file(file);
    auto parsed = text ? parse_trash_index(*text) : json::Result<TrashMap>(std::unexpected(""));
    if (parsed) {
      map = std::move(*parsed);
    } else {
      // Kept aside rather than overwritten by the next save: a moment of unreadability must not
      // cost every entry.
      fs::path aside = file;
      aside += ".defekt-" + std::to_string(clock.now_unix_ms());
      if (std::rename(file.c_str(), aside.c_str()) == 0 && log)
        log("warn", "[ablage] Papierkorb-Index unlesbar, beiseitegelegt: " + aside.filename().string());
    }
  }
  return std::shared_ptr<TrashIndex>(new TrashIndex(std::move(file), std::move(map), clock));
}

void TrashIndex::save(std::unique_lock<std::mutex>&) {
  dirty_ = false;
  last_save_ = clock_.steady_now();
  // A failure is not reported: the map stays authoritative and the next save tries again.
  if (auto text = serialize_trash_index(map_)) (void)write_atomic(file_, *text);
}

void TrashIndex::changed(std::unique_lock<std::mutex>& held) {
  dirty_ = true;
  if (open_batches_ == 0 || clock_.steady_now() - last_save_ >= kBatchSaveInterval) save(held);
}

void TrashIndex::insert(const std::string& id, TrashEntry entry) {
  std::unique_lock lock(mu_);
  map_.insert_or_assign(id, std::move(entry));
  changed(lock);
}

bool TrashIndex::insert_if_absent(const std::string& id, TrashEntry entry) {
  std::unique_lock lock(mu_);
  if (!map_.emplace(id, std::move(entry)).second) return false;
  changed(lock);
  return true;
}

std::optional<TrashEntry> TrashIndex::remove(const std::string& id) {
  std::unique_lock lock(mu_);
  auto it = map_.find(id);
  if (it == map_.end()) return std::nullopt;
  TrashEntry out = std::move(it->second);
  map_.erase(it);
  changed(lock);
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
