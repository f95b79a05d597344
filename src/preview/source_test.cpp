/*
 * Runs `local_source` against real files and `preview_folder` against a changed environment. The
 * fixture builds a fresh tree for each test with a storage root and a preview folder side by side,
 * so that a path can lie in either or in neither. `answer` turns acceptance and refusal alike into
 * one string, which lets a table compare both in two languages.
 */
#include "preview/source.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "platform/fs/meta.h"

namespace tolvenar::preview {
namespace {

namespace fs = std::filesystem;
namespace pfs = platform::fs;

class LocalSource : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-src-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directories(dir_ / "root");
    fs::create_directories(dir_ / "temp");
    // Just `root` is registered, so files in `temp` can be accepted by the preview folder rule
    // alone.
    roots_.replace({{"r", (dir_ / "root").string()}}, {});
    // The table test ends with "de" set; starting from "en" keeps the tests independent of their
    // order.
    set_locale("en");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string put(const fs::path& p) {
    std::ofstream(p) << "x";
    return p.string();
  }
  std::string answer(std::string_view path) {
    auto r = local_source(roots_, path, dir_ / "temp");
    return r ? "accepted" : r.error();
  }

  fs::path dir_;
  fsops::Roots roots_;
};

TEST_F(LocalSource, Table) {
  std::string in_temp = put(dir_ / "temp" / "copy.las");
  std::string plain = put(dir_ / "root" / "a.dwg");
  std::string cloud = put(dir_ / "root" / "cloud.dwg");
  ASSERT_EQ(pfs::write_cloud_bits(cloud, pfs::kAttrOffline), 0);
  std::string outside = put(dir_ / "o.dwg");
  std::string pipe = (dir_ / "root" / "pipe.las").string(), temp_pipe = (dir_ / "temp" / "pipe.las").string();
  // Nothing opens these pipes for writing, so a plain blocking open for reading would hang here
  // instead of failing.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(temp_pipe.c_str(), 0600), 0);
  fs::create_directories(dir_ / "root" / "ordner");
  std::string out_link = (dir_ / "root" / "out.dwg").string(), in_link = (dir_ / "root" / "in.dwg").string();
  fs::create_symlink(outside, out_link);
  fs::create_symlink(plain, in_link);
  struct Case {
    std::string path, en, de;
  } cases[] = {
      {in_temp, "accepted", "accepted"},
      {plain, "accepted", "accepted"},
      {(dir_ / "root" / "missing.dwg").string(), "", ""},
      {cloud, "online: The file is only in the cloud.", "online: Datei liegt nur in der Cloud."},
      {outside, outside + " is outside the storage location.", outside + " liegt außerhalb der Ablage."},
      {out_link, out_link + " is outside the storage location.", out_link + " liegt außerhalb der Ablage."},
      {in_link, "accepted", "accepted"},
      {pipe, pipe + " is not a regular file.", pipe + " ist keine gewöhnliche Datei."},
      {temp_pipe, temp_pipe + " is not a regular file.", temp_pipe + " ist keine gewöhnliche Datei."},
      {(dir_ / "root" / "ordner").string(), os_error_text(EISDIR), os_error_text(EISDIR)},
  };
  for (const auto& c : cases)
    for (const char* lang : {"en", "de"}) {
      set_locale(lang);
      const std::string& want = lang == std::string("en") ? c.en : c.de;
      // An empty expectation stands for the system's text for a missing file, built after the
      // language is set.
      EXPECT_EQ(answer(c.path), want.empty() ? os_error_text(ENOENT) : want) << c.path;
    }
  // The source named is the link's target.
  auto in = local_source(roots_, in_link, dir_ / "temp");
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->path, fs::canonical(plain).string());
}

// What is read is the file the check found: a folder swapped for a link to the outside after
// the check leads nowhere, the descriptor still reads the checked file.
TEST_F(LocalSource, TheOpenedSourceOutlivesASwapOnTheWay) {
  fs::create_directories(dir_ / "root" / "d");
  fs::create_directories(dir_ / "outside");
  std::ofstream(dir_ / "root" / "d" / "scan.xyz") << "1 2 3\n";
  std::ofstream(dir_ / "outside" / "scan.xyz") << "9 9 9\n";
  auto source = local_source(roots_, (dir_ / "root" / "d" / "scan.xyz").string(), dir_ / "temp");
  ASSERT_TRUE(source) << source.error();
  // The rename keeps the opened file itself, while its old path now leads to the file with the
  // nines.
  fs::rename(dir_ / "root" / "d", dir_ / "root" / "away");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "root" / "d");
  std::string text;
  // Reading stops at the first blank: "1" from the checked file, "9" had the path been followed
  // again.
  std::ifstream(source->fd_path()) >> text;
  EXPECT_EQ(text, "1");
  // The format has to come from `path`, because a name such as /proc/self/fd/7 has no extension.
  EXPECT_EQ(fs::path(source->path).extension(), ".xyz");
}

TEST(PreviewFolder, RuntimeDirElseCache) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied at once, because the later setenv may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
  EXPECT_EQ(preview_folder("/c"), fs::path("/run/user/7/tolvenar-vorschau"));
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(preview_folder("/c"), fs::path("/c/tolvenar-vorschau"));
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace tolvenar::preview
