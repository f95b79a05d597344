/*
 * Pins the byte format with literal encodings, then checks that readers undo the writers and
 * refuse damaged input with the expected error. Inputs are chosen by length as well as value,
 * because the 64-bit reader takes a different path when eight bytes can be loaded at once. Cursors
 * are views over local vectors, so each vector has to stay alive and unchanged while its cursor is
 * in use. Where a result is dereferenced or its error inspected, an ASSERT usually comes first, to
 * stop the test before the wrong side is read.
 */
#include "skarnel/common/vint.h"

#include <gtest/gtest.h>

#include <random>

namespace skarnel {
namespace {

using Bytes = std::vector<uint8_t>;

// Starts from an empty vector, so the result's size is the length of the encoding.
Bytes enc(uint64_t v) {
  Bytes out;
  VInt::write_u64_to_vec(v, out);
  return out;
}

TEST(VInt, GoldenBytes) {
  struct Case {
    uint64_t value;
    Bytes bytes;
  };
  // 300 is 2 * 128 + 44, hence 0x2C and then 2 with the stop bit. 2^32 - 1 fills four groups and
  // leaves 15, giving 0x8F. Bit 63 is the lowest bit of the tenth group, so 2^63 is nine zero
  // bytes and 0x81.
  const Case cases[] = {
      {0, {0x80}},
      {1, {0x81}},
      {127, {0xFF}},
      {128, {0x00, 0x81}},
      {300, {0x2C, 0x82}},
      {16384, {0x00, 0x00, 0x81}},
      {(1ull << 32) - 1, {0x7F, 0x7F, 0x7F, 0x7F, 0x8F}},
      {1ull << 63, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81}},
      {UINT64_MAX, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enc(c.value), c.bytes) << c.value;
    // The cursor ends with the encoding, so encodings shorter than eight bytes go through the byte
    // loop here.
    ByteCursor cur = c.bytes;
    EXPECT_EQ(read_vint_from_byte_slice(cur), c.value);
    EXPECT_TRUE(cur.empty());
    // Followed by more bytes, short encodings take the 8-byte-load path.
    Bytes padded = c.bytes;
    // Each padding byte carries a stop bit of its own, so the reader must pick the lowest one and
    // mask off what follows it.
    padded.insert(padded.end(), 8, 0x81);
    cur = padded;
    EXPECT_EQ(read_vint_from_byte_slice(cur), c.value);
    EXPECT_EQ(cur.size(), 8u);
  }
}

TEST(VInt, LengthStepsAtEachPowerOf128) {
  // Stops at 9 because 2^63 is the last power of 128 in 64 bits. At `k` = 8 the two values sit on
  // either side of 2^56, where the writer switches from the single store to the byte loop.
  for (int k = 1; k < 10; ++k) {
    uint64_t p = uint64_t{1} << (7 * k);
    EXPECT_EQ(enc(p - 1).size(), static_cast<size_t>(k));
    EXPECT_EQ(enc(p).size(), static_cast<size_t>(k + 1));
    EXPECT_EQ(VInt::encoded_len(p), static_cast<size_t>(k + 1));
  }
}

TEST(VInt, RoundTripsRandomValuesBackToBack) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  std::vector<uint64_t> values;
  Bytes buf;
  for (int i = 0; i < 2000; ++i) {
    // The random shift spreads the values over all bit lengths. Unshifted, about half of them
    // would need ten bytes and short encodings would hardly occur.
    uint64_t v = rng() >> (rng() % 64);
    values.push_back(v);
    VInt::write_u64_to_vec(v, buf);
  }
  ByteCursor cur = buf;
  // Stops at the first mismatch, since a wrong length would put the cursor out of step for the
  // values after it.
  for (uint64_t v : values) ASSERT_EQ(read_vint_from_byte_slice(cur), v);
  EXPECT_TRUE(cur.empty());
}

TEST(VInt, DamagedInputIsInvalidDataAndEmptiesTheCursor) {
  struct Case {
    Bytes bytes;
    std::string message;
  };
  // Two bytes without a stop bit are truncated input, while ten are already too long whatever
  // follows. In the last case the tenth byte adds 2 << 63, one bit more than fits.
  const Case cases[] = {
      {{}, "Reach end of buffer while reading VInt"},
      {{0x00, 0x00}, "Reach end of buffer while reading VInt"},
      {Bytes(10, 0x00), "Invalid VInt: longer than 10 bytes for a 64-bit value"},
      {{0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x82},
       "Invalid VInt: value does not fit 64 bits"},
  };
  for (const auto& c : cases) {
    ByteCursor cur = c.bytes;
    auto r = read_vint_from_byte_slice(cur);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_TRUE(cur.empty());
  }
}

TEST(VInt, CursorFormAdvancesPosition) {
  // Holds 300 in two bytes, 1 in one byte, and a final byte without a stop bit. The failing read
  // therefore moves the position from 3 to 4.
  Bytes b = {0x2C, 0x82, 0x81, 0x00};
  size_t pos = 0;
  EXPECT_EQ(read_vint_from_cursor(b, pos), 300u);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(read_vint_from_cursor(b, pos), 1u);
  EXPECT_FALSE(read_vint_from_cursor(b, pos));
  EXPECT_EQ(pos, 4u);
}

TEST(VInt32, ReadsUpToFiveBytes) {
  // Four full groups give 28 bits and 0x8F adds 15 << 28, which makes the maximum. The sixth byte
  // belongs to the next value and must stay in the cursor.
  Bytes b = {0x7F, 0x7F, 0x7F, 0x7F, 0x8F, 0x81};
  ByteCursor cur = b;
  EXPECT_EQ(read_u32_vint(cur), UINT32_MAX);
  EXPECT_EQ(cur.size(), 1u);
  // The temporary vector lives until the end of this statement, which is enough because the result
  // holds numbers and no view.
  auto na = read_u32_vint_no_advance(Bytes{0x2C, 0x82});
  ASSERT_TRUE(na);
  EXPECT_EQ(na->value, 300u);
  EXPECT_EQ(na->len, 2u);
}

TEST(VInt32, CorruptEncodingsFail) {
  // In turn: no input, input cut short, five bytes without a stop bit, and a stop bit that comes
  // one byte too late.
  for (const Bytes& b : {Bytes{}, Bytes{0x01, 0x02}, Bytes(5, 0x00), Bytes{0, 0, 0, 0, 0, 0x81}}) {
    ByteCursor cur = b;
    auto r = read_u32_vint(cur);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().message, "Corrupted data. Invalid VInt 32");
    EXPECT_FALSE(read_u32_vint_no_advance(b));
  }
}

TEST(VIntU128, SameBytesBelow2To64AndRoundTrips) {
  for (uint64_t v : {uint64_t{0}, uint64_t{300}, UINT64_MAX}) {
    Bytes b;
    VIntU128::serialize_into_vec(v, b);
    EXPECT_EQ(b, enc(v));
  }
  const u128 max = ~u128{0};
  // 2^64 is the first value past the 64-bit range. The other two have 128 and 127 bits, and both
  // need all 19 bytes, as 18 groups hold only 126.
  for (u128 v : {u128{1} << 64, max, max >> 1}) {
    Bytes b;
    VIntU128::serialize_into_vec(v, b);
    EXPECT_LE(b.size(), 19u);
    ByteCursor cur = b;
    auto r = VIntU128::deserialize(cur);
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r == v);
  }
  Bytes too_long(19, 0x00);
  ByteCursor cur = too_long;
  EXPECT_EQ(VIntU128::deserialize(cur).error().kind, IoErrorKind::InvalidData);
}

TEST(VIntList, RoundTripAndTruncation) {
  Bytes buf;
  VecWriter w(buf);
  const std::vector<uint64_t> values = {0, 5, 1ull << 40};
  ASSERT_TRUE(serialize_vint_list(values, w));
  // Taken only after the writing is done: a view made earlier would miss the appended bytes and
  // could dangle once the vector grows.
  ByteCursor cur = buf;
  EXPECT_EQ(deserialize_vint_list(cur), values);

  Bytes cut = {0x83, 0x81, 0x82};  // count 3, two values
  cur = cut;
  auto r = deserialize_vint_list(cur);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Reach end of buffer while reading VInt");
}

TEST(LengthPrefixed, TextAndBytesShareTheForm) {
  Bytes a, b, c;
  // The accented letter takes two bytes in UTF-8, so five letters make six bytes and the prefix is
  // 0x86: the count is in bytes, not characters.
  serialize_length_prefixed_str("héllo", a);
  const Bytes raw(a.begin() + 1, a.end());
  write_length_prefixed_bytes(raw, b);
  serialize_length_prefixed_bytes(raw, c);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, c);
  EXPECT_EQ(a[0], 0x86);
  ByteCursor cur = a;
  EXPECT_EQ(read_length_prefixed_str(cur), "héllo");
  EXPECT_TRUE(cur.empty());
  cur = a;
  auto bytes = read_length_prefixed_bytes(cur);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(Bytes(bytes->begin(), bytes->end()), raw);
}

TEST(LengthPrefixed, ShorterThanAnnouncedIsAnError) {
  // The prefix announces five bytes and two follow. The text reader and the byte reader report the
  // same damage with different error kinds.
  Bytes b = {0x85, 'a', 'b'};
  ByteCursor cur = b;
  auto r = read_length_prefixed_str(cur);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().message, "length-prefixed text announces 5 bytes but only 2 remain");
  cur = b;
  auto rb = read_length_prefixed_bytes(cur);
  ASSERT_FALSE(rb);
  EXPECT_EQ(rb.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(rb.error().message, "failed to fill whole buffer");
}

TEST(LengthPrefixed, InvalidUtf8IsRefused) {
  // 0xFF occurs nowhere in UTF-8, 0xC3 needs a continuation byte and 0x28 is not one, and ED A0 80
  // would encode the surrogate U+D800.
  for (const Bytes& b : {Bytes{0x81, 0xFF}, Bytes{0x82, 0xC3, 0x28}, Bytes{0x83, 0xED, 0xA0, 0x80}}) {
    ByteCursor cur = b;
    auto r = read_length_prefixed_str(cur);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "stream did not contain valid UTF-8");
  }
}

TEST(LengthPrefixed, DamageAnywhereInALongTextIsRefused) {
  // Long ASCII runs are checked in blocks: damage in, between or after blocks must still count.
  const std::pair<std::string, bool> inserts[] = {
      {"\xC3\xA4", true}, {"\xF0\x9F\x98\x80", true}, {"\xFF", false},
      {"\xC3", false},    {"\xED\xA0\x80", false},    {"\x80", false},
  };
  // Positions up to 70 reach past two 32-byte blocks. At 31 the two-byte letter straddles the
  // first block edge.
  for (size_t at = 0; at <= 70; ++at)
    for (const auto& [bytes, valid] : inserts)
      for (size_t tail : {size_t{0}, size_t{70} - at}) {
        // An empty tail puts the insert at the very end, where a lone 0xC3 is cut short. The other
        // tail keeps at least 71 bytes in all, so the insert is also met inside full blocks.
        std::string text = std::string(at, 'a') + bytes + std::string(tail, 'b');
        Bytes b;
        serialize_length_prefixed_str(text, b);
        ByteCursor cur = b;
        auto r = read_length_prefixed_str(cur);
        EXPECT_EQ(r.has_value(), valid) << at << " " << tail;
        if (r) EXPECT_EQ(*r, text);
      }
}

TEST(Checkpoints, RoundTripAndEmptyForms) {
  // Each range starts where the one before it ends, as the format requires. The middle checkpoint
  // has an empty byte range, so a length of zero is covered too.
  const std::vector<Checkpoint> cps = {
      {{10, 20}, {1000, 1500}}, {{20, 21}, {1500, 1500}}, {{21, 400}, {1500, 90000}}};
  Bytes buf;
  serialize_checkpoints(cps, buf);
  // Starts with an unrelated entry, which the reader must drop and not append to.
  std::vector<Checkpoint> back = {{{1, 2}, {3, 4}}};
  ByteCursor cur = buf;
  ASSERT_TRUE(deserialize_checkpoints(cur, back));
  EXPECT_EQ(back, cps);

  Bytes none;
  serialize_checkpoints({}, none);
  EXPECT_EQ(none, Bytes{0x80});
  cur = none;
  ASSERT_TRUE(deserialize_checkpoints(cur, back));
  EXPECT_TRUE(back.empty());

  // No bytes at all is an error, unlike the single byte of a zero count above.
  Bytes empty;
  cur = empty;
  auto r = deserialize_checkpoints(cur, back);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(r.error().message, "");
}

TEST(Checkpoints, RangeOverflowIsInvalidData) {
  // Fields in order: count, first document, first byte, documents, bytes. The document range would
  // end at 2^32, one past the largest 32-bit value.
  Bytes doc_overflow;
  VInt::write_u64_to_vec(1, doc_overflow);
  VInt::write_u64_to_vec(UINT32_MAX - 1, doc_overflow);
  VInt::write_u64_to_vec(0, doc_overflow);
  VInt::write_u64_to_vec(2, doc_overflow);
  VInt::write_u64_to_vec(1, doc_overflow);
  // The document range 0 + 1 is fine here, so the reader gets as far as the byte check, where 2^64
  // - 1 plus 1 overflows.
  Bytes byte_overflow;
  VInt::write_u64_to_vec(1, byte_overflow);
  VInt::write_u64_to_vec(0, byte_overflow);
  VInt::write_u64_to_vec(UINT64_MAX, byte_overflow);
  VInt::write_u64_to_vec(1, byte_overflow);
  VInt::write_u64_to_vec(1, byte_overflow);
  for (const Bytes& b : {doc_overflow, byte_overflow}) {
    std::vector<Checkpoint> out;
    ByteCursor cur = b;
    auto r = deserialize_checkpoints(cur, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    EXPECT_NE(r.error().message.find("overflows"), std::string::npos);
  }
}

TEST(EntryCount, MismatchNamesBothNumbers) {
  EXPECT_TRUE(check_serialized_entry_count({2, 2}, {3, 3}));
  // Both pairs disagree, so the message has to carry the numbers of the first.
  auto r = check_serialized_entry_count({2, 1}, {5, 4});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::Other);
  EXPECT_EQ(r.error().message,
            "Unexpected number of entries written to serializer, expected 2 entries, got 1 entries");
  r = check_serialized_entry_count({2, 2}, {5, 4});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "Unexpected number of entries written to serializer, expected 5 entries, got 4 entries");
}

}  // namespace
}  // namespace skarnel
