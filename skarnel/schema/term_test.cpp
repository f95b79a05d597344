/*
 * Fixes the encoded bytes of terms, checks that byte order follows value order, and covers the
 * accessors and debug text, including malformed terms. Well-formed terms mostly come from the
 * factory functions; damaged ones go through the constructor, which accepts any non-empty bytes.
 * `value_of` strips the type code, so its expected arrays hold the payload alone.
 */
#include "skarnel/schema/term.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace skarnel::schema {
namespace {

std::vector<uint8_t> term_bytes(std::initializer_list<int> b) { return {b.begin(), b.end()}; }
// Copies into a vector because spans have no `==`, and because callers pass temporary terms whose
// bytes are gone after the full expression.
std::vector<uint8_t> value_of(const Term& t) { return {t.value_bytes().begin(), t.value_bytes().end()}; }

TEST(Term, GoldenValueBytes) {
  EXPECT_EQ(value_of(Term::from_field_i64({0}, -1)), term_bytes({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(value_of(Term::from_field_i64({0}, 0)), term_bytes({0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(value_of(Term::from_field_f64({0}, 1.0)), term_bytes({0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(value_of(Term::from_field_f64({0}, -1.0)), term_bytes({0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(value_of(Term::from_field_bool({0}, true)), term_bytes({0, 0, 0, 0, 0, 0, 0, 1}));
  auto empty = Term::from_field_text({0}, "");
  // Empty text is still a term: the type code stands alone.
  EXPECT_EQ(std::vector<uint8_t>(empty.bytes().begin(), empty.bytes().end()), term_bytes({'s'}));
  EXPECT_EQ(*empty.debug_string(), "Term(field=0, type=Str, \"\")");
}

TEST(Term, EncodingsSortLikeValues) {
  // -0.0 must sort strictly below 0.0, although the two compare equal as doubles: their images are
  // 0x7FFFFFFFFFFFFFFF and 0x8000000000000000.
  const double doubles[] = {-INFINITY, -1e300, -1.0, -0.0, 0.0, 1e-300, 1.0, INFINITY};
  for (size_t i = 0; i + 1 < std::size(doubles); ++i)
    EXPECT_LT(encode_f64_term(doubles[i]), encode_f64_term(doubles[i + 1])) << doubles[i];
  EXPECT_GT(encode_f64_term(std::nan("")), encode_f64_term(INFINITY));
  const int64_t ints[] = {INT64_MIN, -1, 0, 1, INT64_MAX};
  for (size_t i = 0; i + 1 < std::size(ints); ++i)
    EXPECT_LT(encode_i64_term(ints[i]), encode_i64_term(ints[i + 1]));
  for (double d : {-0.0, 1.5, -2.25, static_cast<double>(INFINITY)}) {
    // Compares bit patterns, since a lost sign on -0.0 would pass a comparison of doubles.
    EXPECT_EQ(std::bit_cast<uint64_t>(sortable_u64_to_f64(f64_to_sortable_u64(d))),
              std::bit_cast<uint64_t>(d));
  }
}

TEST(Term, FastValue) {
  EXPECT_EQ(*Term::from_field_i64({0}, -1).as_fast_value(), (uint64_t{1} << 63) - 1);
  EXPECT_EQ(*Term::from_field_u64({0}, 7).as_fast_value(), 7u);
  auto bad = Term::from_field_text({3}, "abc").as_fast_value();
  ASSERT_FALSE(bad);
  EXPECT_EQ(
      bad.error().display(),
      "An invalid argument was passed: 'Expected term with u64, i64, f64 or date, but got Term(field=3, "
      "type=Str, \"abc\")'");
  // The type is allowed here, but two payload bytes are not the eight required.
  EXPECT_FALSE(Term({1}, term_bytes({'u', 1, 2})).as_fast_value());
}

TEST(Term, JsonTerms) {
  std::vector<uint8_t> nested = {'s', 'x'};
  // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would be
  // the single character 0x1B.
  auto t = Term::from_json_path({2},
                                "a\x01"
                                "b",
                                nested);
  EXPECT_EQ(*t.json_path(),
            "a\x01"
            "b");
  EXPECT_EQ(*t.debug_string(), "Term(field=2, type=Json, path=a.b, type=Str, \"x\")");
  EXPECT_EQ(t.json_value_bytes(), nested);
  EXPECT_EQ(t.leaf_value_bytes(), term_bytes({'x'}));

  SchemaBuilder b;
  b.add_field(FieldEntry::new_text("body", {}));
  b.add_field(FieldEntry::new_json("attrs", {}));
  b.add_field(FieldEntry::new_json("j", {}));
  Schema s = std::move(b).build();
  // Field 0 is a text field, yet the path is appended: the name depends on the code inside the
  // term, not on the schema's type. The 0x01 separator stays in the name.
  auto on_body = Term::from_json_path({0},
                                      "a\x01"
                                      "b",
                                      nested);
  EXPECT_EQ(on_body.field_display_name(s),
            "body.a\x01"
            "b");

  // Without a zero byte there is no path, so the display name is the bare field name and the leaf
  // is the whole payload.
  Term no_end({2}, term_bytes({'j', 'a', 'b'}));
  EXPECT_FALSE(no_end.json_path());
  EXPECT_EQ(no_end.field_display_name(s), "j");
  EXPECT_EQ(*no_end.debug_string(), "Term(field=2, type=Json, )");
  EXPECT_EQ(no_end.leaf_value_bytes(), term_bytes({'a', 'b'}));

  // Here the nested code is the last byte, so removing it leaves an empty leaf.
  Term code_last({2}, term_bytes({'j', 'a', 0, 's'}));
  EXPECT_TRUE(code_last.leaf_value_bytes().empty());
  Term end_last({2}, term_bytes({'j', 'a', 0}));
  EXPECT_TRUE(end_last.json_value_bytes().empty());
  EXPECT_TRUE(end_last.leaf_value_bytes().empty());
  EXPECT_TRUE(end_last.debug_string());

  Term bad_path({2}, term_bytes({'j', 0xFF, 0, 's'}));
  EXPECT_FALSE(bad_path.debug_string());  // a formatting error, not a stop
  // The same bad byte that makes `debug_string` give up is replaced by U+FFFD in `json_path`.
  EXPECT_EQ(*bad_path.json_path(), "\xEF\xBF\xBD");
}

TEST(Term, DebugForms) {
  struct Case {
    Term term;
    std::string_view want;
  };
  // A payload of the wrong length prints the type and no value, as with {'u', 1}. A Bool payload
  // of 2 counts as true, since anything but zero does. The facet string passes its length because
  // a C string would stop at the inner zero byte.
  const Case cases[] = {
      {Term({1}, term_bytes({'u', 1})), "Term(field=1, type=U64, )"},
      {Term::from_field_f64({0}, 1.0), "Term(field=0, type=F64, 1.0)"},
      {Term::from_field_f64({0}, 1e16), "Term(field=0, type=F64, 1e16)"},
      {Term::from_field_f64({0}, 0.00001), "Term(field=0, type=F64, 1e-5)"},
      {Term::from_field_f64({0}, 123.25), "Term(field=0, type=F64, 123.25)"},
      {Term::from_field_bool({0}, false), "Term(field=0, type=Bool, false)"},
      {Term({0}, term_bytes({'o', 0, 0, 0, 0, 0, 0, 0, 2})), "Term(field=0, type=Bool, true)"},
      {Term::from_field_date({0}, DateTime::from_timestamp_nanos(1'500'000'000)),
       "Term(field=0, type=Date, 1970-01-01T00:00:01.5Z)"},
      {Term::from_field_facet({0}, std::string("a\0b/c", 5)), "Term(field=0, type=Facet, Facet(/a/b\\/c))"},
      {Term::from_field_bytes({0}, term_bytes({1, 200})), "Term(field=0, type=Bytes, [1, 200])"},
      {Term::from_field_bytes({0}, {}), "Term(field=0, type=Bytes, [])"},
      {Term::from_field_ip_addr({0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1}),
       "Term(field=0, type=IpAddr, ::ffff:192.0.2.1)"},
      {Term::from_field_ip_addr({0}, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
       "Term(field=0, type=IpAddr, 2001:db8::1)"},
      {Term({0}, term_bytes({'c'})), "Term(field=0, type=Custom, )"},
  };
  for (const auto& c : cases) EXPECT_EQ(*c.term.debug_string(), c.want);
}

TEST(TermDeathTest, InvalidCodeStops) {
  // The constructor accepts 'x'; the stop comes from `typ`. The code runs in a child process whose
  // error output is matched against the message.
  EXPECT_DEATH((void)Term({0}, term_bytes({'x'})).typ(), "The term has an invalid type code");
}

}  // namespace
}  // namespace skarnel::schema
