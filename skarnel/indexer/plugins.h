// The three built-in segment plugins: the inverted index (field norms, term dictionaries, postings,
// positions), the columnar fast fields and the document store, with their merges and space
// reports. Their writers are built directly by the segment writer; asking a built-in for one stops
// the program.
//
// Stateless; shared by every thread.
#pragma once

#include <vector>

#include "skarnel/columnar/column_type.h"
#include "skarnel/directory/composite_file.h"
#include "skarnel/index/segment_plugin.h"
#include "skarnel/schema/schema.h"

namespace skarnel::indexer {

class InvertedIndexPlugin final : public index::SegmentPlugin {
 public:
  std::vector<std::string_view> extensions() const override { return index::builtin_plugin_extensions()[0]; }
  std::expected<std::unique_ptr<index::SegmentPluginWriter>, EngineError> create_writer(
      const index::Segment& segment) const override;
  // Field norms first, then term dictionaries, postings and positions field by field. A damaged
  // source, or a term whose postings disagree on frequencies or lack positions, is DataCorruption.
  std::expected<void, EngineError> merge(const PluginMergeContext& context) const override;
  std::expected<index::SpaceReport, EngineError> space_usage(const SegmentReader& reader) const override;
};

class FastFieldsPlugin final : public index::SegmentPlugin {
 public:
  std::vector<std::string_view> extensions() const override { return index::builtin_plugin_extensions()[1]; }
  std::expected<std::unique_ptr<index::SegmentPluginWriter>, EngineError> create_writer(
      const index::Segment& segment) const override;
  std::expected<void, EngineError> merge(const PluginMergeContext& context) const override;
  std::expected<index::SpaceReport, EngineError> space_usage(const SegmentReader& reader) const override;
};

class StorePlugin final : public index::SegmentPlugin {
 public:
  std::vector<std::string_view> extensions() const override { return index::builtin_plugin_extensions()[2]; }
  std::expected<std::unique_ptr<index::SegmentPluginWriter>, EngineError> create_writer(
      const index::Segment& segment) const override;
  // Stacks a source's compressed blocks when it has no deletes, at least 6 blocks and the
  // target's compressor; copies its documents otherwise.
  std::expected<void, EngineError> merge(const PluginMergeContext& context) const override;
  std::expected<index::SpaceReport, EngineError> space_usage(const SegmentReader& reader) const override;
};

// A fresh list of the three built-ins: inverted index, fast fields, store.
std::vector<index::SharedPlugin> default_segment_plugins();

// Bytes per field and section of a composite file, named by the schema.
space_usage::PerFieldSpaceUsage composite_space_usage(const directory::CompositeFile& file,
                                                      const schema::Schema& schema);

// The (name, column type) of every fast field a merged columnar file must hold, in schema order.
std::vector<std::pair<std::string, columnar::ColumnType>> required_fast_columns(const schema::Schema& schema);

}  // namespace skarnel::indexer
