/*
 * Turns the terms of a field, one after another, into postings bytes, positions bytes and term
 * dictionary entries. A term runs from new_term through the doc writes to close_term: full blocks
 * are packed into buffer_ with one entry each in skip_, and close_term emits the skip data ahead
 * of the blocks and passes the finished TermInfo on. Byte ranges are read from the writers'
 * running counts, so one term must be closed before the next opens. InvertedIndexSerializer owns
 * the three composite files, hands out a serializer per field and closes the files last.
 */
#include "skarnel/postings/serializer.h"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "skarnel/common/panic.h"
#include "skarnel/common/vint.h"

namespace skarnel::postings {
namespace {

// Writes the n low bytes of v, lowest first, whatever the host's byte order: v = 0x0102 with n = 4
// gives 02 01 00 00. Higher bytes are dropped.
void put_le(std::vector<uint8_t>& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::optional<IndexRecordOption> field_record_option(const schema::FieldEntry& entry) {
  using schema::FieldTypeKind;
  const auto& t = entry.field_type();
  switch (t.kind()) {
    case FieldTypeKind::Str:
      if (t.text_options()->indexing) return t.text_options()->indexing->record;
      return std::nullopt;
    case FieldTypeKind::JsonObject:
      if (t.json_object_options()->indexing) return t.json_object_options()->indexing->record;
      return std::nullopt;
    case FieldTypeKind::Facet:
      return IndexRecordOption::Basic;
    default:
      if (entry.is_indexed()) return IndexRecordOption::Basic;
      return std::nullopt;
  }
}

FieldSerializer::FieldSerializer(Write& postings, Write* positions, IndexRecordOption option,
                                 uint64_t total_num_tokens,
                                 std::optional<fieldnorm::FieldNormReader> fieldnorms,
                                 termdict::TermDictionaryBuilder dict)
    : FieldSerializer(postings, positions, option, total_num_tokens, std::move(fieldnorms), std::move(dict),
                      nullptr) {}

FieldSerializer::FieldSerializer(Write& postings, Write* positions, IndexRecordOption option,
                                 uint64_t total_num_tokens,
                                 std::optional<fieldnorm::FieldNormReader> fieldnorms,
                                 std::vector<TermInfo>& infos)
    : FieldSerializer(postings, positions, option, total_num_tokens, std::move(fieldnorms), std::nullopt,
                      &infos) {}

// Both public constructors end here, and exactly one of `dict` and `part_infos` is set. close_term
// relies on that when it chooses where a TermInfo goes.
FieldSerializer::FieldSerializer(Write& postings, Write* positions, IndexRecordOption option,
                                 uint64_t total_num_tokens,
                                 std::optional<fieldnorm::FieldNormReader> fieldnorms,
                                 std::optional<termdict::TermDictionaryBuilder> dict,
                                 std::vector<TermInfo>* part_infos)
    : postings_(postings),
      dict_(std::move(dict)),
      part_infos_(part_infos),
      option_(option),
      fieldnorms_(std::move(fieldnorms)) {
  // new_field passes a positions writer for every field, so the option test is what leaves
  // positions_ empty for a field without positions. The other methods then ask positions_ alone.
  if (positions && option == IndexRecordOption::WithFreqsAndPositions) positions_.emplace(*positions);
  if (fieldnorms_) {
    const uint32_t n = fieldnorms_->doc_count();
    // Tokens per doc, so 1000 tokens over 250 docs give 4.0. Without the zero test a field with no
    // docs would divide by zero.
    avg_fieldnorm_ = n == 0 ? 0.0f : static_cast<float>(total_num_tokens) / static_cast<float>(n);
  }
}

// Opens a term and resets the per-term state. The doc count is not taken from the argument:
// write_doc counts the docs as they come.
IoResult<void> FieldSerializer::new_term(std::span<const uint8_t> term,
                                         [[maybe_unused]] uint32_t term_doc_freq, bool record_term_freq) {
  if (term_open_) panic("Called new_term, while the previous term was not closed.");
  term_open_ = true;
  block_len_ = 0;
  last_doc_in_previous_block_ = 0;
  current_ = TermInfo{};
  // Both ends start at the current offset; close_term moves the end once the term's bytes are in
  // place.
  current_.postings_range = {postings_written(), postings_written()};
  const uint64_t pos = positions_ ? positions_->written_bytes() : 0;
  current_.positions_range = {pos, pos};
  // A dictionary that takes no keys gets only the TermInfo, in close_term; its keys arrive through
  // close_with.
  if (dict_ && dict_->takes_keys()) {
    if (auto r = dict_->insert_key(term); !r) return r;
  }
  // A Basic field stores no frequencies even if the caller asks for them. This flag decides the
  // layout of the term's blocks, skip entries and remainder, so it must not change while the term
  // is open.
  term_has_freqs_ = record_term_freq && option_ != IndexRecordOption::Basic;
  // The block maximum needs a field norm for each doc, so without norms the skip entries carry
  // zeros instead.
  block_max_ = term_has_freqs_ && fieldnorms_ && fieldnorms_->doc_count() > 0;
  return {};
}

void FieldSerializer::positions_do_not_match(uint32_t term_freq, size_t deltas) {
  panic(fmt::format("assertion `left == right` failed\n  left: {}\n right: {}", term_freq, deltas));
}

// Packs exactly COMPRESSION_BLOCK_SIZE docs; a shorter remainder is left to close_term. The bytes
// wait in buffer_ because the skip data precedes them in the file and its length is known only
// when the term ends.
void FieldSerializer::write_block() {
  auto [doc_bits, doc_bytes] = encoder_.compress_block_sorted(docs_, last_doc_in_previous_block_);
  // Must follow the compression, which takes its gaps from the last doc of the block before (0 for
  // a term's first block).
  last_doc_in_previous_block_ = docs_[COMPRESSION_BLOCK_SIZE - 1];
  put_le(skip_, last_doc_in_previous_block_, 4);
  // A width of at most 31 stays clear of bit 0x40, so the two can share a byte: width 7 is written
  // as 0x47.
  if (doc_bits > 31) panic(fmt::format("bitwidth needs to be less than 32, but got {}", doc_bits));
  skip_.push_back(static_cast<uint8_t>(doc_bits | 0x40));
  buffer_.insert(buffer_.end(), doc_bytes.begin(), doc_bytes.end());
  if (term_has_freqs_) {
    std::array<uint32_t, COMPRESSION_BLOCK_SIZE> minus_one;
    // Each frequency must be at least 1, since a 0 would wrap to the largest uint32. Storing one
    // less makes a block of all ones a block of zeros. The remainder in close_term is stored
    // without this shift.
    for (size_t i = 0; i < COMPRESSION_BLOCK_SIZE; ++i) minus_one[i] = freqs_[i] - 1;
    auto [tf_bits, tf_bytes] = encoder_.compress_block_unsorted(minus_one);
    buffer_.insert(buffer_.end(), tf_bytes.begin(), tf_bytes.end());
    skip_.push_back(tf_bits);
    if (option_ == IndexRecordOption::WithFreqsAndPositions) {
      // With one position per occurrence, this is the number of positions the block covers.
      const uint32_t sum = std::accumulate(freqs_.begin(), freqs_.end(), uint32_t{0});
      put_le(skip_, sum, 4);
    }
    uint8_t best_id = 0;
    uint32_t best_tf = 0;
    if (block_max_) {
      if (!bm25_) bm25_ = query::Bm25Weight::create(std::nullopt, 1.0f, avg_fieldnorm_);
      float best = -1.0f;
      const auto& cache = bm25_->cache();
      // Finds the doc with the highest BM25 frequency part. The term's weight is left out because
      // it scales all docs alike. A cache value of 1 with tf 3 gives 0.75 and beats a cache value
      // of 3 with tf 4, about 0.57, so the highest tf alone would not do.
      for (size_t i = 0; i < COMPRESSION_BLOCK_SIZE; ++i) {
        const uint8_t id = fieldnorms_->id_of_doc(docs_[i]);
        const float tf = static_cast<float>(freqs_[i]);
        const float v = tf / (tf + cache[id]);
        // On a tie the later doc wins; a strict comparison could change the bytes written.
        if (v >= best) {
          best = v;
          best_id = id;
          best_tf = freqs_[i];
        }
      }
    }
    // Written even without a block maximum, as 0 and 0, so that an entry's length depends only on
    // the frequencies and positions: 8 or 12 bytes here.
    skip_.push_back(best_id);
    // A tf of 300 is stored as 255, so 255 stands for 255 or more.
    skip_.push_back(static_cast<uint8_t>(std::min<uint32_t>(best_tf, 255)));
  }
  block_len_ = 0;
}

// Does nothing when no term is open, which lets close_postings call it unconditionally.
IoResult<void> FieldSerializer::close_term() {
  if (!term_open_) return {};
  auto& held = postings_.held();
  // A term of fewer docs than a block (most terms) has neither skip data nor full blocks: its
  // remainder goes to the held bytes directly.
  auto& rest = current_.doc_freq >= COMPRESSION_BLOCK_SIZE ? buffer_ : held;
  if (block_len_ > 0) {
    // The remainder's gaps go on from the last full block, or from 0 if there was none. A term of
    // 300 docs has two blocks of 128 and 44 docs here.
    auto docs = encoder_.compress_vint_sorted(std::span<const uint32_t>(docs_.data(), block_len_),
                                              last_doc_in_previous_block_);
    rest.insert(rest.end(), docs.begin(), docs.end());
    if (term_has_freqs_) {
      auto tfs = encoder_.compress_vint_unsorted(std::span<const uint32_t>(freqs_.data(), block_len_));
      rest.insert(rest.end(), tfs.begin(), tfs.end());
    }
    block_len_ = 0;
  }
  if (current_.doc_freq >= COMPRESSION_BLOCK_SIZE) {
    // The length goes first so that the blocks can be found behind the skip data. For 300 docs
    // with frequencies and positions it is 24, two entries of 12 bytes.
    VInt::write_u64_to_vec(skip_.size(), held);
    held.insert(held.end(), skip_.begin(), skip_.end());
    held.insert(held.end(), buffer_.begin(), buffer_.end());
  }
  // new_term does not clear these two, so leftovers would end up in the next term.
  skip_.clear();
  buffer_.clear();
  block_max_ = false;
  // Read after the last byte has been added, so the range takes in the length, skip data, blocks
  // and remainder.
  current_.postings_range.end = postings_written();
  if (auto r = postings_.close_record(); !r) return r;
  if (positions_) {
    if (auto r = positions_->close_term(); !r) return r;
    // Read only after the positions have closed their term, so that the range includes what that
    // close writes.
    current_.positions_range.end = positions_->written_bytes();
  }
  if (dict_) {
    dict_->insert_value(current_);
  } else {
    part_infos_->push_back(current_);
  }
  term_open_ = false;
  return {};
}

// The common end of a field and of a part: closes a term still open, then sends on what the
// writers hold. The closers finish the dictionary only after this.
IoResult<void> FieldSerializer::close_postings() {
  if (auto r = close_term(); !r) return r;
  if (auto r = postings_.pass_on(); !r) return r;
  if (positions_) return positions_->flush();
  return {};
}

// Needs a dictionary, so a part ends with close_part instead.
IoResult<void> FieldSerializer::close() && {
  if (auto r = close_postings(); !r) return r;
  return std::move(*dict_).finish();
}

IoResult<void> FieldSerializer::close_with(const termdict::KeyFst& keys) && {
  if (auto r = close_postings(); !r) return r;
  return std::move(*dict_).finish_with(keys);
}

IoResult<void> FieldSerializer::close_part() && { return close_postings(); }

IoResult<void> FieldSerializer::append_part(std::span<const uint8_t> postings,
                                            std::span<const uint8_t> positions,
                                            std::span<const TermInfo> infos) {
  if (term_open_) panic("Called append_part, while a term was open.");
  // Both bases are taken before the runs are appended, since appending moves the counters. With a
  // base of 1000, a part's range 0 to 40 becomes 1000 to 1040.
  const uint64_t postings_base = postings_written();
  const uint64_t positions_base = positions_ ? positions_->written_bytes() : 0;
  if (auto r = postings_.append_run(postings); !r) return r;
  if (positions_) {
    if (auto r = positions_->append_run(positions); !r) return r;
  }
  for (TermInfo info : infos) {
    info.postings_range.start += postings_base;
    info.postings_range.end += postings_base;
    info.positions_range.start += positions_base;
    info.positions_range.end += positions_base;
    // Only the value is inserted, as a part's infos carry no keys.
    dict_->insert_value(info);
  }
  return {};
}

InvertedIndexSerializer::InvertedIndexSerializer(directory::CompositeWrite terms,
                                                 directory::CompositeWrite postings,
                                                 directory::CompositeWrite positions, schema::Schema schema)
    : terms_(std::move(terms)),
      postings_(std::move(postings)),
      positions_(std::move(positions)),
      schema_(std::move(schema)) {}

std::expected<InvertedIndexSerializer, EngineError> InvertedIndexSerializer::open(
    const index::Segment& segment) {
  auto t = segment.open_write(index::SegmentComponent::terms());
  if (!t) return std::unexpected(EngineError::from_open_write(std::move(t.error())));
  auto p = segment.open_write(index::SegmentComponent::postings());
  if (!p) return std::unexpected(EngineError::from_open_write(std::move(p.error())));
  auto q = segment.open_write(index::SegmentComponent::positions());
  if (!q) return std::unexpected(EngineError::from_open_write(std::move(q.error())));
  return InvertedIndexSerializer(directory::CompositeWrite::wrap(std::move(*t)),
                                 directory::CompositeWrite::wrap(std::move(*p)),
                                 directory::CompositeWrite::wrap(std::move(*q)), segment.schema());
}

IoResult<FieldSerializer> InvertedIndexSerializer::new_field(
    uint32_t field, uint64_t total_num_tokens, std::optional<fieldnorm::FieldNormReader> fieldnorms,
    bool keys_apart) {
  // Checked before any section is started in the three files.
  if (field >= schema_.num_fields()) panic(fmt::format("field {} beyond the schema", field));
  Write& terms = terms_.for_field(field);
  Write& postings = postings_.for_field(field);
  Write& positions = positions_.for_field(field);
  const auto option = field_record_option(schema_.get_field_entry(schema::Field{field}));
  std::vector<uint8_t> header;
  put_le(header, total_num_tokens, 8);
  // The header has to go out before the FieldSerializer takes over the writer, because the terms
  // follow it.
  if (auto r = postings.write_all(header); !r) return std::unexpected(r.error());
  auto dict = keys_apart ? IoResult<termdict::TermDictionaryBuilder>(termdict::TermDictionaryBuilder::values_only(terms))
                        : termdict::TermDictionaryBuilder::create(terms);
  if (!dict) return std::unexpected(dict.error());
  // A field that is not indexed still gets its sections, treated as Basic.
  return FieldSerializer(postings, &positions, option.value_or(IndexRecordOption::Basic), total_num_tokens,
                         std::move(fieldnorms), std::move(*dict));
}

IoResult<void> InvertedIndexSerializer::close() && {
  if (auto r = std::move(terms_).close(); !r) return r;
  if (auto r = std::move(postings_).close(); !r) return r;
  return std::move(positions_).close();
}

}  // namespace skarnel::postings
