// index: the handle on one index folder and what it is made of: "meta.json" (index_meta.h),
// segment identities, metadata and component files (segment_id.h, segment_meta.h,
// segment_component.h), the segment plugin set (segment_plugin.h) and the logarithmic merge policy
// (merge_policy.h). `Index` owns the folder's managed directory, the schema, the settings, the
// tokenizer managers, the inventory of living segment metadata, the custom plugins and an optional
// search executor (only named here: the searcher, above this module, runs it); `Segment`
// is an index handle with one segment's metadata; `IndexBuilder` carries the options of a new index
// and decides between opening and creating.
// May use: skarnel/common, skarnel/directory, skarnel/schema, skarnel/tokenizer, skarnel/tallon.
//
// Thread-safety: `Index` and `Segment` are cheap to copy and every copy shares the same state; the
// shared parts are immutable or guarded by their own locks, so copies may be used from any thread.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "skarnel/common/engine_error.h"
#include "skarnel/directory/managed_directory.h"
#include "skarnel/index/index_meta.h"
#include "skarnel/index/segment_meta.h"
#include "skarnel/index/segment_plugin.h"
#include "skarnel/schema/schema.h"
#include "skarnel/tokenizer/tokenizer_manager.h"

namespace skarnel::core {
class Executor;
}

namespace skarnel::index {

class Segment;

class Index {
 public:
  // Opens the folder's index, or creates it when "meta.json" is missing.
  static std::expected<Index, EngineError> open_or_create(std::unique_ptr<directory::Directory> directory,
                                                          schema::Schema schema);
  // Whether "meta.json" exists.
  static std::expected<bool, EngineError> exists(const directory::Directory& directory);
  // Writes the first meta.json (no segments, opstamp 0) and syncs the folder.
  static std::expected<void, EngineError> create(const schema::Schema& schema, const IndexSettings& settings,
                                                 const std::vector<SharedPlugin>& custom_plugins,
                                                 const directory::ManagedDirectory& directory);
  static Index open_from_metas(directory::ManagedDirectory directory, const IndexMeta& metas,
                               SegmentMetaInventory inventory);

  Index(const Index& other);
  Index& operator=(const Index& other);
  Index(Index&&) noexcept = default;
  Index& operator=(Index&&) noexcept = default;

  // A new empty segment: a fresh id, max_doc 0, no deletes, registered in the inventory.
  Segment new_segment() const;
  // meta.json with its segments registered in this index's inventory.
  std::expected<IndexMeta, EngineError> load_metas() const;
  std::expected<IndexMeta, EngineError> load_metas_for_writer() const { return load_metas(); }
  std::expected<std::vector<SegmentMeta>, EngineError> searchable_segment_metas() const;
  // No extension claimed twice or reserved; the custom plugins' extensions are those meta.json keeps.
  std::expected<void, EngineError> validate_plugins() const;

  const schema::Schema& schema() const { return schema_; }
  const IndexSettings& settings() const { return settings_; }
  const tokenizer::TokenizerManager& tokenizers() const { return tokenizers_; }
  const tokenizer::TokenizerManager& fast_field_tokenizers() const { return fast_field_tokenizers_; }
  const directory::ManagedDirectory& directory() const { return directory_; }
  const SegmentMetaInventory& inventory() const { return inventory_; }
  const std::vector<SharedPlugin>& custom_plugins() const { return custom_plugins_; }

  void set_tokenizers(tokenizer::TokenizerManager m) { tokenizers_ = std::move(m); }
  void set_fast_field_tokenizers(tokenizer::TokenizerManager m) { fast_field_tokenizers_ = std::move(m); }
  void add_custom_plugins(const std::vector<SharedPlugin>& plugins);
  // Absent: searches run on the caller's thread. Shared by every copy made afterwards.
  const std::shared_ptr<const core::Executor>& search_executor() const { return search_executor_; }
  void set_search_executor(std::shared_ptr<const core::Executor> executor) {
    search_executor_ = std::move(executor);
  }

 private:
  Index(directory::ManagedDirectory directory, IndexSettings settings, schema::Schema schema,
        SegmentMetaInventory inventory);

  std::vector<SharedPlugin> custom_plugins_;
  IndexSettings settings_;
  directory::ManagedDirectory directory_;
  schema::Schema schema_;
  tokenizer::TokenizerManager tokenizers_;
  tokenizer::TokenizerManager fast_field_tokenizers_;
  SegmentMetaInventory inventory_;
  std::shared_ptr<const core::Executor> search_executor_;
};

class Segment {
 public:
  Segment(Index index, SegmentMeta meta) : index_(std::move(index)), meta_(std::move(meta)) {}

  const Index& index() const { return index_; }
  const SegmentMeta& meta() const { return meta_; }
  const SegmentId& id() const { return meta_.id(); }
  const schema::Schema& schema() const { return index_.schema(); }

  Segment with_max_doc(uint32_t max_doc) const { return Segment(index_, meta_.with_max_doc(max_doc)); }
  Segment with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const {
    return Segment(index_, meta_.with_delete_meta(num_deleted_docs, opstamp));
  }
  std::string relative_path(const SegmentComponent& component) const {
    return meta_.relative_path(component);
  }
  // The component's body, after the footer checks of the managed directory.
  std::expected<FileSlice, OpenReadError> open_read(const SegmentComponent& component) const;
  // A new component file whose sink appends the footer when terminated.
  std::expected<std::unique_ptr<directory::BufferedFileSink>, OpenWriteError> open_write(
      const SegmentComponent& component) const;

 private:
  Index index_;
  SegmentMeta meta_;
};

class IndexBuilder {
 public:
  IndexBuilder();

  IndexBuilder& schema(schema::Schema schema);
  IndexBuilder& settings(IndexSettings settings);
  IndexBuilder& tokenizers(tokenizer::TokenizerManager manager);
  IndexBuilder& fast_field_tokenizers(tokenizer::TokenizerManager manager);
  IndexBuilder& register_plugin(SharedPlugin plugin);

  // IndexBuilderMissingArgument("schema") when none is set.
  std::expected<schema::Schema, EngineError> get_expect_schema() const;
  // The settings against the schema; InvalidArgument with the reason.
  std::expected<void, EngineError> validate() const;
  // Opens the folder's index (its stored settings win; the schema must match) or creates it.
  std::expected<Index, EngineError> open_or_create(std::unique_ptr<directory::Directory> directory) const;

 private:
  std::vector<SharedPlugin> custom_plugins_;
  IndexSettings settings_;
  tokenizer::TokenizerManager tokenizers_;
  tokenizer::TokenizerManager fast_field_tokenizers_;
  std::optional<schema::Schema> schema_;
};

}  // namespace skarnel::index
