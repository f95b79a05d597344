// Helpers of the index tests: trees built from path lists, and temporary folders.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "index/fold.h"
#include "index/tree.h"

namespace tolvenar::index::testing {

// Adds "a/b/" (folder, trailing "/") or "a/b.txt" (file); parents must exist. Child lists sorted.
inline uint32_t add_path(RootTree& t, const std::string& path, uint64_t size = 0, uint32_t attrs = 0) {
  bool folder = path.ends_with('/');
  std::string p = folder ? path.substr(0, path.size() - 1) : path;
  auto cut = p.rfind('/');
  // A path without "/" hangs off the root, row 0. For "a/b.txt" the parent is whatever `find`
  // returns for "a", and the name is "b.txt".
  uint32_t parent = cut == std::string::npos ? 0 : *t.find(0, p.substr(0, cut));
  std::string name = cut == std::string::npos ? p : p.substr(cut + 1);
  NodeData d;
  d.parent = parent;
  d.folder = folder;
  d.size = size;
  d.attributes = attrs;
  uint32_t n = t.add_node(d, name, fold_for_search(name));
  // `add_node` links the child at the end of the list, so it still has to be moved to its place.
  t.place_sorted(n);
  return n;
}

// Paths are added in the order given, so a folder has to come before what it holds.
inline RootTree tree_of(const std::vector<std::string>& paths, const std::string& folder = "/p") {
  RootTree t = RootTree::make(folder, nullptr);
  for (const auto& p : paths) add_path(t, p);
  return t;
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // `mkdtemp` writes the chosen name over the X's, hence a mutable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tvidx-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The `error_code` overload reports failure without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  void file(const std::string& rel, const std::string& body = "x") const {
    auto p = path / rel;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the body is written before
    // returning.
    std::ofstream(p) << body;
  }
  void folder(const std::string& rel) const { std::filesystem::create_directories(path / rel); }
};

}  // namespace tolvenar::index::testing
