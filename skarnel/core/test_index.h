// Test fixture shared by the search tests: an index in a RAM folder whose segments are written by
// the segment writer and committed by writing "meta.json", optionally with deleted documents.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "skarnel/common/bitset.h"
#include "skarnel/directory/ram_directory.h"
#include "skarnel/index/index.h"
#include "skarnel/index/index_meta.h"
#include "skarnel/indexer/segment_writer.h"
#include "skarnel/schema/schema.h"

namespace skarnel::testing {

// Fields: 0 "body" (text, freqs, norms, stored), 1 "title" (text, freqs, no norms), 2 "price"
// (u64, fast and stored, not indexed).
inline schema::Schema search_schema() {
  schema::SchemaBuilder b;
  schema::TextOptions body;
  body.indexing = schema::TextFieldIndexing{schema::IndexRecordOption::WithFreqs, true, "default"};
  body.stored = true;
  b.add_field(schema::FieldEntry::new_text("body", body));
  schema::TextOptions title;
  title.indexing = schema::TextFieldIndexing{schema::IndexRecordOption::WithFreqs, false, "default"};
  b.add_field(schema::FieldEntry::new_text("title", title));
  b.add_field(schema::FieldEntry::new_u64(
      "price", {.indexed = false, .fieldnorms = false, .fast = true, .stored = true}));
  return std::move(b).build();
}

inline constexpr schema::Field kBody{0};
inline constexpr schema::Field kTitle{1};
inline constexpr schema::Field kPrice{2};

struct TestDoc {
  std::string body;
  std::string title;
};

class TestIndex {
 public:
  TestIndex() : ram_(std::make_shared<directory::RamDirectory>()) {
    index::IndexBuilder b;
    index::IndexSettings s;
    s.docstore_compress_dedicated_thread = false;
    b.schema(search_schema()).settings(s);
    auto i = b.open_or_create(ram_->box_clone());
    EXPECT_TRUE(i.has_value());
    index_.emplace(std::move(*i));
  }

  const index::Index& index() const { return *index_; }
  const directory::RamDirectory& ram() const { return *ram_; }

  // Writes one segment (not yet committed); `deleted` docs get a delete file.
  void add_segment(const std::vector<TestDoc>& docs, const std::vector<uint32_t>& deleted = {}) {
    auto segment = index_->new_segment();
    auto w = indexer::SegmentWriter::for_segment(15'000'000, segment);
    ASSERT_TRUE(w.has_value());
    uint64_t price = 0;
    for (const auto& d : docs) {
      schema::DefaultDocument doc;
      if (!d.body.empty()) ASSERT_TRUE(doc.add_field_value(kBody, d.body).has_value());
      if (!d.title.empty()) ASSERT_TRUE(doc.add_field_value(kTitle, d.title).has_value());
      ASSERT_TRUE(doc.add_field_value(kPrice, price++).has_value());
      ASSERT_TRUE(w->add_document(doc, next_opstamp_++).has_value());
    }
    ASSERT_TRUE(std::move(*w).finalize().has_value());
    segment = segment.with_max_doc(static_cast<uint32_t>(docs.size()));
    if (!deleted.empty()) {
      segment = segment.with_delete_meta(static_cast<uint32_t>(deleted.size()), next_opstamp_);
      auto alive = BitSet::with_max_value_and_full(static_cast<uint32_t>(docs.size()));
      for (uint32_t d : deleted) alive.remove(d);
      auto sink = segment.open_write(index::SegmentComponent::delete_file());
      ASSERT_TRUE(sink.has_value());
      ASSERT_TRUE(alive.serialize(**sink).has_value());
      ASSERT_TRUE((*sink)->terminate().has_value());
    }
    segments_.push_back(segment.meta());
  }

  // A segment listed in "meta.json" whose files were never written.
  void add_missing_segment() { segments_.push_back(index_->new_segment().meta().with_max_doc(1)); }
  void drop_last_segment() { segments_.pop_back(); }

  // Writes "meta.json" with every segment added so far; returns the commit opstamp.
  index::Opstamp commit() {
    const index::Opstamp stamp = next_opstamp_++;
    commit_with_opstamp(stamp);
    return stamp;
  }
  // Any opstamp, an older one included (as a stale writer would leave it).
  void commit_with_opstamp(index::Opstamp opstamp) {
    index::IndexMeta meta;
    meta.index_settings = index_->settings();
    meta.schema = index_->schema();
    meta.segments = segments_;
    meta.opstamp = opstamp;
    EXPECT_TRUE(index::save_metas(meta, index_->directory()).has_value());
  }

 private:
  std::shared_ptr<directory::RamDirectory> ram_;
  std::optional<index::Index> index_;
  std::vector<index::SegmentMeta> segments_;
  index::Opstamp next_opstamp_ = 1;
};

}  // namespace skarnel::testing
