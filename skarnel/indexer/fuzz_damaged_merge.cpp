// Bug: a sanitizer report or a crash while merging a committed index whose files were damaged,
// or a merge that answers success with fewer live postings than its inputs hold; errors are
// expected.
// Input: up to 16 damage records of 4 bytes: file (mod the number of segment files), offset (u16, mod
// the size), the byte to XOR in. The index: segments of 150 and 30 documents with a text field with
// positions, a raw field and a fast-only text field; the first has deletes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "skarnel/directory/ram_directory.h"
#include "skarnel/index/index.h"
#include "skarnel/indexer/index_writer.h"
#include "skarnel/indexer/merger.h"
#include "skarnel/indexer/segment_reader.h"
#include "skarnel/indexer/segment_updater.h"

using namespace skarnel;

namespace {

constexpr std::string_view kSchema = R"([
  {"name":"body","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},
  {"name":"grp","type":"text","options":{"indexing":{"record":"basic","fieldnorms":false,"tokenizer":"raw"},"stored":false,"fast":false}},
  {"name":"t","type":"text","options":{"stored":false,"fast":true}}
])";

using Files = std::map<std::string, std::vector<uint8_t>>;

void check(bool ok) {
  if (!ok) std::abort();
}

index::IndexSettings settings() {
  index::IndexSettings s;
  s.docstore_compress_dedicated_thread = false;
  return s;
}

// The files of the undamaged index, built once.
const Files& committed() {
  static const Files files = [] {
    directory::RamDirectory ram;
    index::IndexBuilder b;
    b.schema(*schema::Schema::from_json_text(kSchema)).settings(settings());
    auto index = b.open_or_create(ram.box_clone());
    check(index.has_value());
    const auto& s = index->schema();
    auto w = indexer::IndexWriter::create(*index, 1, 15'000'000);
    check(w.has_value());
    for (uint32_t n = 0; n < 180; ++n) {
      schema::DefaultDocument d;
      std::string body = "haus w" + std::to_string(n % 7);
      for (uint32_t j = 0; j < n % 3; ++j) body += " w" + std::to_string((n * j) % 5);
      check(d.add_field_value(*s.find_field("body"), body).has_value());
      check(d.add_field_value(*s.find_field("grp"), "g" + std::to_string(n < 130 ? n % 4 : 9)).has_value());
      check(d.add_field_value(*s.find_field("t"), "t" + std::to_string(1000 + n % 50)).has_value());
      check(w->add_document(std::move(d)).has_value());
      if (n == 149) check(w->commit().has_value());
    }
    w->delete_term(schema::Term::from_field_text(*s.find_field("grp"), "g1"));
    check(w->commit().has_value());
    check(std::move(*w).wait_merging_threads().has_value());
    Files out;
    for (const auto& name : ram.list()) {
      if (name.starts_with(".skarnel")) continue;
      out[name] = ram.atomic_read(name).value();
    }
    return out;
  }();
  return files;
}

// The segment files, larger segment first, each in extension order: the same order in every run
// although segment ids are random. meta.json is left whole.
const std::vector<std::string>& damageable() {
  static const std::vector<std::string> names = [] {
    const Files& files = committed();
    std::vector<std::pair<std::string, std::string>> keyed;  // (segment rank and extension, name)
    const std::string meta(files.at("meta.json").begin(), files.at("meta.json").end());
    for (const auto& [name, bytes] : files) {
      const size_t dot = name.find('.');
      if (dot != 32) continue;
      std::string uuid = name.substr(0, 32);
      for (size_t at : {20, 16, 12, 8}) uuid.insert(at, "-");
      char rank[24];
      std::snprintf(rank, sizeof rank, "%020zu", meta.find(uuid));  // where meta.json lists it
      keyed.emplace_back(rank + name.substr(dot), name);
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> out;
    for (auto& [key, name] : keyed) out.push_back(std::move(name));
    return out;
  }();
  return names;
}

// Live documents per term of the indexed fields, or none when a cursor fails.
std::optional<std::map<std::pair<uint32_t, std::vector<uint8_t>>, uint64_t>> live_postings(
    const std::vector<indexer::SegmentReader>& readers, const schema::Schema& s) {
  std::map<std::pair<uint32_t, std::vector<uint8_t>>, uint64_t> out;
  for (const char* name : {"body", "grp"}) {
    const schema::Field f = *s.find_field(name);
    for (const auto& r : readers) {
      auto inv = r.inverted_index(f);
      if (!inv) return std::nullopt;
      auto terms = (*inv)->terms().stream();
      while (true) {
        auto more = terms.advance();
        if (!more) return std::nullopt;
        if (!*more) break;
        auto p = (*inv)->read_postings_from_terminfo(terms.value(), schema::IndexRecordOption::Basic);
        if (!p) return std::nullopt;
        uint64_t live = 0;
        for (uint32_t d = p->doc(); d != postings::TERMINATED; d = p->advance())
          if (!r.alive_bitset() || r.alive_bitset()->contains(d)) ++live;
        if (p->error()) return std::nullopt;
        const std::vector<uint8_t> key(terms.key().begin(), terms.key().end());
        if (live) out[{f.id, key}] += live;
      }
    }
  }
  return out;
}

std::optional<std::vector<indexer::SegmentReader>> open_readers(const index::Index& index) {
  auto metas = index.searchable_segment_metas();
  if (!metas) return std::nullopt;
  std::vector<indexer::SegmentReader> out;
  for (const auto& m : *metas) {
    auto r = indexer::SegmentReader::open(index::Segment(index, m));
    if (!r) return std::nullopt;
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // More records than are read: skipped, so that the replay's long random inputs cost nothing.
  if (size > 64) return 0;
  const Files& files = committed();
  const std::vector<std::string>& names = damageable();
  Files damaged = files;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    auto& bytes = damaged[names[data[i] % names.size()]];
    if (bytes.empty()) continue;
    bytes[(size_t{data[i + 1]} | size_t{data[i + 2]} << 8) % bytes.size()] ^= data[i + 3];
  }
  directory::RamDirectory ram;
  for (const auto& [name, bytes] : damaged) check(ram.atomic_write(name, bytes).has_value());

  auto managed = directory::ManagedDirectory::wrap(ram.box_clone());
  if (!managed) return 0;
  index::SegmentMetaInventory inventory;
  auto meta = index::load_metas(*managed, inventory);
  if (!meta) return 0;
  index::Index index = index::Index::open_from_metas(std::move(*managed), *meta, inventory);
  std::optional<std::map<std::pair<uint32_t, std::vector<uint8_t>>, uint64_t>> before;
  if (auto readers = open_readers(index)) before = live_postings(*readers, index.schema());

  // The merge itself, without the writer's threads: the same plugins on the same readers.
  auto merger = indexer::SegmentMerger::open(index.schema(), index.settings(),
                                             indexer::segments_for_metas(index, meta->segments));
  if (!merger) return 0;
  const index::Segment target = index.new_segment();
  auto num_docs = merger->write(target);
  if (!num_docs) return 0;
  // A damaged source fails the merge and never shortens it.
  check(before.has_value());
  auto merged = indexer::SegmentReader::open(
      index::Segment(index, index.inventory().new_segment_meta(target.id(), *num_docs)));
  check(merged.has_value());
  std::vector<indexer::SegmentReader> readers;
  readers.push_back(std::move(*merged));
  check(live_postings(readers, index.schema()) == before);
  return 0;
}
