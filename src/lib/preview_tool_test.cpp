// The preview commands through the test tool's call path.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "extract/fixture.h"
#include "lib/cmd_helpers.h"
#include "lib/test_app.h"

namespace tolvenar::lib {
namespace {

namespace fs = std::filesystem;

// Fixture with one storage root "r" at dir_/root, so files beside it in dir_ count as outside.
// Calls are JSON text put together from raw strings, and answers are compared in their "ok", "raw"
// or "err" line form.
class PreviewTool : public testing::HeadlessAppTest {
 protected:
  void SetUp() override {
    HeadlessAppTest::SetUp();
    root_ = (dir_ / "root").string();
    fs::create_directories(root_);
    // The path is spliced into the JSON unescaped, so it must hold no quote or backslash. A failed
    // assertion here keeps the test body from running.
    ASSERT_EQ(call(R"({"name":"files_set_roots","body":{"roots":[{"id":"r","path":")" + root_ + R"("}]}})")
                  .substr(0, 3),
              "ok ");
  }
  // The path of an "ok \"…\"" answer.
  std::string answered_path(const std::string& answer) {
    // Cuts the four leading characters and the closing quote: ok "/a" has 7 characters, so
    // substr(4, 2) leaves /a. Any other answer gives an empty string. JSON escapes are not undone.
    if (!answer.starts_with("ok \"") || !answer.ends_with("\"")) return "";
    return answer.substr(4, answer.size() - 5);
  }
  // The body is a ready JSON member such as "bodyHex":"6869", not a bare value; the header "-"
  // leaves the headers out altogether.
  std::string temp_file(const std::string& header, const std::string& body) {
    std::string headers = header == "-" ? "" : R"(,"headers":{"X-Tolvenar-Name":")" + header + R"("})";
    return call(R"({"name":"preview_temp_file",)" + body + headers + "}");
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root_;
};

TEST_F(PreviewTool, TempFileNamesAndContents) {
  // Names are percent-decoded and cut to their last path part; the characters : and ? become _. A
  // missing name, a broken escape as in 50%.pdf or a bare .. falls back to datei. Content may come
  // as hex, as a byte array ([104,105] is hi) or as a text object, whose é is written as the UTF-8
  // bytes c3 a9.
  struct Case {
    std::string header, body, name, content;
  } cases[] = {
      {"-", R"("bodyHex":"6869")", "datei", "hi"},
      {"Bericht%20M%C3%A4rz.pdf", R"("bodyHex":"00ff")", "Bericht März.pdf", std::string("\0\xff", 2)},
      {"50%.pdf", R"("bodyHex":"6869")", "datei", "hi"},
      {"..%2F..%2Fboot.ini", R"("bodyHex":"6869")", "boot.ini", "hi"},
      {"a:b?.txt", R"("body":[104,105])", "a_b_.txt", "hi"},
      {"x%2F..", R"("bodyHex":"")", "datei", ""},
      {"t.txt", R"("body":{"text":"h\u00e9"})", "t.txt", "h\xc3\xa9"},
  };
  fs::path folder = fs::weakly_canonical(preview_folder(app_));
  for (const auto& c : cases) {
    std::string answer = temp_file(c.header, c.body);
    fs::path p = answered_path(answer);
    ASSERT_FALSE(p.empty()) << c.header << " " << answer;
    EXPECT_EQ(p.filename().string(), c.name) << c.header;
    // Two steps up, because each copy lies in a subfolder of the preview folder, not directly in
    // it.
    EXPECT_EQ(fs::weakly_canonical(p.parent_path().parent_path()), folder) << answer;
    EXPECT_EQ(slurp(p), c.content) << c.header;
  }
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(PreviewTool, TempFileRefusesOtherContentAndNeverReusesAPath) {
  EXPECT_EQ(temp_file("x.txt", R"("body":5)"), "err Expected content as raw data.");
  EXPECT_EQ(temp_file("x.txt", R"("body":{"other":"a"})"), "err Expected content as raw data.");
  set_locale("de");
  EXPECT_EQ(temp_file("x.txt", R"("body":5)"), "err Inhalt als Rohdaten erwartet.");
  set_locale("en");
  std::string a = answered_path(temp_file("same.txt", R"("bodyHex":"6869")"));
  std::string b = answered_path(temp_file("same.txt", R"("bodyHex":"6869")"));
  EXPECT_NE(a, b);
  // Reading 5 bytes from offset 1 of the two-byte hi stops at the end and gives just i, hex 69.
  EXPECT_EQ(call(R"({"name":"files_read_range","body":{"path":")" + a + R"(","offset":1,"length":5}})"),
            "raw 69");
}

TEST_F(PreviewTool, SourceCheckComesFirst) {
  std::string outside = (dir_ / "elsewhere.dwg").string();
  // The file exists and is no drawing, yet the error must be about its place, which shows that the
  // content was not judged first.
  std::ofstream(outside) << "x";
  EXPECT_EQ(call(R"({"name":"preview_dwg","body":{"path":")" + outside + R"("}})"),
            "err " + outside + " is outside the storage location.");
  EXPECT_EQ(call(R"({"name":"preview_shell_image","body":{"path":")" + outside + R"(","size":64}})"),
            "err " + outside + " is outside the storage location.");
  set_locale("de");
  EXPECT_EQ(call(R"({"name":"preview_dwg","body":{"path":")" + outside + R"("}})"),
            "err " + outside + " liegt außerhalb der Ablage.");
  // Back to English, as the searches for English words below would prove nothing on a German text.
  set_locale("en");
  std::ofstream(root_ + "/plan.dwg") << "not a drawing";
  // Inside a root the drawing reader gets the file; bytes that are no drawing give its error text.
  std::string r = call(R"({"name":"preview_dwg","body":{"path":")" + root_ + R"(/plan.dwg"}})");
  EXPECT_TRUE(r.starts_with("err ")) << r;
  EXPECT_EQ(r.find("not available"), std::string::npos) << r;
  EXPECT_EQ(r.find("outside"), std::string::npos) << r;
}

TEST_F(PreviewTool, PointsOfATemporaryCopyAndOfTheRoots) {
  std::string copy = answered_path(temp_file("scan.xyz", R"("body":{"text":"1 2 3\n4 6 8\n"})"));
  ASSERT_FALSE(copy.empty());
  // The requested size 10 comes back as a 64 by 64 picture. The two points give the bounds as
  // minima, then maxima: 1,2,3 and 4,6,8. The comparison stops before the picture data.
  std::string r = call(R"({"name":"preview_points","body":{"path":")" + copy + R"(","size":10}})");
  ASSERT_TRUE(r.starts_with("ok ")) << r;
  EXPECT_EQ(
      r.substr(3, r.find(R"(,"png")") - 3),
      R"({"format":"XYZ","version":null,"points":2,"estimated":true,"bounds":[1,2,3,4,6,8],"crs":null,)"
      R"("attributes":[],"classes":[],"scans":null,"sampled":2,"partial":false,"width":64,"height":64)");
  EXPECT_EQ(call(R"({"name":"files_read_range","body":{"path":")" + copy + R"(","offset":2,"length":3}})"),
            "raw 322033");

  std::string outside = (dir_ / "elsewhere.xyz").string();
  std::ofstream(outside) << "1 2 3\n";
  EXPECT_EQ(call(R"({"name":"preview_points","body":{"path":")" + outside + R"("}})"),
            "err " + outside + " is outside the storage location.");
  // A missing file inside the root passes the place check and gives the system's error instead.
  EXPECT_EQ(call(R"({"name":"preview_points","body":{"path":")" + root_ + R"(/gone.las"}})"),
            "err No such file or directory (os error 2)");
  std::ofstream(root_ + "/plan.ply") << "ply\nformat ascii 1.0\nend_header\n";
  EXPECT_EQ(call(R"({"name":"preview_points","body":{"path":")" + root_ + R"(/plan.ply"}})"),
            "err PLY: x fehlt");
}

TEST_F(PreviewTool, OfficeTextOfSlidesAndOpenDocuments) {
  auto write = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  // The second slide is packed before the first, so the answer shows that pages follow the slide
  // number, not the archive order.
  write(root_ + "/folien.pptx",
        extract::testing::python_zip("z.writestr('ppt/slides/slide2.xml', '<p:sld><a:p><a:r><a:t>Zweite "
                                     "&amp; letzte</a:t></a:r></a:p></p:sld>')\n"
                                     "z.writestr('ppt/slides/slide1.xml', '<p:sld><a:p><a:r><a:t>Erste "
                                     "Folie</a:t></a:r></a:p></p:sld>')"));
  write(root_ + "/bericht.odt",
        extract::testing::python_zip(
            "z.writestr('content.xml', '<office:text><text:p>Absatz eins</text:p></office:text>')"));
  write(root_ + "/foto.png", "png");
  struct Case {
    std::string name, answer;
  } cases[] = {
      {"folien.pptx", R"(ok [{"page":1,"text":"Erste Folie\n"},{"page":2,"text":"Zweite & letzte\n"}])"},
      {"bericht.odt", R"(ok [{"text":"Absatz eins\n"}])"},
      {"foto.png", "ok []"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(R"({"name":"preview_office_text","body":{"path":")" + root_ + "/" + c.name + R"("}})"),
              c.answer)
        << c.name;
  // An empty .pptx is no archive and gives an error, whereas foto.png above, a type without office
  // text, gives an empty list.
  std::string copy = answered_path(temp_file("kopie.pptx", R"("bodyHex":"")"));
  EXPECT_TRUE(
      call(R"({"name":"preview_office_text","body":{"path":")" + copy + R"("}})").starts_with("err "));
  std::string outside = (dir_ / "elsewhere.odp").string();
  write(outside, "x");
  EXPECT_EQ(call(R"({"name":"preview_office_text","body":{"path":")" + outside + R"("}})"),
            "err " + outside + " is outside the storage location.");
}

}  // namespace
}  // namespace tolvenar::lib
