// Fixtures shared by the writer's tests: a two-field schema, indexes in memory or in a temporary
// folder, and segments written directly through the segment writer.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "skarnel/common/log.h"
#include "skarnel/directory/mmap_directory.h"
#include "skarnel/directory/ram_directory.h"
#include "skarnel/index/index.h"
#include "skarnel/indexer/segment_reader.h"
#include "skarnel/indexer/segment_writer.h"
#include "skarnel/schema/term.h"

namespace skarnel::indexer::testing {

// "id": one raw token per document, stored; "body": text with positions, stored; "note": stored
// only, so no term of it can be searched.
inline schema::Schema writer_schema() {
  // Fields are added in the order that kId, kBody and kNote number them; a new field goes last, or
  // those constants must change too.
  schema::SchemaBuilder b;
  schema::TextOptions id;
  id.indexing = schema::TextFieldIndexing{schema::IndexRecordOption::Basic, false, "raw"};
  id.stored = true;
  b.add_field(schema::FieldEntry::new_text("id", id));
  schema::TextOptions body;
  body.indexing =
      schema::TextFieldIndexing{schema::IndexRecordOption::WithFreqsAndPositions, true, "default"};
  body.stored = true;
  b.add_field(schema::FieldEntry::new_text("body", body));
  schema::TextOptions note;
  note.stored = true;
  b.add_field(schema::FieldEntry::new_text("note", note));
  return std::move(b).build();
}

inline constexpr schema::Field kId{0};
inline constexpr schema::Field kBody{1};
inline constexpr schema::Field kNote{2};

inline index::IndexSettings writer_settings() {
  index::IndexSettings s;
  s.docstore_compress_dedicated_thread = false;
  return s;
}

// Callers may pass their own directory, in memory or not, and plugins; these are registered before
// the index is opened.
inline index::Index ram_index(
    std::unique_ptr<directory::Directory> dir = std::make_unique<directory::RamDirectory>(),
    std::vector<index::SharedPlugin> plugins = {}) {
  index::IndexBuilder b;
  b.schema(writer_schema()).settings(writer_settings());
  for (auto& p : plugins) b.register_plugin(std::move(p));
  auto index = b.open_or_create(std::move(dir));
  EXPECT_TRUE(index.has_value()) << index.error().display();
  return std::move(*index);
}

inline schema::DefaultDocument make_doc(const std::string& id, const std::string& body = "text") {
  schema::DefaultDocument d;
  EXPECT_TRUE(d.add_field_value(kId, id).has_value());
  EXPECT_TRUE(d.add_field_value(kBody, body).has_value());
  return d;
}

// The raw tokenizer keeps an id as one token, so this term matches the whole id and not a part of
// it.
inline schema::Term id_term(const std::string& id) { return schema::Term::from_field_text(kId, id); }

// Writes one segment with these (id, opstamp) documents; its meta has max_doc set and the
// temporary-store flag cleared, as a worker leaves it.
inline index::Segment write_segment(const index::Index& index,
                                    const std::vector<std::pair<std::string, index::Opstamp>>& docs,
                                    std::vector<index::Opstamp>* opstamps = nullptr) {
  index::Segment segment = index.new_segment();
  auto w = SegmentWriter::for_segment(15'000'000, segment);
  EXPECT_TRUE(w.has_value());
  for (const auto& [id, stamp] : docs) EXPECT_TRUE(w->add_document(make_doc(id), stamp).has_value());
  // finalize consumes the writer and yields the opstamps, which the caller gets only by passing a
  // place for them.
  auto ops = std::move(*w).finalize();
  EXPECT_TRUE(ops.has_value());
  if (opstamps) *opstamps = *ops;
  // with_max_doc returns a segment instead of changing this one, so the result is assigned before
  // its meta is touched again.
  segment = segment.with_max_doc(static_cast<uint32_t>(docs.size()));
  segment.meta().untrack_temp_docstore();
  return segment;
}

// The (id, body) of every live document of the committed segments, sorted.
inline std::vector<std::pair<std::string, std::string>> committed_docs(const index::Index& index) {
  std::vector<std::pair<std::string, std::string>> out;
  auto metas = index.searchable_segment_metas();
  EXPECT_TRUE(metas.has_value());
  for (const auto& m : *metas) {
    auto reader = SegmentReader::open(index::Segment(index, m));
    // A segment or document that can't be read fails the test but does not stop the loop, so the
    // remaining ones are still collected.
    if (!reader) {
      ADD_FAILURE() << reader.error().display();
      continue;
    }
    auto store = reader->get_store_reader(0);
    if (!store) {
      ADD_FAILURE() << store.error().display();
      continue;
    }
    for (uint32_t d = 0; d < reader->max_doc(); ++d) {
      // No bitset means the segment has no deletes, and every document counts as live.
      if (reader->alive_bitset() && !reader->alive_bitset()->contains(d)) continue;
      auto doc = store->get_document(d);
      if (!doc) {
        ADD_FAILURE() << doc.error().display();
        continue;
      }
      // Declared inside the loop so that a document without one of the fields yields an empty
      // string, not the value of the one before.
      std::string id, body;
      for (const auto& [field, value] : doc->field_values()) {
        if (field == kId) id = value.as_str();
        if (field == kBody) body = value.as_str();
      }
      out.emplace_back(id, body);
    }
  }
  // Sorting removes the effect of segment and document order, so that tests can compare against a
  // fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// A fresh folder under the temporary directory, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "skarnel-writer-XXXXXX").string();
    // mkdtemp replaces the X's in place, which is why tmpl must be a writable string; the path it
    // returns is copied into path_.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Collects log records while alive.
class LogCapture {
 public:
  // The sink holds this object's address, so the capture must stay alive and in place while
  // installed. The destructor sets the sink to null and does not bring back an earlier one: use
  // one capture at a time.
  LogCapture() {
    set_log_sink([this](LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mu_);
      records_.push_back({level, std::string(target), std::string(message)});
    });
  }
  ~LogCapture() { set_log_sink(nullptr); }
  struct Record {
    LogLevel level;
    std::string target;
    std::string message;
  };
  std::vector<Record> records() const {
    // Returns a copy made under the lock, so callers can walk it while other threads go on
    // logging.
    std::lock_guard lock(mu_);
    return records_;
  }
  bool contains(LogLevel level, std::string_view text) const {
    for (const auto& r : records())
      if (r.level == level && r.message.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Record> records_;
};

}  // namespace skarnel::indexer::testing
