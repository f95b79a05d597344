/*
 * Tests the file-type lookups and launches against a throwaway desktop instead of the user's. A
 * global environment writes MIME types, programs, icons and a fake `lp` into a temporary folder
 * and points the XDG variables and PATH there before the first test. The programs are shell
 * scripts that record their arguments in "<name>.argv" files, which the tests read back. The
 * properties test adds a private bus, first without and then with a mock file manager.
 */
#include "openwith/openwith.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/lang.h"
#include "platform/shell/opener.h"
#include "platform/testbus/testbus.h"

namespace tolvenar::openwith {
namespace {

namespace fs = std::filesystem;

// Creates missing folders and replaces an existing file. The temporary stream closes at the end of
// its statement, so the text is on disk before the mode changes.
void put(const fs::path& p, std::string_view text, bool exec = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  if (exec) chmod(p.c_str(), 0755);
}

// A missing file reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A private desktop: a MIME package, two programs that record their arguments, a default in
// mimeapps.list, a small hicolor theme and a fake `lp`. Set up before GIO reads anything.
struct Desktop : ::testing::Environment {
  static inline fs::path root;
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "tv-ow-XXXXXX").string();
    // mkdtemp replaces the six X in the string's own buffer, which is why `t` is not const.
    root = mkdtemp(t.data());
    fs::path data = root / "data", bin = root / "bin";
    put(data / "mime/packages/tolvenar-test.xml", R"(<?xml version="1.0"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-tolvenar-test">
    <comment>Tolvenar test file</comment>
    <sub-class-of type="text/plain"/>
    <glob pattern="*.tvt"/>
  </mime-type>
  <mime-type type="application/x-tolvenar-plain">
    <comment>Tolvenar plain file</comment>
    <glob pattern="*.tvp"/>
  </mime-type>
</mime-info>
)");
    // GIO reads the compiled MIME database, not the XML package, so the tool must run after the
    // package is written.
    ASSERT_EQ(std::system(("update-mime-database " + (data / "mime").string() + " >/dev/null 2>&1").c_str()),
              0);
    // Writes one argument per line and overwrites the file on each start, so a path split at its
    // spaces would show up as several lines.
    put(bin / "tv-browser",
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (root / "tv-browser.argv").string() + "\"\n", true);
    put(data / "applications/tv-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + (bin / "tv-browser").string() +
            " %u\nMimeType=x-scheme-handler/https;\n");
    // Both programs claim the test type, and only mimeapps.list decides between them.
    for (std::string app : {"tv-viewer", "tv-editor"}) {
      put(bin / app, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (root / (app + ".argv")).string() + "\"\n",
          true);
      put(data / "applications" / (app + ".desktop"),
          "[Desktop Entry]\nType=Application\nName=" + std::string(app == "tv-viewer" ? "Viewer" : "Editor") +
              "\nExec=" + (bin / app).string() + " %f\nIcon=" + app +
              "\nMimeType=application/x-tolvenar-test;\n");
    }
    // What the desktop's database tool writes on install; GIO looks types up through it.
    put(data / "applications/mimeinfo.cache",
        "[MIME Cache]\napplication/x-tolvenar-test=tv-viewer.desktop;tv-editor.desktop;\n"
        "x-scheme-handler/https=tv-browser.desktop;\n");
    // Makes the editor the default although the cache above names the viewer first, so the editor
    // at the front of a list is due to its default mark.
    put(root / "config/mimeapps.list",
        "[Default Applications]\napplication/x-tolvenar-test=tv-editor.desktop\n");
    // The theme lists its folders here; icons in unlisted ones would not be found.
    put(data / "icons/hicolor/index.theme",
        "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,48x48/mimetypes\n\n[48x48/apps]\nSize=48\n"
        "Context=Applications\nType=Threshold\n\n[48x48/"
        "mimetypes]\nSize=48\nContext=MimeTypes\nType=Threshold\n");
    // 48 pixels on purpose: an icon of 32 in the results shows that scaling took place.
    GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
    gdk_pixbuf_fill(pix, 0x3366ccff);
    // There is no picture for tv-viewer, which gives the tests a program without an icon.
    for (auto rel : {"48x48/apps/tv-editor.png", "48x48/mimetypes/application-x-tolvenar-test.png",
                     "48x48/mimetypes/application-x-tolvenar-plain.png"}) {
      fs::path p = data / "icons/hicolor" / rel;
      fs::create_directories(p.parent_path());
      gdk_pixbuf_save(pix, p.c_str(), "png", nullptr, nullptr);
    }
    g_object_unref(pix);
    // Succeeds unless the file lp.fail exists; a test creates that file to get a message on
    // standard error and exit code 1.
    put(bin / "lp",
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (root / "lp.argv").string() + "\"\nif [ -e \"" +
            (root / "lp.fail").string() +
            "\" ]; then echo 'lp: Error - no default destination available.' >&2; exit 1; fi\n",
        true);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // The system's MIME data stays visible: the image loaders sniff PNG through it.
    setenv("XDG_DATA_DIRS", (data.string() + ":/usr/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // Points to the same private folder, so system-wide associations from the usual configuration
    // folders stay out.
    setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
    // The private folder comes first, so the fake `lp` is found before a real one.
    setenv("PATH", (bin.string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership and
// deletes the object.
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new Desktop);

std::vector<std::string> lines(const fs::path& p) {
  // Launched programs run on their own, so this polls for up to 300 x 10 ms, about 3 seconds. If
  // the file never appears the result is empty and the comparison fails instead of hanging.
  for (int i = 0; i < 300 && !fs::exists(p); ++i) g_usleep(10000);
  g_usleep(20000);  // the recorder has written its lines
  std::vector<std::string> out;
  std::istringstream in(slurp(p));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The PNG's size, decoded.
std::pair<int, int> png_size(const std::string& data_url) {
  // Any failure, from a wrong prefix to undecodable data, ends as {0, 0}, which no expected size
  // matches.
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  if (!data_url.starts_with(kPrefix)) return {0, 0};
  gsize len = 0;
  guchar* bytes = g_base64_decode(data_url.c_str() + kPrefix.size(), &len);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  std::pair<int, int> size{0, 0};
  if (gdk_pixbuf_loader_write(loader, bytes, len, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    // The pixbuf belongs to the loader, so its size is read before the loader is released.
    GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader);
    size = {gdk_pixbuf_get_width(pix), gdk_pixbuf_get_height(pix)};
  }
  g_object_unref(loader);
  g_free(bytes);
  return size;
}

TEST(OpenWith, Extensions) {
  // Covers the last of two dots, a leading and a trailing dot, a dot only in the folder name, and
  // a backslash path.
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {{"/a/Bericht.PDF", "pdf"}, {"/a/archiv.tar.gz", "gz"},   {"/a/.gitignore", ""},
               {"/a/notiz.", ""},         {"/a/Ordner.alt/README", ""}, {"C:\\x\\Brief.DOCX", "docx"}};
  for (const auto& c : cases) EXPECT_EQ(file_extension(c.path), c.ext) << c.path;
  EXPECT_TRUE(valid_extension("appref-ms"));
  EXPECT_TRUE(valid_extension("a_1"));
  // Empty, 17 characters, a space, a dot, and a two-byte UTF-8 letter: one case for each rule.
  for (const char* bad : {"", "abcdefghijklmnopq", "a b", "a.b", "\xc3\xa4"})
    EXPECT_FALSE(valid_extension(bad)) << bad;
}

TEST(OpenWith, TypeInfoBatchAndCache) {
  clear_type_cache();
  auto first =
      files_type_info({"TVT", ".tvt", "..tvt", "", "a b", "tar.gz", "abcdefghijklmnopq", "exe", "LNK"});
  // Nine texts give three records: the three spellings of tvt fall together, the empty text, "a
  // b", "tar.gz" and the 17-letter one are invalid, and exe and lnk remain.
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].ext, "tvt");
  EXPECT_EQ(first[0].type_name, "Tolvenar test file");
  EXPECT_EQ(first[0].app_name, "Editor");
  ASSERT_TRUE(first[0].app_icon);
  EXPECT_EQ(png_size(*first[0].app_icon), (std::pair{32, 32}));
  ASSERT_TRUE(first[0].type_icon);
  EXPECT_EQ(png_size(*first[0].type_icon), (std::pair{32, 32}));
  EXPECT_TRUE(first[0].can_print);  // a kind of text/plain, and lp is there
  // These two are on the no-lookup list, so only the extension is filled in; can_print stays false
  // although `lp` is there.
  for (size_t i : {1, 2}) {
    EXPECT_EQ(first[i].ext, i == 1 ? "exe" : "lnk");
    EXPECT_FALSE(first[i].type_name || first[i].type_icon || first[i].app_name || first[i].can_print);
  }
  // Cached now: three equal entries.
  // Cached entries come first, then the newly computed ones.
  auto again = files_type_info({"PDF", "tvt", ".tvt"});
  // "PDF" was asked for first but comes last, since it was not cached. The repeated tvt gives two
  // entries because cached hits are not merged.
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].ext, "tvt");
  EXPECT_EQ(again[1].app_icon, first[0].app_icon);
  EXPECT_EQ(again[2].ext, "pdf");
  EXPECT_TRUE(files_type_info({}).empty());

  // No program: the type's own name and icon, nothing else.
  auto plain = files_type_info({"tvp"});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].type_name, "Tolvenar plain file");
  EXPECT_TRUE(plain[0].type_icon);
  // Not printable either: this type is not declared as a subclass of text/plain.
  EXPECT_FALSE(plain[0].app_name || plain[0].app_icon || plain[0].can_print);
}

TEST(OpenWith, ListsTheDefaultFirstAndOpens) {
  auto list = files_open_with_list("/store/x.tvt");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "tv-editor.desktop");
  EXPECT_TRUE(list[0].is_default);
  ASSERT_TRUE(list[0].icon);
  EXPECT_EQ(list[1].id, "tv-viewer.desktop");
  EXPECT_FALSE(list[1].is_default);
  EXPECT_FALSE(list[1].icon);  // its theme has no icon for it: the key is left out
  EXPECT_TRUE(files_open_with_list("/store/noext").empty());
  // Its extension has 17 characters, one more than allowed.
  EXPECT_TRUE(files_open_with_list("/store/x.abcdefghijklmnopq").empty());

  fs::path file = Desktop::root / "Datei mit Leerzeichen.tvt";
  put(file, "x");
  ASSERT_TRUE(files_open_with(file.string(), "tv-viewer.desktop"));
  // A single line means that the path with spaces arrived as one argument.
  EXPECT_EQ(lines(Desktop::root / "tv-viewer.argv"), (std::vector<std::string>{file.string()}));
}

TEST(OpenWith, RefusalsInBothLanguages) {
  // The second id differs from a real one only in case: opening compares ids exactly, unlike the
  // search for the default. None of the files exists, as each call is refused before the path is
  // used.
  struct Case {
    const char* path;
    const char* id;
    const char* de;
    const char* en;
  } cases[] = {
      {"/s/noext", "tv-viewer.desktop", "Keine Dateiendung.", "No file extension."},
      {"/s/x.tvt", "TV-viewer.desktop", "Programm nicht mehr zugeordnet.",
       "Program is no longer associated."},
      {"/s/x.tvt", "gone.desktop", "Programm nicht mehr zugeordnet.", "Program is no longer associated."},
  };
  for (bool english : {false, true}) {
    set_locale(english ? "en" : "de");
    for (const auto& c : cases) {
      auto r = files_open_with(c.path, c.id);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), english ? c.en : c.de);
    }
  }
}

TEST(OpenWith, PrintsThroughLp) {
  fs::path file = Desktop::root / "-n 2 Brief.tvt";
  ASSERT_TRUE(files_print(file.string()));
  // No file of that name was created; the fake `lp` only records its arguments. files_print has
  // waited for it, so the record is complete.
  EXPECT_EQ(lines(Desktop::root / "lp.argv"), (std::vector<std::string>{"--", file.string()}));
  put(Desktop::root / "lp.fail", "");
  auto r = files_print(file.string());
  ASSERT_FALSE(r);
  // The script's message ends in a line break, which files_print strips.
  EXPECT_EQ(r.error(), "lp: Error - no default destination available.");
  // Later print calls would fail if this marker stayed behind.
  fs::remove(Desktop::root / "lp.fail");
}

// The opener reports what GIO reports: a scheme without a handler fails.
TEST(OpenWith, OpenerHandsOverUnchanged) {
  EXPECT_EQ(shell::open_with_default_handler("HTTPS://Example.org/A"), std::nullopt);
  // Scheme and host keep their capitals, so the address was passed on without being normalised.
  EXPECT_EQ(lines(Desktop::root / "tv-browser.argv"), (std::vector<std::string>{"HTTPS://Example.org/A"}));
  auto teams = shell::open_with_default_handler("msteams:x");
  ASSERT_TRUE(teams);
  EXPECT_FALSE(teams->empty());
  // The "$1" would be lost if the path went through a shell on its way to the program.
  fs::path file = Desktop::root / "Plan $1.tvt";
  put(file, "x");
  EXPECT_EQ(shell::open_with_default_handler(file.string()), std::nullopt);
  EXPECT_EQ(lines(Desktop::root / "tv-editor.argv"), (std::vector<std::string>{file.string()}));
}

// The properties sheet through the file manager on the bus: the file as a percent-encoded URI;
// without a file manager the refusal in both languages.
TEST(OpenWith, PropertiesThroughTheFileManager) {
  platform::testbus::PrivateBus bus;
  fs::path file = Desktop::root / "Plan #1 ä.tvt";
  // Must run before the mock service starts: on the still empty bus nobody answers, which is the
  // refusal tested here.
  for (auto [lang, text] :
       {std::pair{"de", "Eigenschaften nicht verfügbar."}, {"en", "Properties not available."}}) {
    set_locale(lang);
    auto none = files_system_properties(file.string(), bus.address());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), text);
  }
  // A python-dbusmock template with one method that takes an array of strings and a string and
  // returns nothing.
  put(Desktop::root / "fm.py",
      "BUS_NAME = 'org.freedesktop.FileManager1'\nMAIN_OBJ = '/org/freedesktop/FileManager1'\n"
      "MAIN_IFACE = 'org.freedesktop.FileManager1'\nSYSTEM_BUS = False\n\n"
      "def load(mock, parameters):\n    mock.AddMethods(MAIN_IFACE, [('ShowItemProperties', 'ass', '', "
      "'')])\n");
  platform::testbus::MockService manager(bus, {"--template", (Desktop::root / "fm.py").string()},
                                         "org.freedesktop.FileManager1", (Desktop::root / "fm.log").string());
  ASSERT_TRUE(files_system_properties(file.string(), bus.address()));
  // The space becomes %20, "#" becomes %23, and "ä" becomes its two UTF-8 bytes, %C3%A4. An
  // unescaped "#" would start a URI fragment and cut the name short.
  const std::string uri = "file://" + Desktop::root.string() + "/Plan%20%231%20%C3%A4.tvt";
  EXPECT_NE(manager.log().find("ShowItemProperties [\"" + uri + "\"] \"\""), std::string::npos)
      << manager.log();
}

}  // namespace
}  // namespace tolvenar::openwith
