// `SegmentMeta`: what is known about one segment (id, document count, deletes), registered in the
// index's live-object inventory so that garbage collection knows which files are still in use.
//
// A record never changes after registration except its temporary-store flag; every "change" builds
// and registers a new record. Copies of a `SegmentMeta` share one record.
// Thread-safety: handles may be shared between threads; the flag is a relaxed atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "skarnel/index/segment_component.h"
#include "skarnel/index/segment_id.h"
#include "skarnel/tallon/inventory.h"

namespace skarnel::index {

using Opstamp = uint64_t;

struct DeleteMeta {
  uint32_t num_deleted_docs = 0;
  Opstamp opstamp = 0;  // of the last deletes applied; names the delete file
  friend bool operator==(const DeleteMeta&, const DeleteMeta&) = default;
};

struct InnerSegmentMeta {
  SegmentId segment_id;
  uint32_t max_doc = 0;
  std::optional<DeleteMeta> deletes;
  // While true, ".store.temp" counts among the segment's live files. Shared by every handle.
  std::shared_ptr<std::atomic<bool>> include_temp_doc_store = std::make_shared<std::atomic<bool>>(false);
};

class SegmentMeta;

// The index's registry of living segment records. Copies share one registry; registering changes
// only the shared registry, so it is allowed on a const handle.
class SegmentMetaInventory {
 public:
  SegmentMeta new_segment_meta(SegmentId id, uint32_t max_doc) const;
  SegmentMeta track(InnerSegmentMeta meta) const;
  // Handles to every living record, in registration order as far as compaction moved none.
  std::vector<SegmentMeta> all() const;
  uint64_t live_count() const { return inventory_.live_count(); }

 private:
  mutable tallon::Inventory<InnerSegmentMeta> inventory_;
};

class SegmentMeta {
 public:
  const SegmentId& id() const { return tracked_->segment_id; }
  uint32_t max_doc() const { return tracked_->max_doc; }
  uint32_t num_deleted_docs() const { return tracked_->deletes ? tracked_->deletes->num_deleted_docs : 0; }
  uint32_t num_docs() const { return max_doc() - num_deleted_docs(); }
  bool has_deletes() const { return tracked_->deletes.has_value(); }
  std::optional<Opstamp> delete_opstamp() const;
  const std::optional<DeleteMeta>& deletes() const { return tracked_->deletes; }
  bool include_temp_doc_store() const {
    return tracked_->include_temp_doc_store->load(std::memory_order_relaxed);
  }

  // The component's file name: the 32-digit id and the component's suffix.
  std::string relative_path(const SegmentComponent& component) const;

  // A new record with this id, `max_doc`, no deletes and the flag set.
  // REQUIRES: this record has max_doc 0 and no deletes.
  SegmentMeta with_max_doc(uint32_t max_doc) const;
  // A new record with these deletes and the flag set.
  // REQUIRES: num_deleted_docs <= max_doc ("There cannot be more deleted docs than there are docs.").
  SegmentMeta with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const;
  // Clears the flag for every holder of this record.
  void untrack_temp_docstore() const;

  // Handles of one record compare equal.
  friend bool operator==(const SegmentMeta& a, const SegmentMeta& b) { return a.tracked_ == b.tracked_; }

 private:
  friend class SegmentMetaInventory;
  SegmentMeta(tallon::TrackedObject<InnerSegmentMeta> tracked, SegmentMetaInventory inventory)
      : tracked_(std::move(tracked)), inventory_(std::move(inventory)) {}

  tallon::TrackedObject<InnerSegmentMeta> tracked_;
  SegmentMetaInventory inventory_;
};

}  // namespace skarnel::index
