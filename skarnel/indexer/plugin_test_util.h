// Test support: a plugin writer that keeps nothing.
#pragma once

#include "skarnel/index/segment_plugin.h"

namespace skarnel::indexer::testing {

// For plugins whose merge is what a test watches.
struct NullPluginWriter final : index::SegmentPluginWriter {
  std::expected<void, EngineError> add_document(uint32_t, const schema::DefaultDocument&,
                                                const schema::Schema&) override {
    return {};
  }
  std::expected<void, EngineError> serialize(const index::Segment&, const index::DocIdMapping*) override {
    return {};
  }
  uint64_t mem_usage() const override { return 0; }
};

}  // namespace skarnel::indexer::testing
