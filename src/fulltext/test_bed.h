// Tests: a content index over real files of a temporary root, with the file index scanning
// them, the engine behind `open` (memory or the real one), a hand-moved clock and recorded sleeps.
#pragma once

#include <sys/xattr.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fsops/roots.h"
#include "fulltext/fulltext.h"
#include "fulltext/test_engine.h"
#include "index/file_index.h"

namespace tolvenar::fulltext::testing {

namespace fs = std::filesystem;

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "tvft-XXXXXX").string();
    path = fs::canonical(::mkdtemp(tmpl.data()));
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

inline void write_file(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << body;
}

struct Bed {
  TempFolder tmp;
  fs::path root = tmp.path / "root";
  fs::path folder = tmp.path / "cache" / "fulltext";
  std::shared_ptr<MemoryIndex> mem = std::make_shared<MemoryIndex>();
  std::shared_ptr<index::FileIndex> files = index::FileIndex::create(std::nullopt);
  std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::string> reads;
  int progress = 0;
  FulltextOptions options;
  std::shared_ptr<Fulltext> ft;

  // The pass hands readers the path of a descriptor it opened below the place: where it lies.
  static fs::path on_disk(const std::string& held) {
    std::error_code ec;
    auto p = fs::read_symlink(held, ec);
    return ec ? fs::path(held) : p;
  }

  explicit Bed(bool memory = true) {
    fs::create_directories(root);
    options.now = [this] { return clock; };
    options.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    options.probe = [] { return load::Answer{2, std::nullopt}; };
    options.is_network = [](std::string_view) { return false; };
    options.pdf_loaded = [] { return true; };
    options.ocr_missing = [] { return std::optional<std::string>(); };
    options.read_other = [this](const std::string& path, std::string_view name) {
      reads.push_back(fs::relative(on_disk(path), root).string());
      return read_file_text(path, name);
    };
    if (memory) options.open_engine = memory_engine(mem);
  }

  void start() {
    ft = Fulltext::create(folder, options);
    ft->set_on_progress([this] { ++progress; });
  }
  // Roots: id -> folder below `root` ("" for the root itself); all in one place.
  void roots(const std::vector<std::pair<std::string, std::string>>& ids) {
    auto list = std::make_shared<fsops::RootList>();
    fsops::Place place{root.string(), root.string(), {}};
    for (const auto& [id, sub] : ids) {
      place.root_ids.push_back(id);
      list->locations[id] = {root.string(), sub, (sub.empty() ? root : root / sub).string()};
    }
    list->places.push_back(place);
    files->sync_roots(list);
    files->wait_scans();
  }
  void rescan() {
    files->apply_changes(root.string(), std::nullopt);
    files->wait_scans();
  }
  void file(const std::string& rel, const std::string& body) { write_file(root / rel, body); }
  std::string key(const std::string& rel) const { return root.string() + kKeySeparator + rel; }
  Res<uint64_t> pass(bool run_ocr = false) {
    reads.clear();
    return ft->index_pass(*files, true, run_ocr);
  }
  // Committed documents of a key.
  size_t docs_of(const std::string& rel) {
    std::lock_guard lock(mem->mu);
    size_t n = 0;
    for (const auto& d : mem->committed)
      if (d && d->key == key(rel)) ++n;
    return n;
  }
};

}  // namespace tolvenar::fulltext::testing
