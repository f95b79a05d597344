#include "preview/source.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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
    roots_.replace({{"r", (dir_ / "root").string()}}, {});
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
  std::string out_link = (dir_ / "root" / "out.dwg").string(), in_link = (dir_ / "root" / "in.dwg").string();
  fs::create_symlink(outside, out_link);
  fs::create_symlink(plain, in_link);
  struct Case {
    std::string path, en, de;
  } cases[] = {
      {in_temp, "accepted", "accepted"},
      {plain, "accepted", "accepted"},
      {(dir_ / "root" / "missing.dwg").string(), "accepted", "accepted"},
      {cloud, "online: The file is only in the cloud.", "online: Datei liegt nur in der Cloud."},
      {outside, outside + " is outside the storage location.", outside + " liegt außerhalb der Ablage."},
      {out_link, out_link + " is outside the storage location.", out_link + " liegt außerhalb der Ablage."},
      {in_link, "accepted", "accepted"},
  };
  for (const auto& c : cases) {
    set_locale("en");
    EXPECT_EQ(answer(c.path), c.en) << c.path;
    set_locale("de");
    EXPECT_EQ(answer(c.path), c.de) << c.path;
  }
  // The path to read is the link's target, which the readers open without following links.
  EXPECT_EQ(local_source(roots_, in_link, dir_ / "temp").value_or(""), fs::canonical(plain).string());
}

TEST(PreviewFolder, RuntimeDirElseCache) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
  EXPECT_EQ(preview_folder("/c"), fs::path("/run/user/7/tolvenar-vorschau"));
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(preview_folder("/c"), fs::path("/c/tolvenar-vorschau"));
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace tolvenar::preview
