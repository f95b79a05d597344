/*
 * Turns unsigned integers into runs of 7-bit groups and back, and builds lists, length-prefixed
 * blocks and checkpoint tables out of those runs. Vector writers append, so forms can be written
 * one after another into a single buffer. Readers take the cursor by reference and shrink it from
 * the front, so the order of the calls is the order of the fields. A composite reader passes on an
 * inner error as it is, since the failing integer reader has already emptied the cursor; the
 * checks it makes itself must empty the cursor before returning.
 */
#include "skarnel/common/vint.h"

#include <fmt/format.h>

#include <cstring>

#include "skarnel/common/utf8.h"

namespace skarnel {
namespace {

IoError end_of_buffer(ByteCursor& cursor) {
  cursor = cursor.subspan(cursor.size());
  return IoError::invalid_data(std::string(kVIntEndOfBuffer));
}

// `utf8::is_valid`, but stored page texts run to megabytes of mostly ASCII: such runs are
// checked 32 bytes at a time.
bool valid_text(std::span<const uint8_t> s) {
  size_t i = 0;
  uint32_t cp;
  while (i < s.size()) {
    // `i` never exceeds the size, so the subtraction cannot wrap. Blocks are tried again after
    // each decoded scalar, so one accented letter does not push the rest of a text onto the byte
    // loop.
    while (s.size() - i >= 32) {
      uint64_t w[4];
      // Copied rather than cast, because `s.data() + i` need not be aligned for 64-bit loads.
      std::memcpy(w, s.data() + i, 32);
      // A high bit in any of the 32 bytes survives the OR, so one test covers the block. It does
      // not tell which byte it was; the byte loop below finds it.
      if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080u) break;
      i += 32;
    }
    while (i < s.size() && s[i] < 0x80) ++i;
    // The ASCII loop may have stopped at the end of the text, where there is nothing to decode.
    // The outer loop relies on `next_scalar` moving `i` past the scalar.
    if (i < s.size() && !utf8::next_scalar(s.data(), s.size(), i, cp)) return false;
  }
  return true;
}

}  // namespace

namespace vint_detail {

// Reached from `serialize_into` for values of 2^56 and up, whose nine or ten bytes do not fit its
// single 8-byte store. `buf` needs room for `kMaxVIntLen64` bytes.
size_t serialize_long(uint64_t value, uint8_t* buf) {
  size_t i = 0;
  while (true) {
    uint8_t group = value & 0x7F;
    value >>= 7;
    // Testing after the shift gives zero its one byte and stops without an empty last group: 300
    // leaves 0x2C, then 2, which goes out as 0x82.
    if (value == 0) {
      buf[i++] = group | kVIntStopBit;
      return i;
    }
    buf[i++] = group;
  }
}

// Takes over when fewer than eight bytes remain or the first eight hold no stop bit. The fast path
// has not moved the cursor by then, so decoding starts again at the first byte.
IoResult<uint64_t> read_slow(ByteCursor& cursor) {
  uint64_t result = 0;
  const size_t n = cursor.size();
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = cursor[i];
    // The tenth byte is shifted by 63, which leaves room for one bit. Without this check a larger
    // group would lose its upper bits in the shift and yield a wrong value.
    if (i == kMaxVIntLen64 - 1 && (b & 0x7F) > 0x01) {
      cursor = cursor.subspan(n);
      return std::unexpected(IoError::invalid_data("Invalid VInt: value does not fit 64 bits"));
    }
    result |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (b & kVIntStopBit) {
      cursor = cursor.subspan(i + 1);
      return result;
    }
    if (i + 1 == kMaxVIntLen64) {
      cursor = cursor.subspan(n);
      return std::unexpected(IoError::invalid_data("Invalid VInt: longer than 10 bytes for a 64-bit value"));
    }
  }
  return std::unexpected(end_of_buffer(cursor));
}

}  // namespace vint_detail

size_t VInt::encoded_len(uint64_t value) {
  size_t n = 1;
  while (value >>= 7) ++n;
  return n;
}

IoResult<void> VInt::write_u64(uint64_t value, Write& out) {
  std::array<uint8_t, kMaxVIntLen64> buf;
  // `serialize_into` may store eight bytes even for a one-byte encoding, so the buffer has full
  // size and only the first `n` bytes are passed on.
  size_t n = serialize_into(value, buf);
  return out.write_all(std::span<const uint8_t>(buf.data(), n));
}

void VIntU128::serialize_into_vec(u128 value, std::vector<uint8_t>& out) {
  while (true) {
    uint8_t group = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
    if (value == 0) {
      out.push_back(group | kVIntStopBit);
      return;
    }
    out.push_back(group);
  }
}

IoResult<u128> VIntU128::deserialize(ByteCursor& cursor) {
  u128 result = 0;
  for (size_t i = 0; i < cursor.size(); ++i) {
    uint8_t b = cursor[i];
    // The nineteenth byte is shifted by 7 * 18 = 126, so only two value bits fit.
    if (i == kMaxVIntLen128 - 1 && (b & 0x7F) > 0x03) {
      cursor = cursor.subspan(cursor.size());
      return std::unexpected(IoError::invalid_data("Invalid VInt: value does not fit 128 bits"));
    }
    result |= static_cast<u128>(b & 0x7F) << (7 * i);
    if (b & kVIntStopBit) {
      cursor = cursor.subspan(i + 1);
      return result;
    }
    if (i + 1 == kMaxVIntLen128) {
      cursor = cursor.subspan(cursor.size());
      return std::unexpected(IoError::invalid_data("Invalid VInt: longer than 19 bytes for a 128-bit value"));
    }
  }
  return std::unexpected(end_of_buffer(cursor));
}

IoResult<uint64_t> read_vint_from_cursor(std::span<const uint8_t> bytes, size_t& pos) {
  // `subspan` with an offset beyond the end is undefined, so a position past the end is treated as
  // the end and fails as empty input.
  if (pos > bytes.size()) pos = bytes.size();
  ByteCursor c = bytes.subspan(pos);
  auto v = read_vint_from_byte_slice(c);
  // The position comes from what is left: with 4 bytes and 2 remaining, `pos` is 2. A failed read
  // empties `c`, which puts `pos` at the end.
  pos = bytes.size() - c.size();
  return v;
}

IoResult<U32VInt> read_u32_vint_no_advance(std::span<const uint8_t> bytes) {
  uint32_t result = 0;
  const size_t limit = bytes.size() < kMaxVIntLen32 ? bytes.size() : kMaxVIntLen32;
  for (size_t i = 0; i < limit; ++i) {
    uint8_t b = bytes[i];
    result |= static_cast<uint32_t>(b & 0x7F) << (7 * i);  // a fifth byte keeps bits 28..31
    if (b & kVIntStopBit) return U32VInt{result, i + 1};
  }
  // Reached both when the input ends early and when five bytes pass without a stop bit; the two
  // share one message.
  return std::unexpected(IoError::invalid_data(std::string(kVInt32Corrupted)));
}

IoResult<uint32_t> read_u32_vint(ByteCursor& cursor) {
  auto v = read_u32_vint_no_advance(cursor);
  if (!v) {
    cursor = cursor.subspan(cursor.size());
    return std::unexpected(v.error());
  }
  cursor = cursor.subspan(v->len);
  return v->value;
}

IoResult<void> serialize_vint_list(std::span<const uint64_t> values, Write& out) {
  std::vector<uint8_t> buf;
  // Room for the longest encoding of the count and of each value, so three values reserve 40
  // bytes. This also covers the ten bytes by which `write_u64_to_vec` briefly grows the vector.
  buf.reserve(kMaxVIntLen64 * (values.size() + 1));
  VInt::write_u64_to_vec(values.size(), buf);
  for (uint64_t v : values) VInt::write_u64_to_vec(v, buf);
  return out.write_all(buf);
}

IoResult<std::vector<uint64_t>> deserialize_vint_list(ByteCursor& cursor) {
  auto count = read_vint_from_byte_slice(cursor);
  if (!count) return std::unexpected(count.error());
  std::vector<uint64_t> values;
  // Each value takes at least one byte: a damaged count cannot make us reserve more than the input.
  values.reserve(*count < cursor.size() ? *count : cursor.size());
  // Each successful read uses up at least one byte, so an inflated count ends in an error once the
  // input runs out, however large it is.
  for (uint64_t i = 0; i < *count; ++i) {
    auto v = read_vint_from_byte_slice(cursor);
    if (!v) return std::unexpected(v.error());
    values.push_back(*v);
  }
  return values;
}

void write_length_prefixed_bytes(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  VInt::write_u64_to_vec(bytes.size(), out);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void serialize_length_prefixed_bytes(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  write_length_prefixed_bytes(bytes, out);
}

void serialize_length_prefixed_str(std::string_view text, std::vector<uint8_t>& out) {
  write_length_prefixed_bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, out);
}

IoResult<std::string> read_length_prefixed_str(ByteCursor& cursor) {
  auto len = read_vint_from_byte_slice(cursor);
  if (!len) return std::unexpected(len.error());
  // `first` requires a length within the span, so this must come before the body is taken.
  if (*len > cursor.size()) {
    // The message quotes the remaining size, so it is built before the cursor is emptied.
    auto err = IoError::invalid_data(
        fmt::format("length-prefixed text announces {} bytes but only {} remain", *len, cursor.size()));
    cursor = cursor.subspan(cursor.size());
    return std::unexpected(std::move(err));
  }
  auto body = cursor.first(*len);
  if (!valid_text(body)) {
    cursor = cursor.subspan(cursor.size());
    return std::unexpected(IoError::invalid_data(std::string(kInvalidUtf8)));
  }
  cursor = cursor.subspan(*len);
  return std::string(reinterpret_cast<const char*>(body.data()), body.size());
}

IoResult<std::span<const uint8_t>> read_length_prefixed_bytes(ByteCursor& cursor) {
  auto len = read_vint_from_byte_slice(cursor);
  if (!len) return std::unexpected(len.error());
  if (*len > cursor.size()) {
    cursor = cursor.subspan(cursor.size());
    return std::unexpected(IoError::unexpected_eof("failed to fill whole buffer"));
  }
  auto body = cursor.first(*len);
  cursor = cursor.subspan(*len);
  return body;
}

// Only the first pair of starts is stored; after it come lengths. Ranges {10, 20}/{1000, 1500} and
// {20, 21}/{1500, 1500} become 2, 10, 1000, 10, 500, 1, 0. A gap between checkpoints would be
// lost, and a reversed range would wrap to a huge length.
void serialize_checkpoints(std::span<const Checkpoint> checkpoints, std::vector<uint8_t>& out) {
  VInt::write_u64_to_vec(checkpoints.size(), out);
  if (checkpoints.empty()) return;
  VInt::write_u64_to_vec(checkpoints.front().doc_range.start, out);
  VInt::write_u64_to_vec(checkpoints.front().byte_range.start, out);
  for (const Checkpoint& c : checkpoints) {
    VInt::write_u64_to_vec(c.doc_range.end - c.doc_range.start, out);
    VInt::write_u64_to_vec(c.byte_range.end - c.byte_range.start, out);
  }
}

IoResult<void> deserialize_checkpoints(ByteCursor& cursor, std::vector<Checkpoint>& out) {
  // Without this test the count reader would report empty input as corrupted data. It also comes
  // before the clear, so `out` keeps its contents in this case.
  if (cursor.empty()) return std::unexpected(IoError::unexpected_eof(""));
  out.clear();
  auto n = read_u32_vint(cursor);
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return {};
  auto doc = read_u32_vint(cursor);
  if (!doc) return std::unexpected(doc.error());
  auto byte = read_vint_from_byte_slice(cursor);
  if (!byte) return std::unexpected(byte.error());
  uint32_t doc_start = *doc;
  uint64_t byte_start = *byte;
  // Each checkpoint takes at least two bytes: never reserve more than the input can hold.
  out.reserve(*n < cursor.size() / 2 ? *n : cursor.size() / 2);
  // The running starts rebuild each range from the previous end. A failure part way leaves the
  // checkpoints decoded so far in `out`, so callers must go by the result.
  for (uint32_t i = 0; i < *n; ++i) {
    auto docs = read_u32_vint(cursor);
    if (!docs) return std::unexpected(docs.error());
    auto bytes = read_u32_vint(cursor);
    if (!bytes) return std::unexpected(bytes.error());
    // Compares against the room left, because the sum itself could wrap: from 4294967294 only 1
    // more fits, so a count of 2 is refused.
    if (*docs > UINT32_MAX - doc_start) {
      cursor = cursor.subspan(cursor.size());
      return std::unexpected(IoError::invalid_data(
          fmt::format("checkpoint {}: document range {} + {} overflows 32 bits", i, doc_start, *docs)));
    }
    if (*bytes > UINT64_MAX - byte_start) {
      cursor = cursor.subspan(cursor.size());
      return std::unexpected(IoError::invalid_data(
          fmt::format("checkpoint {}: byte range {} + {} overflows 64 bits", i, byte_start, *bytes)));
    }
    Checkpoint c{{doc_start, doc_start + *docs}, {byte_start, byte_start + *bytes}};
    out.push_back(c);
    doc_start = c.doc_range.end;
    byte_start = c.byte_range.end;
  }
  return {};
}

IoResult<void> check_serialized_entry_count(const EntryCount& object, const EntryCount& values) {
  for (const EntryCount* c : {&object, &values}) {
    if (c->announced != c->written) {
      return std::unexpected(IoError::other(fmt::format(
          "Unexpected number of entries written to serializer, expected {} entries, got {} entries",
          c->announced, c->written)));
    }
  }
  return {};
}

}  // namespace skarnel
