// `SegmentPlugin`: the interface through which a segment's component files are named (and, in the
// segment writer and merger, written, merged and measured). An index's plugin set is the three
// built-ins, inverted index, fast fields and store, followed by its custom plugins; every extension
// is owned by exactly one plugin, and "temp", "store.temp" and "del" are reserved.
//
// Thread-safety: plugins are shared and stateless as far as this interface goes.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace skarnel::index {

class SegmentPlugin {
 public:
  virtual ~SegmentPlugin() = default;
  // The file extensions the plugin owns, without the leading dot, in the plugin's order.
  virtual std::vector<std::string_view> extensions() const = 0;
};

using SharedPlugin = std::shared_ptr<const SegmentPlugin>;

// "fieldnorm", "term", "idx", "pos".
class InvertedIndexPlugin final : public SegmentPlugin {
 public:
  std::vector<std::string_view> extensions() const override { return {"fieldnorm", "term", "idx", "pos"}; }
};

// "fast".
class FastFieldsPlugin final : public SegmentPlugin {
 public:
  std::vector<std::string_view> extensions() const override { return {"fast"}; }
};

// "store".
class StorePlugin final : public SegmentPlugin {
 public:
  std::vector<std::string_view> extensions() const override { return {"store"}; }
};

// A fresh list of the three built-ins, in the order above.
std::vector<SharedPlugin> default_segment_plugins();

// Extensions no plugin may claim.
inline constexpr std::string_view kReservedExtensions[] = {"temp", "store.temp", "del"};

}  // namespace skarnel::index
