/*
 * Pins the byte format of stored documents and values: exact encodings, round trips, error texts
 * and rollback after a failed store. `store` and `value_bytes` turn a document or value into
 * bytes; `read_value` and `error_of` lead bytes back through a type code to a value or an error
 * text. Many inputs are written by hand, so a change of format has to be made in these arrays too.
 * Counts and lengths in them are variable-length integers whose last byte has the high bit set, so
 * 0x82 means 2, while fixed-width numbers are little-endian.
 */
#include "skarnel/schema/stored_document.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace skarnel::schema {
namespace {

// Takes ints so that literals such as 0x82 and 'a' can share one list without casts.
std::vector<uint8_t> stored_bytes(std::initializer_list<int> b) { return {b.begin(), b.end()}; }

// Fields 0..3: stored text, unstored u64, stored json, stored u64.
Schema test_schema() {
  // Field ids follow the order of the add calls and the tests address fields by number, so
  // inserting a field in the middle would shift them.
  SchemaBuilder b;
  b.add_typed_field("title");
  b.add_field(FieldEntry::new_u64("hidden", {}));
  b.add_field(FieldEntry::new_json("attrs", JsonObjectOptions{.stored = true}));
  b.add_field(FieldEntry::new_u64("n", NumericOptions{.stored = true}));
  return std::move(b).build();
}

std::vector<uint8_t> store(const DefaultDocument& d) {
  std::vector<uint8_t> out;
  // EXPECT, because gtest's ASSERT macros do not compile in a function that returns a value.
  EXPECT_TRUE(serialize_default_document(out, test_schema(), d));
  return out;
}

std::vector<uint8_t> value_bytes(const OwnedValue& value) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(serialize_value(out, value));
  return out;
}

// Reads the type code first, then hands the same cursor, now at the payload, to `deserialize_any`.
// Bytes left over after the value go unnoticed here.
DeResult<OwnedValue> read_value(const std::vector<uint8_t>& b, uint32_t version = kStoreVersion) {
  ByteCursor c(b);
  auto t = read_value_type_code(c);
  if (!t) return std::unexpected(t.error());
  return deserialize_any(c, *t, version);
}

std::string error_of(const std::vector<uint8_t>& b, uint32_t version = kStoreVersion) {
  auto r = read_value(b, version);
  return r ? "ok" : r.error().display();
}

// The count covers the two stored values only; field 1 leaves no trace. Each entry is a four-byte
// field id, a type code and a payload: 4+1+1+2 = 8 bytes for "hi" and 4+1+8 = 13 for 300 (0x012C,
// low byte first), which with the count byte makes 22.
TEST(StoredDocument, TwentyTwoByteExample) {
  DefaultDocument d;
  ASSERT_TRUE(d.add_field_value({0}, std::string("hi")));
  ASSERT_TRUE(d.add_field_value({1}, uint64_t{9}));  // not stored
  ASSERT_TRUE(d.add_field_value({3}, uint64_t{300}));
  auto bytes = store(d);
  EXPECT_EQ(bytes, stored_bytes({0x82, 0, 0, 0, 0, 0, 0x82, 0x68, 0x69, 3, 0, 0, 0, 1, 0x2C, 1, 0, 0, 0, 0, 0, 0}));
  auto back = read_stored_document(bytes, kStoreVersion);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->len(), 2u);
  // Index 1 is a position among the values read back, not a field id; it holds field 3.
  EXPECT_EQ(back->field_values()[1].second.to_owned(), OwnedValue(uint64_t{300}));

  DefaultDocument unstored;
  ASSERT_TRUE(unstored.add_field_value({1}, uint64_t{9}));
  EXPECT_EQ(store(unstored), stored_bytes({0x80}));
  EXPECT_EQ(store(DefaultDocument{}), stored_bytes({0x80}));
}

TEST(StoredDocument, ValueGoldens) {
  EXPECT_EQ(value_bytes(std::string()), stored_bytes({0, 0x80}));
  EXPECT_EQ(value_bytes(ArrayValue{}), stored_bytes({12, 0x80}));
  EXPECT_EQ(value_bytes(ObjectValue{}), stored_bytes({13, 0x80}));
  // Doubles are stored as an order-preserving image: 1.0 is 0x3FF0000000000000, gains the top bit
  // to become 0xBFF0000000000000, and is written low byte first. Negative values have all bits
  // inverted instead.
  EXPECT_EQ(value_bytes(1.0), stored_bytes({6, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}));
  EXPECT_EQ(value_bytes(-1.0), stored_bytes({6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x40}));
  EXPECT_EQ(value_bytes(-0.0), stored_bytes({6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
  // The sixteen octets appear in reverse, as one little-endian 128-bit number.
  EXPECT_EQ(value_bytes(IpAddrValue{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xC0, 0, 2, 1}}),
            stored_bytes({10, 1, 2, 0, 0xC0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  std::vector<uint8_t> none;
  auto custom = serialize_value(none, CustomValue{{1}});
  ASSERT_FALSE(custom);
  EXPECT_EQ(custom.error().message, "the store does not support custom field types");
  EXPECT_TRUE(none.empty());
}

TEST(StoredDocument, ValuesRoundTrip) {
  tokenizer::PreTokenizedString p{"a b", {tokenizer::Token{0, 1, 0, "a", 1}}};
  const OwnedValue values[] = {
      UINT64_MAX,
      INT64_MIN,
      -0.0,
      std::nan(""),
      true,
      NullValue{},
      DateTime::from_timestamp_nanos(-1),
      FacetValue{std::string("a\0b", 3)},
      BytesValue{{0, 255}},
      ArrayValue{{p, ObjectValue{{{"z", int64_t{1}}, {"a", ArrayValue{}}}}}},
  };
  for (const auto& value : values) {
    // Comparing re-encoded bytes is stricter than comparing values: NaN is unequal to itself, and
    // -0.0 == 0.0 would hide a lost sign. It also shows that the object keeps "z" before "a".
    auto back = read_value(value_bytes(value));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(value_bytes(*back), value_bytes(value));  // bit for bit, NaN included
  }
}

// Given directly to a field, a pre-tokenized string is stored as plain text and loses its tokens;
// inside an array it keeps them.
TEST(StoredDocument, PreTokenizedFieldValueBecomesItsText) {
  tokenizer::PreTokenizedString p{"hello", {tokenizer::Token{0, 5, 0, "hello", 1}}};
  DefaultDocument d;
  ASSERT_TRUE(d.add_field_value({0}, p));
  ASSERT_TRUE(d.add_field_value({2}, ArrayValue{{p}}));
  auto back = read_stored_document(store(d), kStoreVersion);
  ASSERT_TRUE(back);
  auto fv = back->field_values();
  EXPECT_EQ(fv[0].second.to_owned(), OwnedValue("hello"));
  EXPECT_EQ(fv[1].second.to_owned(), OwnedValue(ArrayValue{{p}}));
}

TEST(StoredDocument, ReadErrors) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string_view error;
  };
  // {7} stops before its second code byte, and {7, 1} has an unknown one. In the object case 0x82
  // counts keys and values together, so it is one pair whose key is a U64. The 0x7F run is an
  // array count of 2^32 - 1 with no elements behind it.
  const Case cases[] = {
      {{}, "The value could not be read: failed to fill whole buffer"},
      {{7}, "The value could not be read: failed to fill whole buffer"},
      {{7, 1}, "The value could not be read: No extended field type is associated with code 1"},
      {{14}, "The value could not be read: No field type is associated with code 14"},
      {{200}, "The value could not be read: No field type is associated with code 200"},
      {{9, 2}, "The value could not be read: invalid bool value on deserialization, data corrupted"},
      {{1, 1, 2}, "The value could not be read: failed to fill whole buffer"},
      {{4, 0x85, 1}, "The value could not be read: failed to fill whole buffer"},
      {{0, 0x05}, "The value could not be read: Reach end of buffer while reading VInt"},
      {{0, 0x81, 0xFF}, "The value could not be read: stream did not contain valid UTF-8"},
      {{13, 0x82, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
       "Type Mismatch: Expected String but found U64"},
      {{12, 0x7F, 0x7F, 0x7F, 0x7F, 0x8F}, "The value could not be read: failed to fill whole buffer"},
      {{8, '[', '1', ']'}, "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.error);
  // A text longer than the remaining bytes is refused, not cut.
  EXPECT_NE(error_of(stored_bytes({0, 0x85, 'a', 'b'})), "ok");
  EXPECT_NE(error_of(stored_bytes({3, 0x85, 'a', 'b'})), "ok");
  // An odd object count leaves a key without a value.
  EXPECT_NE(error_of(stored_bytes({13, 0x81, 0, 0x81, 'k'})), "ok");
  // An unterminated legacy object is a Custom error with the parser's text.
  auto cut = read_value(stored_bytes({8, '{', '"', 'a'}));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, DeserializeError::Kind::Custom);
}

TEST(StoredDocument, NestingIsBounded) {
  std::vector<uint8_t> deep;
  // Each level costs two bytes: the array code and 0x81, a count of one.
  for (int i = 0; i < 100000; ++i) {
    deep.push_back(12);
    deep.push_back(0x81);
  }
  deep.push_back(11);
  EXPECT_NE(error_of(deep), "ok");
  std::vector<uint8_t> ok;
  // Exactly `kMaxStoredValueDepth` arrays around a payload-free value must still be readable,
  // which fixes the limit as inclusive.
  for (int i = 0; i < kMaxStoredValueDepth; ++i) {
    ok.push_back(12);
    ok.push_back(0x81);
  }
  ok.push_back(11);
  EXPECT_EQ(error_of(ok), "ok");
}

TEST(StoredDocument, DatesFollowTheStoreVersion) {
  // The stored number 1 is a microsecond (1000 ns) in version 1 and a nanosecond in version 2.
  auto b = stored_bytes({5, 1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(*read_value(b, 1), OwnedValue(DateTime::from_timestamp_nanos(1000)));
  EXPECT_EQ(*read_value(b, 2), OwnedValue(DateTime::from_timestamp_nanos(1)));
  auto huge = stored_bytes({5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
  EXPECT_NE(error_of(huge, 1), "ok");  // microseconds beyond the nanosecond range
}

TEST(StoredDocument, LegacyJsonObjectSortsKeys) {
  std::vector<uint8_t> b = {8};
  // The leading space must be skipped and the trailing one left unread.
  std::string text = R"( {"b":1,"a":"x"} )";
  b.insert(b.end(), text.begin(), text.end());
  ByteCursor c(b);
  auto t = read_value_type_code(c);
  ASSERT_EQ(*t, ValueType::JSONObject);
  auto value = deserialize_any(c, *t, kStoreVersion);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, OwnedValue(ObjectValue{{{"a", std::string("x")}, {"b", int64_t{1}}}}));
  EXPECT_EQ(c.size(), 1u);  // the cursor stops right after the closing brace
}

TEST(StoredDocument, DocumentErrors) {
  // The count says 3, the bytes hold 2 values.
  DefaultDocument d;
  ASSERT_TRUE(d.add_field_value({3}, uint64_t{1}));
  ASSERT_TRUE(d.add_field_value({3}, uint64_t{2}));
  auto bytes = store(d);
  bytes[0] = 0x83;
  auto r = read_stored_document(bytes, kStoreVersion);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "The value could not be read: failed to fill whole buffer");
  EXPECT_EQ(EngineError::from_deserialize(r.error()).display(),
            "Deserialize error: The value could not be read: failed to fill whole buffer");

  // The id bytes 0, 0, 1, 0 make 65536, one more than a u16 holds, although the format has four
  // bytes for it.
  auto big_field = stored_bytes({0x81, 0, 0, 1, 0, 11});  // field 65536
  auto f = read_stored_document(big_field, kStoreVersion);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().display(), "The value could not be read: support only up to u16::MAX field ids");
  EXPECT_EQ(read_stored_document(stored_bytes({}), kStoreVersion).error().display(),
            "The value could not be read: Reach end of buffer while reading VInt");
}

TEST(StoredDocument, FailedStoreRollsBackOffsetAndBlock) {
  std::vector<uint8_t> block;
  std::vector<uint32_t> offsets;
  DefaultDocument good;
  ASSERT_TRUE(good.add_field_value({0}, std::string("hi")));
  ASSERT_TRUE(store_default_document(block, offsets, test_schema(), good));
  auto block_before = block;
  DefaultDocument bad;
  ASSERT_TRUE(bad.add_field_value({0}, std::string("x")));
  // The unsupported value follows a valid one, to check that nothing of the valid one stays
  // behind.
  ASSERT_TRUE(bad.add_field_value({2}, ArrayValue{{CustomValue{{1}}}}));
  auto r = store_default_document(block, offsets, test_schema(), bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the store does not support custom field types");
  EXPECT_EQ(block, block_before);
  EXPECT_EQ(offsets, std::vector<uint32_t>{0});
  DefaultDocument stranger;
  // The schema has ids 0 to 3 only.
  ASSERT_TRUE(stranger.add_field_value({9}, uint64_t{1}));
  EXPECT_FALSE(store_default_document(block, offsets, test_schema(), stranger));
  EXPECT_EQ(block, block_before);
}

TEST(StoredDocument, DebugOfErrors) {
  EXPECT_EQ(DeserializeError::type_mismatch(ValueType::String, ValueType::U64).debug_string(),
            "TypeMismatch { expected: String, actual: U64 }");
  DeserializeError v{DeserializeError::Kind::UnsupportedVersion};
  v.found_version = 3;
  v.max_version = 2;
  EXPECT_EQ(v.display(), "Version 3, Max version supported: 2");
  DeserializeError u{DeserializeError::Kind::UnsupportedType, ValueType::Facet};
  EXPECT_EQ(u.display(), "Unsupported Type: Facet cannot be deserialized from the given visitor");
}

}  // namespace
}  // namespace skarnel::schema
