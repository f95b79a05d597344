/*
 * Turns a term's stored bytes into cursors over its documents, frequencies and positions. A reader
 * checks the term's byte range, and opening the block cursor checks the skip entries against the
 * packed data before a cursor exists. From then on the skip reader alone tracks where a block's
 * bytes and positions begin, and the block cursor decodes at that offset. The document cursor adds
 * an index into the decoded block and moves to another block when the index or a seek target
 * leaves it. Decoding failures after opening do not surface as return values: they are stored in
 * the block cursor, which then reads as finished.
 */
#include "skarnel/postings/reader.h"

#include <algorithm>

#include <fmt/format.h>

#include "skarnel/common/vint.h"

namespace skarnel::postings {
namespace {

// Assembles the value byte by byte, so neither alignment nor host byte order matters. The caller
// must guarantee four bytes from `at`.
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// Widths and tf_sum stay zero here, since a tail is VInt coded. A count of 0 stands for a cursor
// that has run out.
BlockInfo tail_block(uint32_t n) {
  BlockInfo i;
  i.packed = false;
  i.num_docs = n;
  return i;
}

}  // namespace

// The entry starts with a 4-byte last doc and a byte of width and flag. Frequencies add three
// bytes, and positions add a 4-byte frequency sum on top.
size_t SkipReader::entry_len(IndexRecordOption kind) {
  switch (kind) {
    case IndexRecordOption::Basic:
      return 5;
    case IndexRecordOption::WithFreqs:
      return 8;
    case IndexRecordOption::WithFreqsAndPositions:
      return 12;
  }
  return 5;
}

// A term of 300 docs starts on a packed block with remaining_ at 300 and ends in a tail of 44. A
// term of exactly 128 has one packed block and then a tail of 0.
SkipReader::SkipReader(SlabRef data, uint32_t doc_freq, IndexRecordOption kind)
    : data_(std::move(data)),
      kind_(kind),
      last_doc_in_block_(doc_freq >= COMPRESSION_BLOCK_SIZE ? 0 : TERMINATED),
      remaining_(doc_freq),
      info_(tail_block(doc_freq)) {
  if (doc_freq >= COMPRESSION_BLOCK_SIZE) read_block_info();
}

// Consumes one entry from the front of data_, so it may run only once per packed block.
void SkipReader::read_block_info() {
  const size_t len = entry_len(kind_);
  if (data_.len() < len) {  // checked when the term was opened; never reached on checked data
    last_doc_in_block_ = TERMINATED;
    info_ = tail_block(0);
    remaining_ = 0;
    return;
  }
  const auto e = data_.as_span();
  last_doc_in_block_ = le32(e, 0);
  BlockInfo i;
  i.packed = true;
  // The low five bits are the width and bit 6 is the flag: 0x45 gives width 5, strictly
  // increasing.
  i.doc_num_bits = e[4] & 0x1F;
  i.strictly_increasing = (e[4] & 0x40) != 0;
  if (kind_ == IndexRecordOption::WithFreqs) {
    i.tf_num_bits = e[5];
    i.block_wand_fieldnorm_id = e[6];
    // The byte value 255 is widened to the largest frequency, so the block's score bound is
    // computed for that and not for 255.
    i.block_wand_term_freq = e[7] == 255 ? UINT32_MAX : e[7];
  } else if (kind_ == IndexRecordOption::WithFreqsAndPositions) {
    i.tf_num_bits = e[5];
    i.tf_sum = le32(e, 6);
    i.block_wand_fieldnorm_id = e[10];
    i.block_wand_term_freq = e[11] == 255 ? UINT32_MAX : e[11];
  }
  info_ = i;
  data_.advance(len);
}

void SkipReader::advance() {
  if (info_.packed) {
    remaining_ -= COMPRESSION_BLOCK_SIZE;
    // 128 values of w bits fill 16 * w bytes, so doc width 5 and tf width 3 move the offset by 128
    // bytes. This needs the old info_, hence it comes before the next entry is read.
    byte_offset_ += 16u * (info_.doc_num_bits + info_.tf_num_bits);
    position_offset_ += info_.tf_sum;
  } else {
    remaining_ = 0;
    // Past the tail there are no bytes left to point at. load_block must not use this offset, and
    // does not, because the block that follows has no docs.
    byte_offset_ = UINT64_MAX;
  }
  last_doc_in_previous_block_ = last_doc_in_block_;
  if (remaining_ >= COMPRESSION_BLOCK_SIZE) {
    read_block_info();
  } else {
    last_doc_in_block_ = TERMINATED;
    info_ = tail_block(remaining_);
  }
}

bool SkipReader::seek(uint32_t target) {
  if (last_doc_in_block_ >= target) return false;
  while (last_doc_in_block_ < target) advance();
  return true;
}

IoResult<BlockSegmentPostings> BlockSegmentPostings::open(uint32_t doc_freq, SlabRef bytes,
                                                          IndexRecordOption field_option,
                                                          IndexRecordOption requested) {
  const uint32_t blocks = doc_freq / COMPRESSION_BLOCK_SIZE;
  SlabRef skip;
  SlabRef data = bytes;
  // Only terms with at least one full block carry a skip length; a shorter term is tail bytes from
  // the start.
  if (blocks > 0) {
    ByteCursor cur = bytes.as_span();
    auto len = read_vint_from_byte_slice(cur);
    if (!len) return std::unexpected(len.error());
    if (*len > cur.size()) {
      return std::unexpected(
          IoError::invalid_data(fmt::format("skip data of {} bytes in {} bytes", *len, cur.size())));
    }
    // The cursor has moved past the VInt, so the difference is the VInt's own size. With a 1-byte
    // VInt holding 24, the skip data is bytes 1..25 and the blocks start at 25.
    const uint64_t start = bytes.len() - cur.size();
    skip = bytes.slice(start, start + *len);
    data = bytes.slice_from(start + *len);
  }
  IndexRecordOption kind = field_option;
  // Entries with frequencies take at least 8 bytes, those without take 5: three blocks in 15 bytes
  // fall below 24 and are read as Basic. Without full blocks this test says nothing, and
  // load_block has to notice absent frequencies itself.
  if (skip.len() < uint64_t{8} * blocks) kind = IndexRecordOption::Basic;  // written without frequencies
  const size_t entry = SkipReader::entry_len(kind);
  if (skip.len() < uint64_t{entry} * blocks) {
    return std::unexpected(
        IoError::invalid_data(fmt::format("skip data of {} bytes for {} blocks", skip.len(), blocks)));
  }
  uint64_t packed = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    const auto e = skip.as_span().subspan(size_t{b} * entry, entry);
    const uint32_t tf_bits = kind == IndexRecordOption::Basic ? 0 : e[5];
    if (tf_bits > 32)
      return std::unexpected(IoError::invalid_data(fmt::format("block {}: tf width {}", b, tf_bits)));
    // The sum is also the tail's byte offset, so checking it against the data once keeps each
    // later block offset in range.
    packed += 16u * ((e[4] & 0x1F) + tf_bits);
  }
  if (packed > data.len()) {
    return std::unexpected(
        IoError::invalid_data(fmt::format("packed blocks of {} bytes in {} bytes", packed, data.len())));
  }
  const IndexRecordOption record = kind == IndexRecordOption::Basic ? IndexRecordOption::Basic : field_option;
  FreqMode mode = FreqMode::Read;
  if (record == IndexRecordOption::Basic)
    mode = FreqMode::None;
  else if (requested == IndexRecordOption::Basic)
    mode = FreqMode::Skip;
  BlockSegmentPostings p(doc_freq, std::move(data), SkipReader(std::move(skip), doc_freq, kind), mode);
  // Decodes the first block at once so the cursor stands on its first doc. A failure here is kept
  // in the cursor and not returned by open.
  p.load_block();
  return p;
}

BlockSegmentPostings BlockSegmentPostings::empty() {
  BlockSegmentPostings p(0, SlabRef(), SkipReader(SlabRef(), 0, IndexRecordOption::Basic), FreqMode::None);
  p.load_block();
  return p;
}

void BlockSegmentPostings::fail(IoError e) {
  if (!error_) error_ = std::move(e);
  docs_.clear(TERMINATED);
  // Counts as loaded so that load_block does not decode the damaged block again and overwrite the
  // cleared docs.
  loaded_ = true;
}

void BlockSegmentPostings::load_block() {
  if (loaded_) return;
  const BlockInfo& info = skip_.block_info();
  const uint32_t prev = skip_.last_doc_in_previous_block();
  if (!info.packed) {
    const uint32_t k = info.num_docs;
    std::span<const uint8_t> bytes;
    // The offset is UINT64_MAX once the tail has been passed, so it may be used only when there
    // are docs to read.
    if (k > 0) bytes = data_.as_span().subspan(skip_.byte_offset());
    auto n = docs_.uncompress_vint_sorted(bytes, prev, k, TERMINATED);
    if (!n) return fail(n.error());
    bytes = bytes.subspan(*n);
    // A short term written without frequencies ends right after its docs; its frequencies are then
    // left undecoded instead of failing.
    if (mode_ == FreqMode::Read && !bytes.empty()) {
      auto f = freqs_.uncompress_vint_unsorted(bytes, k, TERMINATED);
      if (!f) return fail(f.error());
    }
  } else {
    auto bytes = data_.as_span().subspan(skip_.byte_offset());
    auto n = docs_.uncompress_block_sorted(bytes, prev, info.doc_num_bits, info.strictly_increasing);
    if (!n) return fail(n.error());
    if (mode_ == FreqMode::Read) {
      auto f = freqs_.uncompress_block_unsorted(bytes.subspan(*n), info.tf_num_bits);
      if (!f) return fail(f.error());
      // Strict packed blocks store each frequency less one, so a stored 0 comes back as 1. Tail
      // frequencies are stored as they are.
      if (info.strictly_increasing) {
        for (auto& v : freqs_.output_array_mut()) v += 1;
      }
    }
  }
  if (!docs_within_bounds()) {
    return fail(IoError::invalid_data(
        fmt::format("postings block after doc {} does not run strictly upwards to its last doc {}", prev,
                    info.packed ? skip_.last_doc_in_block() : docs_.output(docs_.output_len() - 1))));
  }
  loaded_ = true;
}

bool BlockSegmentPostings::docs_within_bounds() const {
  const size_t n = docs_.output_len();
  if (n == 0) return true;
  const auto& d = docs_.output_array();
  // Every block after the first starts above the previous block's last doc (at least 127).
  const uint32_t prev = skip_.last_doc_in_previous_block();
  // A previous last doc of 0 marks the first block, where doc 0 is valid.
  bool bad = prev != 0 && d[0] <= prev;
  for (size_t i = 1; i < n; ++i) bad |= d[i] <= d[i - 1];
  // With the docs ascending, the last is the largest, so one comparison covers the block.
  bad |= d[n - 1] >= TERMINATED;
  if (skip_.block_info().packed) bad |= d[n - 1] != skip_.last_doc_in_block();
  return !bad;
}

void BlockSegmentPostings::advance() {
  if (error_) return;
  skip_.advance();
  // The cached maximum belongs to the block being left; keeping it would give the next block a
  // wrong bound.
  block_max_score_.reset();
  loaded_ = false;
  load_block();
}

size_t BlockSegmentPostings::seek(uint32_t target) {
  if (!error_ && skip_.seek(target)) {
    block_max_score_.reset();
    loaded_ = false;
  }
  // Needed even if the skip reader did not move, because mark_not_loaded may have left the current
  // block undecoded.
  load_block();
  return docs_.search_in_block(target);
}

// Gives an upper bound for a packed block from its skip entry alone, without decoding. A decoded
// tail is scored doc by doc.
float BlockSegmentPostings::block_max_score(const fieldnorm::FieldNormReader& fieldnorms,
                                            const query::Bm25Weight& bm25) {
  if (block_max_score_) return *block_max_score_;
  const BlockInfo& info = skip_.block_info();
  // Without frequencies every doc counts once; the shortest field length bounds the rest.
  const uint8_t shortest = fieldnorms.constant_id().value_or(0);
  if (info.packed) {
    if (info.block_wand_term_freq > 0) {
      block_max_score_ = bm25.score(info.block_wand_fieldnorm_id, info.block_wand_term_freq);
    } else if (mode_ == FreqMode::Read) {
      // No maximum was recorded (a field without norms): the frequency width bounds every tf,
      // stored minus one in the strict form.
      const uint32_t max_tf = info.tf_num_bits >= 32 ? UINT32_MAX : uint32_t{1} << info.tf_num_bits;
      block_max_score_ = bm25.score(shortest, max_tf);
    } else {
      block_max_score_ = bm25.score(shortest, 1);
    }
    return *block_max_score_;
  }
  // Not cached, so a later call can return the tighter value once the tail is decoded.
  if (!loaded_) return bm25.max_score();
  const bool with_freqs = mode_ == FreqMode::Read && freqs_.output_len() > 0;
  const size_t n = with_freqs ? std::min(docs_.output_len(), freqs_.output_len()) : docs_.output_len();
  float best = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t doc = docs_.output(i);
    // A doc beyond the norm table has no id to look up and is scored with id 0.
    const uint8_t id =
        doc < fieldnorms.doc_count() || fieldnorms.constant_id() ? fieldnorms.id_of_doc(doc) : 0;
    const float s = bm25.score(id, with_freqs ? freqs_.output(i) : 1);
    if (s > best) best = s;
  }
  block_max_score_ = best;
  return best;
}

uint32_t SegmentPostings::advance() {
  // In a tail the index runs on through the padding, which reads as TERMINATED, before the block
  // cursor is moved.
  if (cur_ == COMPRESSION_BLOCK_SIZE - 1) {
    cur_ = 0;
    block_.advance();
  } else {
    ++cur_;
  }
  return doc();
}

uint32_t SegmentPostings::seek(uint32_t target) {
  if (doc() >= target) return doc();
  // Tries the neighbouring doc before a block search, which suits short steps. The clamp keeps the
  // index at 127 or below; from 127 it tests the current doc again, which is already below the
  // target, and falls through.
  const size_t next = std::min<size_t>(cur_, COMPRESSION_BLOCK_SIZE - 2) + 1;
  if (block_.doc_decoder().output(next) >= target) {
    cur_ = next;
    return doc();
  }
  // A loaded block is strictly increasing and ends at or after the target (checked when
  // decoded), so this never moves back and never runs past the block.
  cur_ = block_.seek(target);
  return doc();
}

query::SeekProbe SegmentPostings::seek_probe(uint32_t target) {
  // Without this, a finished cursor would report TERMINATED as a found document.
  if (target >= TERMINATED) return query::SeekProbe::not_found(TERMINATED);
  const uint32_t d = seek(target);
  return d == target ? query::SeekProbe::make_found() : query::SeekProbe::not_found(d);
}

IoResult<void> SegmentPostings::append_positions(uint32_t offset, std::vector<uint32_t>& out) {
  if (!positions_) return {};
  const uint32_t tf = term_freq();
  uint64_t start = block_.skip_reader().position_offset();
  if (block_.reads_freqs()) {
    // Earlier blocks are summed up in the skip reader, earlier docs of this block here: offset 500
    // and frequencies 2, 1 before the current doc give start 503.
    for (size_t i = 0; i < cur_; ++i) start += block_.freq(i);
  }
  // Checked before the resize, so a damaged frequency cannot cause a huge allocation.
  if (start + tf > positions_->max_positions()) {
    return std::unexpected(IoError::invalid_data(fmt::format(
        "positions {}..{} past the term's {} positions", start, start + tf, positions_->max_positions())));
  }
  const size_t old = out.size();
  out.resize(old + tf);
  auto r = positions_->read(start, std::span<uint32_t>(out.data() + old, tf));
  if (!r) {
    out.resize(old);
    return r;
  }
  uint32_t acc = offset;
  // Positions are stored as gaps, the first one counted from zero: offset 10 with 3, 2, 4 yields
  // 13, 15, 19.
  for (size_t i = old; i < out.size(); ++i) out[i] = acc += out[i];
  return {};
}

IoResult<InvertedIndexReader> InvertedIndexReader::create(termdict::TermDictionary dict,
                                                          const FileSlice& postings_section,
                                                          FileSlice positions_section,
                                                          IndexRecordOption option) {
  if (postings_section.len() < 8)
    return std::unexpected(IoError::unexpected_eof("failed to fill whole buffer"));
  auto header = postings_section.read_bytes_slice(0, 8);
  if (!header) return std::unexpected(header.error());
  uint64_t total = 0;
  for (int i = 0; i < 8; ++i) total |= uint64_t{(*header)[i]} << (8 * i);
  // The header is cut off here, so the postings ranges of terms count from the byte after it.
  return InvertedIndexReader(std::move(dict), postings_section.slice_from(8), std::move(positions_section),
                             option, total);
}

InvertedIndexReader InvertedIndexReader::empty(IndexRecordOption option) {
  return InvertedIndexReader(termdict::TermDictionary::empty(), FileSlice::empty(), FileSlice::empty(),
                             option, 0);
}

IoResult<SlabRef> InvertedIndexReader::term_bytes(const FileSlice& section, const termdict::ByteRange64& r,
                                                  const char* what) const {
  if (r.start > r.end || r.end > section.len()) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("{} range {}..{} outside its section of {} bytes", what, r.start, r.end, section.len())));
  }
  return section.read_bytes_slice(r.start, r.end);
}

IoResult<BlockSegmentPostings> InvertedIndexReader::read_block_postings_from_terminfo(
    const TermInfo& info, IndexRecordOption requested) const {
  // Lowers the request to what the field recorded; this depends on the options being ordered from
  // least to most detail.
  requested = std::min(requested, option_);
  auto bytes = term_bytes(postings_, info.postings_range, "postings");
  if (!bytes) return std::unexpected(bytes.error());
  return BlockSegmentPostings::open(info.doc_freq, std::move(*bytes), option_, requested);
}

IoResult<SegmentPostings> InvertedIndexReader::read_postings_from_terminfo(
    const TermInfo& info, IndexRecordOption requested) const {
  requested = std::min(requested, option_);
  auto block = read_block_postings_from_terminfo(info, requested);
  if (!block) return std::unexpected(block.error());
  std::optional<positions::PositionReader> positions;
  // The request is already lowered, so position data is opened only for fields that have it.
  // Otherwise append_positions adds nothing.
  if (requested == IndexRecordOption::WithFreqsAndPositions) {
    auto bytes = term_bytes(positions_, info.positions_range, "positions");
    if (!bytes) return std::unexpected(bytes.error());
    auto reader = positions::PositionReader::open(std::move(*bytes));
    if (!reader) return std::unexpected(reader.error());
    positions = std::move(*reader);
  }
  return SegmentPostings(std::move(*block), std::move(positions));
}

}  // namespace skarnel::postings
