/*
 * Packs several sections, each keyed by a field and an index, into one file and finds them again.
 * The writer puts the sections back to back, then a table of their starts, then the table's length
 * in 4 little-endian bytes. No section length is stored: a section ends where the next one starts,
 * and the last ends at the table. The reader therefore works from the end of the file backwards
 * and checks the table before it slices anything.
 */
#include "skarnel/directory/composite_file.h"

#include <fmt/format.h>

#include "skarnel/common/panic.h"
#include "skarnel/common/vint.h"

namespace skarnel::directory {

namespace {
constexpr std::string_view kFillWhole = "failed to fill whole buffer";
}

// Kept on the heap so that a `Write&` handed out for a section stays valid when the
// `CompositeWrite` is moved. `sink` must be declared before `counter`, which is built from
// `*sink`.
struct CompositeWrite::Out {
  std::unique_ptr<FileSink> sink;
  CountingWriter counter;
  explicit Out(std::unique_ptr<FileSink> s) : sink(std::move(s)), counter(*sink) {}
};

CompositeWrite::CompositeWrite(std::unique_ptr<Out> out) : out_(std::move(out)) {}
CompositeWrite::CompositeWrite(CompositeWrite&&) noexcept = default;
CompositeWrite& CompositeWrite::operator=(CompositeWrite&&) noexcept = default;
// Defined here, like the moves, because `Out` is complete only in this file and `unique_ptr` needs
// the complete type to delete it.
CompositeWrite::~CompositeWrite() = default;

CompositeWrite CompositeWrite::wrap(std::unique_ptr<FileSink> sink) {
  return CompositeWrite(std::make_unique<Out>(std::move(sink)));
}

// Starts a section at the current position and returns the counter that all sections share.
// Whatever is written belongs to the section opened last, so finish one before opening the next. A
// repeated address panics, as the table could not tell the two apart.
Write& CompositeWrite::for_field_with_idx(uint32_t field, uint64_t idx) {
  const FileAddr addr{field, idx};
  for (const auto& [a, _] : offsets_) {
    if (a == addr) panic("assertion failed: !self.offsets.iter().any(|el| el.0 == file_addr)");
  }
  offsets_.emplace_back(addr, out_->counter.written_bytes());
  return out_->counter;
}

IoResult<void> CompositeWrite::write_field(uint32_t field, std::span<const uint8_t> bytes) {
  return for_field(field).write_all(bytes);
}

uint64_t CompositeWrite::written_bytes() const { return out_->counter.written_bytes(); }

// Sections (0, 0) of 10 bytes and (1, 0) of 5 put the table at 15. It holds the count 2 and the
// start deltas 0 and 10, each followed by a 4-byte field and an index: 1 + 6 + 6 = 13 bytes. With
// the 4-byte length the file has 32 bytes.
IoResult<void> CompositeWrite::close() && {
  const uint64_t table_start = out_->counter.written_bytes();
  std::vector<uint8_t> toc;
  VInt::write_u64_to_vec(offsets_.size(), toc);
  uint64_t prev = 0;
  for (const auto& [addr, start] : offsets_) {
    // Cannot wrap: sections are recorded in writing order, so starts never decrease.
    VInt::write_u64_to_vec(start - prev, toc);
    for (int i = 0; i < 4; ++i) toc.push_back(static_cast<uint8_t>(addr.field >> (8 * i)));
    VInt::write_u64_to_vec(addr.idx, toc);
    prev = start;
  }
  if (auto r = out_->counter.write_all(toc); !r) return r;
  // Taken before the length itself is written, so it covers the table alone, as `open` expects.
  const auto len = static_cast<uint32_t>(out_->counter.written_bytes() - table_start);
  const uint8_t len_bytes[4] = {uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)};
  if (auto r = out_->counter.write_all(len_bytes); !r) return r;
  if (auto r = out_->sink->flush(); !r) return r;
  return out_->sink->terminate();
}

IoResult<CompositeFile> CompositeFile::open(const FileSlice& body) {
  const uint64_t len = body.len();
  if (len < 4) return std::unexpected(IoError::unexpected_eof(std::string(kFillWhole)));
  auto footer = body.read_bytes_slice(len - 4, len);
  if (!footer) return std::unexpected(footer.error());
  uint32_t toc_len = 0;
  for (int i = 0; i < 4; ++i) toc_len |= uint32_t{(*footer)[i]} << (8 * i);
  // Keeps the subtraction for `table_start` from wrapping. In the 32-byte example, 32 - 4 - 13
  // gives 15.
  if (toc_len > len - 4) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("composite file table of {} bytes does not fit a body of {} bytes", toc_len, len)));
  }
  const uint64_t table_start = len - 4 - toc_len;
  auto toc = body.read_bytes_slice(table_start, len - 4);
  if (!toc) return std::unexpected(toc.error());
  ByteCursor cur = toc->as_span();
  auto count = read_vint_from_byte_slice(cur);
  if (!count) return std::unexpected(count.error());
  // Every entry takes at least 6 bytes, so a count beyond that is damaged before any allocation.
  if (*count > toc_len / 6 + 1) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("composite file lists {} sections in a table of {} bytes", *count, toc_len)));
  }
  std::vector<std::pair<FileAddr, uint64_t>> entries;
  entries.reserve(*count);
  uint64_t offset = 0;
  for (uint64_t i = 0; i < *count; ++i) {
    auto delta = read_vint_from_byte_slice(cur);
    if (!delta) return std::unexpected(delta.error());
    // `offset` never exceeds `table_start`, so the subtraction cannot wrap. A delta that lands
    // exactly on the table is accepted: it is an empty last section.
    if (*delta > table_start - offset) {
      return std::unexpected(IoError::invalid_data(
          fmt::format("composite file section {} starts past the table at {}", i, table_start)));
    }
    offset += *delta;
    if (cur.size() < 4) return std::unexpected(IoError::unexpected_eof(std::string(kFillWhole)));
    const uint32_t field =
        uint32_t{cur[0]} | uint32_t{cur[1]} << 8 | uint32_t{cur[2]} << 16 | uint32_t{cur[3]} << 24;
    cur = cur.subspan(4);
    auto idx = read_vint_from_byte_slice(cur);
    if (!idx) return std::unexpected(idx.error());
    entries.emplace_back(FileAddr{field, *idx}, offset);
  }
  std::unordered_map<FileAddr, std::pair<uint64_t, uint64_t>, AddrHash> ranges;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Starts only grow and stop at the table, so each range is in order and inside the data. The
    // example gives [0, 10) and [10, 15).
    const uint64_t end = i + 1 < entries.size() ? entries[i + 1].second : table_start;
    ranges[entries[i].first] = {entries[i].second, end};
  }
  // The slice leaves out the table and starts at 0, so the stored ranges apply to it unchanged.
  return CompositeFile(body.slice(0, table_start), std::move(ranges));
}

std::expected<std::shared_ptr<const CompositeFile>, EngineError> CompositeFile::open_component(
    FileSlice body) {
  auto f = open(body);
  if (!f) return std::unexpected(EngineError::from_io(std::move(f.error())));
  return std::make_shared<const CompositeFile>(std::move(*f));
}

CompositeFile CompositeFile::empty() { return CompositeFile(FileSlice::empty(), {}); }

std::optional<FileSlice> CompositeFile::open_read_with_idx(uint32_t field, uint64_t idx) const {
  auto it = ranges_.find(FileAddr{field, idx});
  if (it == ranges_.end()) return std::nullopt;
  return data_.slice(it->second.first, it->second.second);
}

std::expected<std::optional<SlabRef>, EngineError> CompositeFile::read_field_bytes(const CompositeFile& file,
                                                                                   uint32_t field) {
  auto slice = file.open_read(field);
  // An absent field is an empty optional, not an error; a section of zero bytes still comes back
  // as a present value.
  if (!slice) return std::optional<SlabRef>();
  auto bytes = slice->read_bytes();
  if (!bytes) return std::unexpected(EngineError::from_io(std::move(bytes.error())));
  return std::optional<SlabRef>(std::move(*bytes));
}

}  // namespace skarnel::directory
