// `SegmentPlugin`: the interface through which a segment's component files are named, written,
// merged and measured. An index's plugin set is the three built-ins, inverted index, fast fields
// and store (skarnel/indexer/plugins.h, which needs the readers and writers of every component),
// followed by its custom plugins; every extension is owned by exactly one plugin, and "temp",
// "store.temp" and "del" are reserved.
//
// The merge context and the segment reader belong to skarnel/indexer; this header only names them.
//
// Thread-safety: plugins are shared between indexing, merge and reader threads and must not keep
// mutable state; a `SegmentPluginWriter` belongs to the one thread writing its segment.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "skarnel/common/engine_error.h"
#include "skarnel/schema/document.h"
#include "skarnel/schema/schema.h"
#include "skarnel/space_usage/space_usage.h"

namespace skarnel::indexer {
class SegmentReader;
struct PluginMergeContext;
}  // namespace skarnel::indexer

namespace skarnel::index {

class Segment;

// The new order of a re-sorted segment: entry i of new_to_old is the old id of new doc i;
// old_to_new has one entry per old id up to the largest one in new_to_old.
struct DocIdMapping {
  std::vector<uint32_t> new_to_old;
  std::vector<uint32_t> old_to_new;
};

// A report of one segment: component name to its usage, in byte order of the names.
using SpaceReport = std::map<std::string, space_usage::ComponentSpaceUsage>;

// What a custom plugin writes while a new segment is filled.
class SegmentPluginWriter {
 public:
  virtual ~SegmentPluginWriter() = default;
  // Called for every document added to the segment, in id order.
  virtual std::expected<void, EngineError> add_document(uint32_t doc, const schema::DefaultDocument& document,
                                                        const schema::Schema& schema) = 0;
  // Called once when the segment is finalised; the writer is dropped afterwards.
  virtual std::expected<void, EngineError> serialize(const Segment& segment, const DocIdMapping* mapping) = 0;
  // Bytes held, added to the segment writer's memory count.
  virtual uint64_t mem_usage() const = 0;
};

class SegmentPlugin {
 public:
  virtual ~SegmentPlugin() = default;
  // The file extensions the plugin owns, without the leading dot, in the plugin's order.
  virtual std::vector<std::string_view> extensions() const = 0;
  virtual std::expected<std::unique_ptr<SegmentPluginWriter>, EngineError> create_writer(
      const Segment& segment) const = 0;
  // Writes and terminates the plugin's files of the merged segment.
  virtual std::expected<void, EngineError> merge(const indexer::PluginMergeContext& context) const = 0;
  virtual std::expected<SpaceReport, EngineError> space_usage(const indexer::SegmentReader& reader) const = 0;
};

using SharedPlugin = std::shared_ptr<const SegmentPlugin>;

// The extensions of the built-ins, in plugin order: inverted index, fast fields, store.
inline const std::vector<std::vector<std::string_view>>& builtin_plugin_extensions() {
  static const std::vector<std::vector<std::string_view>> kExtensions = {
      {"fieldnorm", "term", "idx", "pos"}, {"fast"}, {"store"}};
  return kExtensions;
}

// Extensions no plugin may claim.
inline constexpr std::string_view kReservedExtensions[] = {"temp", "store.temp", "del"};

}  // namespace skarnel::index
