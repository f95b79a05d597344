/*
 * Pins the exact JSON text of the records and the exact error messages of their readers. Values
 * are written and compared as strings, or parsed from literals and read, so a change in key order,
 * omitted defaults or wording fails here.
 */
#include "fulltext/records.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvenar::fulltext {
namespace {

TEST(ContentRecords, WriteForms) {
  EXPECT_EQ(json::to_text(TextSpot{std::nullopt, 3, {"a", "b"}, false}), R"({"line":3,"parts":["a","b"]})");
  EXPECT_EQ(json::to_text(TextPage{2, true, "x"}), R"({"page":2,"ocr":true,"text":"x"})");
  // The NaN score must come out as null.
  FulltextHit hit{"r", "a/b.pdf", "b.pdf", std::nanf(""), TextUnit::kPage, {}, 0};
  EXPECT_EQ(
      json::to_text(hit),
      R"({"rootId":"r","rel":"a/b.pdf","name":"b.pdf","score":null,"unit":"page","spots":[],"more":0})");
  EXPECT_EQ(json::to_text(Response{{{1, "t"}}, {}, std::nullopt, std::nullopt}),
            R"({"pages":[[1,"t"]],"ocr":[],"text":null,"err":null})");
}

TEST(ContentRecords, StampRoundTripAndErrors) {
  Stamp s{10, 20, {}, false};
  EXPECT_EQ(json::to_text(s), R"({"s":10,"m":20})");
  auto back = read_stamp(*json::parse(json::to_text(s)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->m, 20u);
  EXPECT_EQ(read_stamp(*json::parse(R"({"s":1})")).error(), "missing field `m`");
  EXPECT_EQ(read_stamp(*json::parse(R"("x")")).error(), "invalid type: string \"x\", expected struct Stamp");
  EXPECT_EQ(json::to_text(Stamp{1, 2, {4}, true}), R"({"s":1,"m":2,"o":[4],"unit_page":true})");
}

TEST(ContentRecords, RequestTags) {
  EXPECT_EQ(read_request(*json::parse(R"({"op":"ocrPdf","path":"/x"})")).error(), "missing field `page`");
  EXPECT_EQ(read_request(*json::parse(R"({"op":"png","path":"/x"})")).error(),
            "unknown variant `png`, expected `pdf` or `ocrPdf`");
  // The tag is not counted, so two elements leave a length of 1 against the 2 fields needed.
  EXPECT_EQ(read_request(*json::parse(R"(["ocrPdf","/x"])")).error(),
            "invalid length 1, expected struct variant Request::OcrPdf with 2 elements");
  // The tag may stand last on input; writing puts op first again.
  auto ok = read_request(*json::parse(R"({"path":"/x","page":3,"op":"ocrPdf"})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(json::to_text(*ok), R"({"op":"ocrPdf","path":"/x","page":3})");
  // Covers both ways of leaving a value unset: text is missing, err is null.
  auto resp = read_response(*json::parse(R"({"pages":[],"ocr":[],"err":null})"));
  ASSERT_TRUE(resp);
  EXPECT_FALSE(resp->err);
}

}  // namespace
}  // namespace tolvenar::fulltext
