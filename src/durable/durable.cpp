/*
 * Turns each key into a file name that can be decoded back, so the folder listing alone recovers
 * the keys and no index or in-memory state has to be kept in step. The put and list commands pass
 * the store's folder to the functions that do the file work, and every listing reads the folder
 * afresh.
 */
#include "durable/durable.h"

#include <fstream>
#include <sstream>

#include "fsops/atomic.h"
#include "skarnel/common/hex.h"
#include "skarnel/common/json.h"

namespace tolvenar::durable {

namespace fs = std::filesystem;
namespace json = skarnel::json;

namespace {

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  // An empty file inserts nothing and sets the fail bit on ss, yet ss.str() still returns "", so a
  // stored empty value survives.
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace

std::string durable_file_name(std::string_view key) {
  std::string name;
  json::append_hex(name, key, key.size());
  name += ".v";
  return name;
}

std::optional<std::string> durable_key_from_file_name(std::string_view name) {
  // Since ".v" is two characters, an even total means whole hex pairs: "616.v" has five and is
  // refused.
  if (name.size() < 2 || !name.ends_with(".v") || name.size() % 2 != 0) return std::nullopt;
  auto key = skarnel::from_hex(name.substr(0, name.size() - 2));
  if (!key || !json::is_utf8(*key)) return std::nullopt;
  return key;
}

Res<void> durable_write(const fs::path& dir, std::string_view key, const std::optional<std::string>& value) {
  const fs::path path = dir / durable_file_name(key);
  if (value) return fsops::write_atomic(path, *value);
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error_text(ec.value()));
  return {};
}

std::map<std::string, std::string> durable_read_all(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The non-throwing increment: an unreadable entry ends the listing instead of throwing.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    auto key = durable_key_from_file_name(entry.path().filename().string());
    if (!key) continue;
    std::error_code e;
    if (!entry.is_regular_file(e)) continue;
    auto text = read_file(entry.path());
    if (!text || !json::is_utf8(*text)) continue;
    // "6A.v" and "6a.v" decode to the same key; emplace keeps whichever the directory yields
    // first.
    out.emplace(std::move(*key), std::move(*text));
  }
  return out;
}

Res<void> durable_put(const DurableStore& store, std::string_view key,
                      const std::optional<std::string>& value) {
  return durable_write(store.dir, key, value);
}

std::map<std::string, std::string> durable_all(const DurableStore& store) {
  return durable_read_all(store.dir);
}

std::string durable_all_json(const std::map<std::string, std::string>& all) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  // The map is sorted, so fields come out in byte order of their keys.
  for (const auto& [k, v] : all) w.field(k, v);
  w.end_object();
  return out;
}

}  // namespace tolvenar::durable
