/*
 * Runs tables of short inputs through the HTML, RTF and MTEXT readings and compares the exact
 * text. Two further tests check that a stop request cuts a long HTML scan short, and in which
 * order a drawing's parts are written out.
 */
#include <gtest/gtest.h>

#include "extract/drawing.h"
#include "extract/extract.h"

namespace tolvenar::extract {
namespace {

TEST(HtmlToText, Table) {
  struct Case {
    std::string_view html, text;
  } cases[] = {
      {"a&lt;b&gt;c&nbsp;d", "a<b>c d"},
      {"&AMP; &bogus; &;", "&AMP; &bogus; &;"},
      {"&#x20AC;&#8364;&#X20ac;", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
      {"&#xD800;&#x110000;&#99999999999;&#+65;", "&#xD800;&#x110000;&#99999999999;A"},
      {"&auml;&Ouml;&szlig;&euro;&quot;&apos;", "\xC3\xA4\xC3\x96\xC3\x9F\xE2\x82\xAC\"'"},
      {"&toolongname1;", "&toolongname1;"},
      {"one</p>two<br/>three<br>four", "one\ntwo\nthreefour"},
      {"<tr><td>a</td><th>b</th></tr>", "\ta\tb\n"},
      {"x < y", "x < y"},
      {"<P>x</P>", "x"},
      {"a<script>var x='<p>';</script>b<STYLE>p{}</style>c", "abc"},
      {"a<style>never closed", "a"},
      {"a<scripted>b</scripted>c", "a"},
  };
  // The input is printed on a mismatch, since the table rows have no names.
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

TEST(HtmlToText, AStopEndsALongScanEarly) {
  // Runs of "&" and of empty script elements: millions of steps with no tag or text to end them.
  for (const std::string& html : {std::string(8 << 20, '&'), [] {
                                    std::string s;
                                    for (int i = 0; i < 100'000; ++i) s += "<script></script>";
                                    return s;
                                  }()}) {
    // Asks for a stop from the first poll on. The scope ends with each pass of the loop, so the
    // last check of this test runs without one.
    StopScope stop([] { return true; });
    // Read to its end, the first input would give back 8 MiB. The script elements leave no text
    // either way, so for them only cut() shows that the scan ended early.
    EXPECT_LT(html_to_text(html).size(), size_t{1} << 20);
    EXPECT_TRUE(stop.cut());
  }
  EXPECT_EQ(html_to_text(std::string(200'000, '&')), std::string(200'000, '&'));
}

// In the last row, the two bytes after the quote are "e" and the first half of "ä". The other half
// is left alone and becomes U+FFFD.
TEST(RtfToText, Table) {
  struct Case {
    std::string_view rtf, text;
  } cases[] = {
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}}Hello\\par World}", "Hello\nWorld"},
      {"\\'e4", "\xC3\xA4"},
      {"\\'zzab", "ab"},
      {"\\'+9x", "\tx"},
      {"\\'e", "e"},
      {"a{\\*\\generator x}b", "ab"},
      {"a\\tab b\\cell c\\row", "a\tb\tc\n"},
      {"\\u228?x", "?x"},
      {"\\fs-24 big", "big"},
      {"\\\\\\{\\}", "\\{}"},
      {"}}}a{\\info skipped}b", "ab"},
      {"a\r\nb\\", "ab"},
      {"\\'e\xC3\xA4zz", "\xEF\xBF\xBDzz"},
  };
  for (const auto& c : cases) EXPECT_EQ(rtf_to_text(c.rtf), c.text) << c.rtf;
}

// A code with an argument runs to its semicolon. With none, "\C" swallows the rest, while "\S1^2"
// still gives its fraction.
TEST(MtextPlain, Table) {
  struct Case {
    std::string_view value, text;
  } cases[] = {
      {"{\\fArial|b1;Hello}\\PWorld", "Hello\nWorld"},
      {"\\S1#2;", "1/2"},
      {"\\S1^2", "1/2"},
      {"a\\~b", "a b"},
      {"a\\\\b\\{\\}", "a\\b{}"},
      {"\\Lunder\\l\\Oover\\o", "underover"},
      {"\\H2.5x;big", "big"},
      {"\\Cno semicolon", ""},
      {"end\\", "end"},
  };
  for (const auto& c : cases) EXPECT_EQ(mtext_plain(c.value), c.text) << c.value;
}

TEST(DrawingText, EntitiesThenBlocksThenLayers) {
  Drawing d;
  // Entities keep their order, and attributes become NAME=value lines. The entity of another kind
  // and the blank text leave no line.
  d.entities = {DrawingOther{},
                DrawingText{"  Title  "},
                DrawingMText{"{\\fArial;A}\\PB"},
                DrawingInsert{{{"NR", "12"}, {"NAME", "Pump"}}},
                DrawingAttrib{"TAG", "v"},
                DrawingText{"   "}};
  // Block names starting with "*" are left out; only "Door" is expected.
  d.block_names = {"*Model_Space", "*U12", "Door"};
  d.layers = {"0", " Walls "};
  EXPECT_EQ(drawing_text(d), "Title\nA\nB\nNR=12\nNAME=Pump\nTAG=v\nDoor\n0\nWalls\n");
  Drawing empty;
  empty.layers = {"0"};
  EXPECT_EQ(drawing_text(empty), "0\n");
}

}  // namespace
}  // namespace tolvenar::extract
