// Test fixture: a small index (text with positions, indexed fast u64, raw fast text, JSON) in
// memory, whose segments are written through the segment writer and given deletes.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "skarnel/common/bitset.h"
#include "skarnel/directory/ram_directory.h"
#include "skarnel/index/index.h"
#include "skarnel/indexer/segment_writer.h"

namespace skarnel::indexer::testing {

using schema::Field;
using schema::IndexRecordOption;

// One test document; a missing price leaves the document with no value in that field.
struct Doc {
  std::string body;
  std::optional<uint64_t> price;
  std::string tag;
};

// body: text with positions; price: indexed, fast u64; tag: raw text, fast; meta: JSON.
inline schema::Schema merge_schema() {
  // The order of the add_field calls matters: to_document addresses body, price, tag and meta as
  // fields 0 to 3.
  schema::SchemaBuilder b;
  schema::TextOptions body;
  body.indexing = schema::TextFieldIndexing{IndexRecordOption::WithFreqsAndPositions, true, "default"};
  body.stored = true;
  b.add_field(schema::FieldEntry::new_text("body", body));
  b.add_field(schema::FieldEntry::new_u64(
      "price", {.indexed = true, .fieldnorms = true, .fast = true, .stored = true}));
  schema::TextOptions tag;
  tag.indexing = schema::TextFieldIndexing{IndexRecordOption::Basic, false, "raw"};
  tag.fast.tokenizer = "raw";
  b.add_field(schema::FieldEntry::new_text("tag", tag));
  schema::JsonObjectOptions meta;
  meta.indexing = schema::TextFieldIndexing{IndexRecordOption::WithFreqsAndPositions, false, "default"};
  b.add_field(schema::FieldEntry::new_json("meta", meta));
  return std::move(b).build();
}

inline index::IndexSettings settings_with(std::optional<index::IndexSortByField> sort) {
  index::IndexSettings s;
  s.sort_by_field = std::move(sort);
  s.docstore_compress_dedicated_thread = false;
  return s;
}

inline index::Index make_index(const index::IndexSettings& s, std::vector<index::SharedPlugin> plugins = {}) {
  index::IndexBuilder b;
  b.schema(merge_schema()).settings(s);
  for (auto& p : plugins) b.register_plugin(p);
  auto index = b.open_or_create(std::make_unique<directory::RamDirectory>());
  // The message is only evaluated when the check fails, so error() is not called on a good result.
  EXPECT_TRUE(index.has_value()) << index.error().display();
  return *index;
}

inline schema::DefaultDocument to_document(const Doc& d) {
  schema::DefaultDocument doc;
  EXPECT_TRUE(doc.add_field_value(Field{0}, d.body).has_value());
  if (d.price) {
    EXPECT_TRUE(doc.add_field_value(Field{1}, *d.price).has_value());
  }
  EXPECT_TRUE(doc.add_field_value(Field{2}, d.tag).has_value());
  schema::ObjectValue meta;
  // Both entries come from the body: "a bc" gives len 4, counted in bytes, and first "a". Without
  // a space, find returns npos and first is the whole body.
  meta.entries.emplace_back("len", uint64_t{d.body.size()});
  meta.entries.emplace_back("first", d.body.substr(0, d.body.find(' ')));
  EXPECT_TRUE(doc.add_field_value(Field{3}, schema::OwnedValue(meta)).has_value());
  return doc;
}

inline index::Segment write_segment(const index::Index& index, const std::vector<Doc>& docs) {
  auto segment = index.new_segment();
  auto w = SegmentWriter::for_segment(15'000'000, segment);
  EXPECT_TRUE(w.has_value());
  // Each document's opstamp is its place in docs, starting at 0.
  for (size_t i = 0; i < docs.size(); ++i) EXPECT_TRUE(w->add_document(to_document(docs[i]), i).has_value());
  auto ops = std::move(*w).finalize();
  EXPECT_TRUE(ops.has_value()) << ops.error().display();
  // The count goes into the segment's meta because with_deletes sizes its bitset from max_doc.
  return segment.with_max_doc(static_cast<uint32_t>(docs.size()));
}

inline index::Segment with_deletes(const index::Segment& segment, const std::vector<uint32_t>& deleted) {
  // A set bit means alive: with max_doc 4 and deleted {1}, bits 0, 2 and 3 stay set. The ids must
  // be distinct and below max_doc, since the delete count is taken from the list's length and a
  // repeated id clears just one bit.
  auto bits = BitSet::with_max_value_and_full(segment.meta().max_doc());
  for (uint32_t d : deleted) bits.remove(d);
  auto seg = segment.with_delete_meta(static_cast<uint32_t>(deleted.size()), 5);
  // Opened on the segment that already carries the delete meta, which is also the one returned;
  // the argument stays as it was.
  auto sink = seg.open_write(index::SegmentComponent::delete_file());
  EXPECT_TRUE(sink.has_value());
  EXPECT_TRUE(bits.serialize(**sink).has_value());
  EXPECT_TRUE((*sink)->terminate().has_value());
  return seg;
}

}  // namespace skarnel::indexer::testing
