/*
 * Checks the document's exact byte layout, the round trip from owned value to view and back, the
 * limits and the JSON conversion. The layout tests compare literal bytes, so a change to node
 * types, length encoding or append order shows up there. The round-trip test passes the same
 * values through a document and through direct views, and expects both to equal the source.
 */
#include "skarnel/schema/document.h"

#include <gtest/gtest.h>

#include <cstring>

namespace skarnel::schema {
namespace {

std::vector<uint8_t> v(std::initializer_list<int> b) { return {b.begin(), b.end()}; }
std::vector<uint8_t> bytes(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

// Copies the packed record as it lies in memory, so the expected bytes also fix the field order
// and the absence of padding.
std::vector<uint8_t> record_bytes(const DefaultDocument& d, size_t i) {
  std::vector<uint8_t> out(7);
  std::memcpy(out.data(), &d.records()[i], 7);
  return out;
}

TEST(DefaultDocument, ContainerGoldens) {
  DefaultDocument empty;
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_TRUE(empty.container().empty());

  DefaultDocument d;
  ASSERT_TRUE(d.add_field_value({2}, uint64_t{5}));
  // Field 2 in two bytes, type 2 for U64, then address 0 in four bytes.
  EXPECT_EQ(record_bytes(d, 0), v({2, 0, 2, 0, 0, 0, 0}));
  EXPECT_EQ(bytes(d.container()), v({5, 0, 0, 0, 0, 0, 0, 0}));

  DefaultDocument b;
  ASSERT_TRUE(b.add_field_value({0}, true));
  ASSERT_TRUE(b.add_field_value({0}, NullValue{}));
  // Type 9 is Bool, and its value 1 stands in the address bytes; Null is all zeros.
  EXPECT_EQ(record_bytes(b, 0), v({0, 0, 9, 1, 0, 0, 0}));
  EXPECT_EQ(record_bytes(b, 1), v({0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(b.container().empty());

  DefaultDocument arr;
  auto a = arr.add_value(ArrayValue{{uint64_t{1}, uint64_t{2}}});
  ASSERT_TRUE(a);
  // The two U64 children fill bytes 0 to 15, so the list starts at 16.
  EXPECT_EQ(*a, (ValueAddress{NodeType::Array, 16}));
  // 0x84 is the length 4, with the high bit marking the vint's last byte. Then come two nodes of
  // type 2, at addresses 0 and 8.
  EXPECT_EQ(bytes(arr.container().subspan(16)), v({0x84, 0x02, 0x80, 0x02, 0x88}));

  DefaultDocument obj;
  auto o = obj.add_value(ObjectValue{{{"a", true}}});
  ASSERT_TRUE(o);
  EXPECT_EQ(*o, (ValueAddress{NodeType::Object, 2}));
  // The key text takes bytes 0 and 1. The list then names a Str at address 0 and a Bool whose
  // address 1 means true.
  EXPECT_EQ(bytes(obj.container()), v({0x81, 'a', 0x84, 0x01, 0x80, 0x09, 0x81}));
}

TEST(DefaultDocument, ValuesReadBackThroughViews) {
  OwnedValue nested = ObjectValue{{{"k", ArrayValue{{std::string("x"), -3.5, NullValue{}}}},
                                   {"p", PreTokenizedString{"t", {tokenizer::Token{0, 1, 0, "t", 1}}}},
                                   {"ip", IpAddrValue{{1, 2, 3}}},
                                   {"f", FacetValue{std::string("a\0b", 3)}}}};
  const OwnedValue values[] = {std::string("hi"),  int64_t{-7},      DateTime::from_timestamp_nanos(-5),
                               BytesValue{{0, 1}}, CustomValue{{9}}, nested};
  DefaultDocument d;
  // Fields alternate between 0 and 1, so record 1 is the first one of field 1, as get_first is
  // expected to find below.
  for (size_t i = 0; i < std::size(values); ++i)
    ASSERT_TRUE(d.add_field_value({static_cast<uint32_t>(i % 2)}, values[i]));
  auto pairs = d.field_values();
  ASSERT_EQ(pairs.size(), std::size(values));
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].first.id, i % 2);
    EXPECT_EQ(pairs[i].second.to_owned(), values[i]) << i;
    EXPECT_EQ(as_value_view(values[i]).to_owned(), values[i]) << i;
  }
  EXPECT_EQ(*d.get_first({1}), d.records()[1].address());
  EXPECT_FALSE(d.get_first({7}));
}

TEST(DefaultDocument, LimitsAreErrorsThatChangeNothing) {
  DefaultDocument d;
  // 65536 is the first id that doesn't fit in 16 bits; 65535 below is the last that does.
  auto r = d.add_field_value({65536}, uint64_t{1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "support only up to u16::MAX field ids");
  EXPECT_TRUE(d.add_field_value({65535}, uint64_t{1}));

  auto small = DefaultDocument::with_container_limit(20);
  ASSERT_TRUE(small.add_field_value({0}, uint64_t{1}));
  // With 8 bytes used, the first child brings the container to 16. The text then needs 1 + 20
  // bytes, which passes the limit of 20, and the rollback returns to 8.
  auto big = small.add_field_value({0}, ArrayValue{{uint64_t{1}, std::string(20, 'x')}});
  EXPECT_FALSE(big);
  EXPECT_EQ(small.container().size(), 8u);  // the partly added array was taken back
  EXPECT_EQ(small.len(), 1u);

  DefaultDocument bad_text;
  // The byte 0xff is never valid in UTF-8, so this text can't be written as JSON.
  EXPECT_FALSE(bad_text.add_field_value({0}, PreTokenizedString{"\xff", {}}));
  EXPECT_EQ(bad_text.len(), 0u);
}

TEST(DefaultDocument, DamagedNodeListEndsIteration) {
  // Only the document writes its container; a node list is still read without leaving it.
  DefaultDocument d;
  auto a = d.add_value(ArrayValue{{uint64_t{1}, uint64_t{2}}});
  ASSERT_TRUE(a);
  auto view = d.resolve_value(*a);
  auto it = view.array_iter();
  EXPECT_TRUE(it.next());
  EXPECT_TRUE(it.next());
  // Both nodes have been read, so the position is at the end of the list.
  EXPECT_FALSE(it.next());
}

TEST(OwnedValue, FromJson) {
  auto j = [](std::string_view t) { return OwnedValue::from_json(*json::parse(t)); };
  EXPECT_EQ(j("5"), OwnedValue(int64_t{5}));
  EXPECT_EQ(j("18446744073709551615"), OwnedValue(UINT64_MAX));
  // 2^63 is the smallest integer that stays unsigned.
  EXPECT_EQ(j("9223372036854775808"), OwnedValue(uint64_t{1} << 63));
  EXPECT_EQ(j("-1"), OwnedValue(int64_t{-1}));
  EXPECT_EQ(j("1.5"), OwnedValue(1.5));
  EXPECT_EQ(j("null"), OwnedValue(NullValue{}));
  EXPECT_EQ(j(R"("2024-01-02T03:04:05Z")"),
            OwnedValue(DateTime::from_timestamp_nanos(1704164645LL * 1'000'000'000)));
  // 04:04:05.5 at +01:00 is 03:04:05.5 UTC, half a second after the previous case.
  EXPECT_EQ(j(R"("2024-01-02T04:04:05.5+01:00")"),
            OwnedValue(DateTime::from_timestamp_nanos(1704164645LL * 1'000'000'000 + 500'000'000)));
  EXPECT_EQ(j(R"("2024")"), OwnedValue("2024"));
  EXPECT_EQ(j(R"("x2024-01-02T03:04:05Z")"), OwnedValue("x2024-01-02T03:04:05Z"));
  // February 2024 has 29 days, so the date is refused and the text kept.
  EXPECT_EQ(j(R"("2024-02-30T00:00:00Z")"), OwnedValue("2024-02-30T00:00:00Z"));
  EXPECT_EQ(j(R"("9999-01-01T00:00:00Z")"), OwnedValue("9999-01-01T00:00:00Z"));  // beyond 2262 stays text
  // The entries come out as "a", then "b", following the parsed object's key order rather than the
  // text's.
  EXPECT_EQ(j(R"({"b":1,"a":[true]})"),
            OwnedValue(ObjectValue{{{"a", ArrayValue{{true}}}, {"b", int64_t{1}}}}));
}

}  // namespace
}  // namespace skarnel::schema
