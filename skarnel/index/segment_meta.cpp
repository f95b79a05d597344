/*
 * Builds segment records, registers them in the shared inventory and derives file names from them.
 * Each handle carries its own copy of the inventory handle, which is how `with_max_doc` and
 * `with_delete_meta` can register a successor without being given a registry. The earlier record
 * stays as it was for those who still hold it, so old and new records of one id can be alive
 * together.
 */
#include "skarnel/index/segment_meta.h"

#include <fmt/format.h>

#include "skarnel/common/panic.h"

namespace skarnel::index {

std::string SegmentComponent::suffix(uint64_t delete_opstamp) const {
  switch (kind) {
    case Kind::Postings:
      return ".idx";
    case Kind::Positions:
      return ".pos";
    case Kind::FastFields:
      return ".fast";
    case Kind::FieldNorms:
      return ".fieldnorm";
    case Kind::Terms:
      return ".term";
    case Kind::Store:
      return ".store";
    case Kind::TempStore:
      return ".store.temp";
    case Kind::Delete:
      // The stamp is part of the name, so deletes with another stamp get another file: stamp 42
      // gives ".42.del".
      return fmt::format(".{}.del", delete_opstamp);
    case Kind::Custom:
      return "." + extension;
  }
  return {};
}

SegmentMeta SegmentMetaInventory::new_segment_meta(SegmentId id, uint32_t max_doc) const {
  InnerSegmentMeta inner;
  inner.segment_id = id;
  inner.max_doc = max_doc;
  inner.include_temp_doc_store = std::make_shared<std::atomic<bool>>(true);
  return track(std::move(inner));
}

SegmentMeta SegmentMetaInventory::track(InnerSegmentMeta meta) const {
  return SegmentMeta(inventory_.track(std::move(meta)), *this);
}

std::vector<SegmentMeta> SegmentMetaInventory::all() const {
  std::vector<SegmentMeta> out;
  for (auto& t : inventory_.list()) out.push_back(SegmentMeta(std::move(t), *this));
  return out;
}

std::optional<Opstamp> SegmentMeta::delete_opstamp() const {
  if (!tracked_->deletes) return std::nullopt;
  return tracked_->deletes->opstamp;
}

std::string SegmentMeta::relative_path(const SegmentComponent& component) const {
  return id().uuid_string() + component.suffix(delete_opstamp().value_or(0));
}

SegmentMeta SegmentMeta::with_max_doc(uint32_t max_doc) const {
  if (this->max_doc() != 0 || has_deletes()) panic("assertion failed: self.meta.max_doc == 0 && no deletes");
  InnerSegmentMeta inner;
  inner.segment_id = id();
  inner.max_doc = max_doc;
  inner.include_temp_doc_store = std::make_shared<std::atomic<bool>>(true);
  return inventory_.track(std::move(inner));
}

SegmentMeta SegmentMeta::with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const {
  // A larger count would make `num_docs` wrap, since it subtracts unsigned numbers; an equal count
  // is allowed and leaves 0 live documents.
  if (num_deleted_docs > max_doc()) panic("There cannot be more deleted docs than there are docs.");
  InnerSegmentMeta inner;
  inner.segment_id = id();
  inner.max_doc = max_doc();
  // The count is a total that replaces the earlier one: with 2 recorded before, passing 5 records
  // 5, not 7.
  inner.deletes = DeleteMeta{num_deleted_docs, opstamp};
  // A new flag, set even if this record's was cleared; the two are independent.
  inner.include_temp_doc_store = std::make_shared<std::atomic<bool>>(true);
  return inventory_.track(std::move(inner));
}

void SegmentMeta::untrack_temp_docstore() const {
  tracked_->include_temp_doc_store->store(false, std::memory_order_relaxed);
}

}  // namespace skarnel::index
