/*
 * Checks mail reading end to end, on messages made at run time instead of stored samples. Python's
 * email package builds the eml bytes, which are mostly read straight from memory. For compound
 * files, each test first writes its streams as files in a temporary directory, then has the gsf
 * command pack them and reads the result. Both Python and gsf must therefore be on the machine.
 */
#include "extract/mail.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "extract/extract.h"
#include "extract/fixture.h"

namespace tolvenar::extract {
namespace {

namespace fs = std::filesystem;
using testing::python_output;

// `build` runs between the creation of `m` and the writing of its bytes, so a fragment only has to
// act on `m`.
std::string eml(const std::string& build) {
  return python_output("import sys\nfrom email.message import EmailMessage\nm = EmailMessage()\n" + build +
                       "\nsys.stdout.buffer.write(m.as_bytes())\n");
}

TEST(Eml, HeadersBodiesAndAttachments) {
  auto bytes = eml(R"(
m['From'] = 'J\u00f6rg M\u00fcller <joerg@example.com>'
m['To'] = 'a@example.com, Team: b@example.com, Bea <c@example.com>;'
m.set_content('Gr\u00fc\u00dfe aus K\u00f6ln\n', charset='iso-8859-1', cte='quoted-printable')
m.add_alternative('<p>Hallo <b>Welt</b></p>\n', subtype='html', cte='base64')
m.add_attachment(b'\x00\x01', maintype='application', subtype='octet-stream', filename='plan.pdf')
)");
  // Guards the premise: without a quoted-printable body, the expected "Grüße" would not prove that
  // decoding works.
  ASSERT_NE(bytes.find("quoted-printable"), std::string::npos);
  // The missing subject still gives an empty first line, while the missing Cc gives none. The
  // group name "Team" goes and its members stay; the attachment adds its file name, not its bytes.
  EXPECT_EQ(eml_bytes_text(bytes),
            "\nJörg Müller <joerg@example.com>\na@example.com, b@example.com, Bea <c@example.com>\n"
            "Grüße aus Köln\n\nHallo Welt\n\n\nplan.pdf\n");
}

TEST(Eml, EncodedSubject) {
  auto bytes = eml(R"(
m['Subject'] = 'Angebot f\u00fcr Sie'
m['Cc'] = 'x@example.com'
m.set_content('k\u00f6rper\n', cte='base64')
)");
  EXPECT_EQ(eml_bytes_text(bytes), "Angebot für Sie\nx@example.com\nkörper\n\n");
}

TEST(Eml, ReadsAtMostTheKindsCap) {
  std::string dir = "/tmp/tv-eml-XXXXXX";
  // mkdtemp writes the final name over the X's in place, so `path` can only be built afterwards.
  ASSERT_TRUE(::mkdtemp(dir.data()));
  std::string path = dir + "/big.eml";
  {
    // The inner block closes the stream, so everything is on disk before the file is read.
    std::ofstream f(path, std::ios::binary);
    f << "Subject: big\n\n";
    std::string block(1 << 20, 'a');
    // 61 blocks of 1 MiB are 63963136 bytes, more than a full block above the cap of 62914560.
    for (int i = 0; i < 61; ++i) f << block;
  }
  auto text = eml_text(path);
  ASSERT_TRUE(text);
  EXPECT_LE(text->size(), kMailCap);
  EXPECT_TRUE(text->starts_with("big\n"));
  fs::remove_all(dir);
  EXPECT_EQ(eml_text(path).error(), error_text(ENOENT));
}

// stream() records each name and pack_and_read() packs just those, so all streams must be written
// before it is called.
class Msg : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = "/tmp/tv-msg-XXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  void stream(const std::string& name, std::string_view bytes) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    names_.push_back(name);
  }
  // Each input byte becomes one code unit, low byte first: "Body" turns into 8 bytes.
  static std::string utf16(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
      out.push_back(c);
      out.push_back('\0');
    }
    return out;
  }
  // Packed with the compound-file tool of the reader library's own project.
  Res<std::string> pack_and_read() {
    // The cd lets gsf see bare file names. The names enter the shell command unquoted, so they
    // must hold no spaces or shell characters.
    std::string cmd = "cd " + dir_.string() + " && gsf createole mail.msg";
    for (const auto& n : names_) cmd += " " + n;
    EXPECT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0);
    return msg_text((dir_ / "mail.msg").string());
  }
  fs::path dir_;
  std::vector<std::string> names_;
};

TEST_F(Msg, FewLinesGetTheHtmlBody) {
  // The name's last four digits give the type: 001F is read as UTF-16, 001E as single-byte text.
  // The padding and the trailing zero unit must not reach the text.
  stream("__substg1.0_0037001F", utf16("  Betreff  ") + std::string(2, '\0'));
  stream("__substg1.0_0C1A001E", "M\xFCller");
  stream("__substg1.0_1000001F", utf16("Body"));
  stream("__substg1.0_10130102", "<p>Html &amp; mehr</p>");
  auto text = pack_and_read();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Betreff\nMüller\nBody\nHtml & mehr\n");
}

TEST_F(Msg, LongBodyKeepsHtmlOut) {
  // Ten lines are enough to leave the HTML body out; the single line of the test above is not.
  stream("__substg1.0_1000001E", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
  stream("__substg1.0_10130102", "<p>Html</p>");
  auto text = pack_and_read();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
}

TEST(MsgBytes, NotACompoundFile) {
  EXPECT_FALSE(msg_bytes_text("definitely not ole"));
  EXPECT_FALSE(msg_bytes_text(""));
}

}  // namespace
}  // namespace tolvenar::extract
