/*
 * Opens a stored table and answers lookups by key, by ordinal and by range. Opening reads the
 * footer, then loads the index, while the blocks stay a file slice that is read on demand. A
 * lookup asks the index for a block, reads that block, and walks its delta-coded keys from the
 * start, since an entry makes sense only after the one before it. Offsets and lengths come from
 * stored data, so inconsistencies are returned as errors.
 */
#include "skarnel/sstable/dictionary.h"

#include <endian.h>

#include <cstring>
#include <limits>

#include "skarnel/sstable/keys.h"
#include "skarnel/sstable/writer.h"

namespace skarnel::sstable {
namespace {

uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  // Copied rather than cast because the footer bytes may not be aligned for a 64-bit read.
  std::memcpy(&v, p, 8);
  return le64toh(v);
}

}  // namespace

std::optional<std::vector<uint8_t>> key_successor(std::span<const uint8_t> key) {
  return fst::prefix_end(key);
}

template <class VR>
IoResult<SSTableStreamer<VR>> SSTableStreamerBuilder<VR>::into_stream() {
  return dictionary_->stream(std::move(lower_), std::move(upper_));
}

template <class VR>
IoResult<SSTableDictionary<VR>> SSTableDictionary<VR>::open(const FileSlice& table) {
  if (table.len() < kFooterSize)
    return std::unexpected(IoError::unexpected_eof("failed to fill whole buffer"));
  auto [rest, footer_slice] = table.split_from_end(kFooterSize);
  auto footer = footer_slice.read_bytes();
  if (!footer) return std::unexpected(footer.error());
  if (footer->len() != kFooterSize)
    return std::unexpected(IoError::unexpected_eof("failed to fill whole buffer"));
  const uint64_t index_offset = load_u64(footer->data());
  const uint64_t num_terms = load_u64(footer->data() + 8);
  uint32_t version;
  std::memcpy(&version, footer->data() + 16, 4);
  version = le32toh(version);
  if (version != 2 && version != 3) {
    // Called only for its error value, so load must fail for versions other than 2 and 3; reading
    // error() from a success would be undefined.
    auto unsupported = SSTableIndex::load(version, 0, SlabRef());
    return std::unexpected(unsupported.error());
  }
  // Compared with the length without the footer, so the index can't be made to start inside the
  // footer.
  if (index_offset > rest.len()) return std::unexpected(corruption());
  auto [blocks, index_slice] = rest.split(index_offset);
  auto index_bytes = index_slice.read_bytes();
  if (!index_bytes) return std::unexpected(index_bytes.error());
  auto index = SSTableIndex::load(version, index_offset, std::move(*index_bytes));
  if (!index) return std::unexpected(index.error());
  return SSTableDictionary(std::move(*index), std::move(blocks), table.len(), num_terms);
}

template <class VR>
IoResult<SSTableDictionary<VR>> SSTableDictionary<VR>::from_bytes(SlabRef table) {
  return open(FileSlice(std::move(table)));
}

template <class VR>
SSTableStreamerBuilder<VR> SSTableDictionary<VR>::prefix_range(std::span<const uint8_t> prefix) const {
  SSTableStreamerBuilder<VR> builder(*this);
  builder.ge(prefix);
  // With no successor key, no upper bound is set and the stream runs on to the end of the table.
  if (auto end = key_successor(prefix)) builder.lt(*end);
  return builder;
}

template <class VR>
IoResult<SlabRef> SSTableDictionary<VR>::read_block(const SSTableBlockAddress& address) const {
  const ByteRange r = address.byte_range;
  if (r.start > r.end || r.end > blocks_.len()) return std::unexpected(corruption());
  return blocks_.read_bytes_slice(r.start, r.end);
}

template <class VR>
IoResult<SSTableStreamer<VR>> SSTableDictionary<VR>::stream(KeyBound lower, KeyBound upper) const {
  // Both bound keys pick blocks as if inclusive. A block the index names must decode.
  auto block_of =
      [this](const KeyBound& bound) -> IoResult<std::optional<std::pair<uint64_t, SSTableBlockAddress>>> {
    auto b = index_.locate_with_key(bound.key);
    if (!b) return std::unexpected(b.error());
    // No block means the key lies beyond the last one: a lower bound then yields an empty stream,
    // while an upper bound leaves the end of the blocks as the limit.
    if (!*b) return std::nullopt;
    auto addr = index_.get_block(**b);
    if (!addr) return std::unexpected(addr.error());
    if (!*addr) return std::unexpected(corruption());
    return std::pair{**b, **addr};
  };
  // Moves the bounds out, so it may run only once; each use returns at once.
  auto empty = [&] { return SSTableStreamer<VR>(SlabRef(), 0, std::move(lower), std::move(upper)); };

  // These defaults cover the whole table, and a bound only narrows its own side.
  uint64_t start = 0, end = blocks_.len(), first_ordinal = 0;
  std::optional<uint64_t> first_block;
  if (lower.kind != BoundKind::Unbounded) {
    auto first = block_of(lower);
    if (!first) return std::unexpected(first.error());
    if (!*first) return empty();
    first_block = (*first)->first;
    start = (*first)->second.byte_range.start;
    first_ordinal = (*first)->second.first_ordinal;
  }
  if (upper.kind != BoundKind::Unbounded) {
    auto last = block_of(upper);
    if (!last) return std::unexpected(last.error());
    if (*last) {
      // An upper key below the lower key's block leaves nothing to read.
      if (first_block && (*last)->first < *first_block) return empty();
      end = (*last)->second.byte_range.end;
    }
  }
  // Start and end may come from different index entries; read_block rejects the pair if they are
  // reversed or pass the end of the blocks.
  auto bytes = read_block({{start, end}, first_ordinal});
  if (!bytes) return std::unexpected(bytes.error());
  // Blocks are read whole, so the first may begin with keys below the lower bound. The bounds
  // therefore go along to the streamer, and the ordinal is that of the block's first key, not of
  // the first match.
  return SSTableStreamer<VR>(std::move(*bytes), first_ordinal, std::move(lower), std::move(upper));
}

template <class VR>
IoResult<TermOrdHit> SSTableDictionary<VR>::term_ordinal_or_next(std::span<const uint8_t> key) const {
  auto addr = index_.get_block_with_key(key);
  if (!addr) return std::unexpected(addr.error());
  // The largest ordinal stands for "after every term", as no block reaches the key.
  if (!*addr) return TermOrdHit::next(std::numeric_limits<uint64_t>::max());
  auto bytes = read_block(**addr);
  if (!bytes) return std::unexpected(bytes.error());
  SSTableDeltaReader<VR> reader(std::move(*bytes));
  const uint64_t first = (*addr)->first_ordinal;
  uint64_t n = 0;
  size_t matched = 0, previous_len = 0;
  for (;; ++n) {
    auto more = reader.advance();
    if (!more) return std::unexpected(more.error());
    // Every key in the block was smaller, so n is the block's key count and the result is the
    // ordinal just after it. With first ordinal 100 and 5 keys, that is 105.
    if (!*more) return TermOrdHit::next(first + n);
    // An entry can't share more bytes than the previous key had. The length starts at 0, so a
    // block's first key must share none.
    if (reader.keep() > previous_len) return std::unexpected(keep_past_previous_key());
    previous_len = reader.keep() + reader.suffix().size();
    const int cmp = compare_entry(reader.keep(), reader.suffix(), key, matched);
    if (cmp == 0) return TermOrdHit::found(first + n);
    // Keys are in ascending order, so the first greater one ends the search and is the next term.
    if (cmp > 0) return TermOrdHit::next(first + n);
  }
}

template <class VR>
IoResult<std::pair<OrdBound, OrdBound>> SSTableDictionary<VR>::term_bounds_to_ord(
    const KeyBound& lower, const KeyBound& upper) const {
  using K = BoundKind;
  std::pair<OrdBound, OrdBound> out;
  if (lower.kind != K::Unbounded) {
    auto hit = term_ordinal_or_next(lower.key);
    if (!hit) return std::unexpected(hit.error());
    // Exclusion matters only if the key exists. If it is missing and the next term has ordinal 7,
    // that term is already above the bound, so the result is Included 7.
    const bool past = lower.kind == K::Excluded && hit->kind == TermOrdHit::Kind::Found;
    out.first = {past ? K::Excluded : K::Included, hit->ord};
  }
  if (upper.kind != K::Unbounded) {
    auto hit = term_ordinal_or_next(upper.key);
    if (!hit) return std::unexpected(hit.error());
    // The mirror case: if the key is missing and the next term is 7, that term lies above the
    // bound, so even an inclusive bound becomes Excluded 7.
    const bool at = upper.kind == K::Included && hit->kind == TermOrdHit::Kind::Found;
    out.second = {at ? K::Included : K::Excluded, hit->ord};
  }
  return out;
}

template <class VR>
IoResult<bool> SSTableDictionary<VR>::ord_to_term(uint64_t ord, std::vector<uint8_t>& key) const {
  // The caller's key is left untouched here; once it is cleared below, a failure can leave an
  // earlier term of the block in it.
  if (ord >= num_terms_) return false;
  auto b = index_.locate_with_ord(ord);
  if (!b) return std::unexpected(b.error());
  auto addr = index_.get_block(*b);
  if (!addr) return std::unexpected(addr.error());
  // The index named this block for an ordinal the table claims to hold.
  if (!*addr || (*addr)->first_ordinal > ord) return std::unexpected(corruption());
  auto bytes = read_block(**addr);
  if (!bytes) return std::unexpected(bytes.error());
  SSTableDeltaReader<VR> reader(std::move(*bytes));
  key.clear();
  for (uint64_t o = (*addr)->first_ordinal;; ++o) {
    auto more = reader.advance();
    if (!more) return std::unexpected(more.error());
    // The index placed the ordinal in this block, so running out of entries first means that the
    // two disagree.
    if (!*more) return std::unexpected(corruption());
    if (reader.keep() > key.size()) return std::unexpected(keep_past_previous_key());
    // Rebuilds the term in place: after "abc", an entry with keep 2 and suffix "d" gives "abd".
    // Terms before the wanted one must be rebuilt too, as later entries borrow their bytes.
    key.resize(reader.keep());
    key.insert(key.end(), reader.suffix().begin(), reader.suffix().end());
    if (o == ord) return true;
  }
}

// Template bodies live in this source file, so a further value reader needs its own instantiations
// here.
template class SSTableStreamerBuilder<SSTableRangeValueReader>;
template class SSTableStreamerBuilder<SSTableNoValueReader>;
template class SSTableDictionary<SSTableRangeValueReader>;
template class SSTableDictionary<SSTableNoValueReader>;

}  // namespace skarnel::sstable
