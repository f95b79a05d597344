// tolvenar_assetgen <dist-folder> <output.cpp>: writes the embedded asset table. A missing
// folder gives a table with a small built-in page, so the program builds without the front end.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "context/assetgen.h"

int main(int argc, char** argv) {
  using namespace tolvenar::context;
  if (argc != 3) {
    std::fprintf(stderr, "usage: tolvenar_assetgen <dist-folder> <output.cpp>\n");
    return 2;
  }
  std::filesystem::path dist = argv[1];
  std::vector<SourceFile> files;
  if (std::filesystem::exists(dist / "index.html")) {
    auto read = read_tree(dist);
    if (!read) {
      std::fprintf(stderr, "tolvenar_assetgen: %s\n", read.error().c_str());
      return 1;
    }
    files = std::move(*read);
  } else {
    std::fprintf(stderr, "tolvenar_assetgen: %s has no index.html, embedding the built-in page\n",
                 dist.c_str());
    files = fallback_files();
  }
  auto source = generate_table_source(files);
  if (!source) {
    std::fprintf(stderr, "tolvenar_assetgen: %s\n", source.error().c_str());
    return 1;
  }
  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << *source;
    if (!out) {
      std::fprintf(stderr, "tolvenar_assetgen: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  std::filesystem::rename(tmp, argv[2]);
  return 0;
}
