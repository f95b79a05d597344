/*
 * Checks the footer from both sides: the exact bytes a `FooterWriter` leaves, and what
 * `Footer::extract` makes of good and damaged files. `with_footer` produces files through the real
 * writer over a RAM directory, while `trailer` and `sized` assemble them by hand, so a writer and
 * a reader that shared the same mistake would still be caught. The last test covers the range of
 * index formats that `is_compatible` accepts.
 */
#include "skarnel/directory/footer.h"

#include <gtest/gtest.h>

#include <cstring>

#include <fmt/format.h>

#include "skarnel/directory/ram_directory.h"

namespace skarnel::directory {
namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// What a footer-writing sink leaves for the body.
std::vector<uint8_t> with_footer(std::string_view body) {
  RamDirectory ram;
  auto sink = ram.open_write("f");
  EXPECT_TRUE(sink);
  // Opening returns a buffered sink, and the footer writer is put directly on the sink inside it.
  // `into_inner` stops the program if bytes are buffered, so it has to come before the first
  // write.
  FooterWriter w(std::move(**sink).into_inner());
  EXPECT_TRUE(w.write_all(bytes_of(body)));
  EXPECT_TRUE(w.terminate());
  return *ram.atomic_read("f");
}

void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Length and magic are parameters of their own, not derived from `json`, so that a case can state
// a wrong value; `sized` is the form with the true ones.
std::vector<uint8_t> trailer(std::string_view json, uint32_t len, uint32_t magic,
                             std::string_view body = "") {
  std::vector<uint8_t> out = bytes_of(body);
  out.insert(out.end(), json.begin(), json.end());
  append_u32(out, len);
  append_u32(out, magic);
  return out;
}

std::vector<uint8_t> sized(std::string_view json) {
  return trailer(json, static_cast<uint32_t>(json.size()), 1337);
}

std::string footer_json(uint32_t format, uint32_t crc = 0) {
  // Version 9.99.1 differs from the engine's own, which shows that only the format decides and
  // makes the "9.99.x" in the error text recognisable.
  return Footer{{9, 99, 1, format}, crc}.to_json();
}

TEST(Footer, GoldenBytes) {
  EXPECT_EQ(crc32_of(bytes_of("abc")), 891568578u);
  const std::string abc_json =
      R"({"version":{"major":0,"minor":27,"patch":0,"index_format_version":7},"crc":891568578})";
  EXPECT_EQ(abc_json.size(), 85u);
  EXPECT_EQ(with_footer("abc"), trailer(abc_json, 85, 1337, "abc"));
  // 3 bytes of body, 85 of JSON, 4 of length and 4 of magic.
  EXPECT_EQ(with_footer("abc").size(), 96u);
  const std::string empty_json =
      R"({"version":{"major":0,"minor":27,"patch":0,"index_format_version":7},"crc":0})";
  auto empty = with_footer("");
  // The CRC of no bytes prints as "0", eight digits fewer than 891568578, hence 77 bytes of JSON
  // instead of 85.
  EXPECT_EQ(empty, trailer(empty_json, 77, 1337));
  EXPECT_EQ(empty.size(), 85u);
  // 0x4d is 77, the JSON length; 0x0539 is 1337. Both have their low byte first.
  const uint8_t tail[] = {0x4d, 0, 0, 0, 0x39, 0x05, 0, 0};
  EXPECT_EQ(0, std::memcmp(empty.data() + 77, tail, 8));
}

TEST(Footer, ExtractGivesTheBodyAndIgnoresTheCrc) {
  auto file = with_footer("abc");
  auto r = Footer::extract(FileSlice(SlabRef::from_vector(file)));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->first.crc, 891568578u);
  EXPECT_EQ(r->first.version, engine_version());
  auto body = r->second.read_bytes();
  EXPECT_EQ(std::string(body->data(), body->data() + body->len()), "abc");
  file[0] = 'x';  // the body changed after writing: not noticed
  EXPECT_TRUE(Footer::extract(FileSlice(SlabRef::from_vector(file))));
}

TEST(Footer, CrcFollowsPartialWrites) {
  // The CRC covers exactly the bytes the inner sink took, whatever the write sizes.
  RamDirectory ram;
  auto sink = ram.open_write("f");
  FooterWriter w(std::move(**sink).into_inner());
  std::vector<uint8_t> body(20000);
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 7);
  // The body goes in by two routes, 3 bytes through `write` and 19,997 through `write_all`, so the
  // CRC has to carry over from one call to the next.
  ASSERT_TRUE(w.write(std::span(body).first(3)));
  ASSERT_TRUE(w.write_all(std::span(body).subspan(3)));
  ASSERT_TRUE(w.terminate());
  auto r = Footer::extract(FileSlice(SlabRef::from_vector(*ram.atomic_read("f"))));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first.crc, crc32_of(body));
}

TEST(Footer, Damage) {
  const std::string ok_json = footer_json(7);
  const uint32_t ok_len = static_cast<uint32_t>(ok_json.size());
  // 50,000 bytes of footer JSON: the record padded with blanks.
  std::string long_json = ok_json;
  // Blanks after the closing brace are legal JSON, so the record still parses at exactly the
  // longest length allowed. The row with 50,001 is the first refused one.
  long_json.resize(50'000, ' ');
  // Each row is meant to reach one particular check. The 60,000 blanks make the file long enough
  // for the length it claims, leaving only the cap to refuse it. With `ok_len + 1` the footer
  // would need `ok_len + 9` bytes, one more than the file has. The JSON cut to 20 bytes has a
  // matching length, so it gets as far as the parser.
  const struct {
    std::vector<uint8_t> file;
    IoErrorKind kind;
    std::string message;  // empty: accepted
  } cases[] = {
      {{}, IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than 4 bytes (len=0)."},
      {bytes_of("abc"), IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than 4 bytes (len=3)."},
      {bytes_of("abcd"), IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {bytes_of("abcdefg"), IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {trailer(ok_json, ok_len, 1338), IoErrorKind::InvalidData,
       "Footer magic byte mismatch. File corrupted or index was created using old an skarnel version which "
       "is not "
       "supported anymore. Please use skarnel 0.15 or above to recreate the index."},
      {trailer("", 50'001, 1337, std::string(60'000, ' ')), IoErrorKind::InvalidData,
       "Footer seems invalid as it suggests a footer len of 50001. File is corrupted, or the index was "
       "created with "
       "a different & old version of skarnel."},
      {trailer(long_json, 50'000, 1337), IoErrorKind::Other, ""},
      {trailer(ok_json, ok_len + 1, 1337), IoErrorKind::UnexpectedEof,
       fmt::format("File corrupted. The file is smaller than it's footer bytes (len={}).", ok_len + 9)},
      {trailer(ok_json.substr(0, 20), 20, 1337), IoErrorKind::UnexpectedEof, "*"},
      {sized(R"({"crc":1,"crc":2,"version":{"major":0,"minor":0,"patch":0,"index_format_version":7}})"),
       IoErrorKind::InvalidData, "duplicate field `crc`"},
      {sized(R"({"version":{"major":0,"minor":0,"patch":0},"crc":1})"), IoErrorKind::InvalidData,
       "missing field `index_format_version`"},
  };
  for (const auto& c : cases) {
    auto r = Footer::extract(FileSlice(SlabRef::from_vector(c.file)));
    // In accepted rows `kind` is a filler that is not compared. The streamed `error()` is
    // evaluated only if the check fails, when there is an error to print.
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind, c.kind) << c.message;
    // A "*" leaves the parser's wording open; the kind has been compared by then.
    if (c.message != "*") {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(Footer, FormatVersionsFourToSevenAreReadable) {
  // 3 and 8 lie just outside the readable range on either side.
  for (uint32_t v : {3u, 4u, 5u, 6u, 7u, 8u}) {
    const std::string j = footer_json(v);
    auto r = Footer::extract(FileSlice(SlabRef::from_vector(trailer(j, uint32_t(j.size()), 1337))));
    // Extraction succeeds for all six formats, because it parses the version without judging it.
    ASSERT_TRUE(r);
    auto compatible = r->first.is_compatible();
    EXPECT_EQ(compatible.has_value(), v >= 4 && v <= 7) << v;
    if (!compatible) {
      // The library's 7 comes from `engine_version`, the other numbers from the footer in the
      // file.
      EXPECT_EQ(
          compatible.error().display(),
          fmt::format("Library version: 7, index version: {}. Change skarnel to a version compatible with "
                      "index format {} (e.g. 9.99.x) and rebuild your project.",
                      v, v));
    }
  }
}

}  // namespace
}  // namespace skarnel::directory
