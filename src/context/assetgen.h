// The build step that turns the front end's build output into the embedded asset table: reads
// the files, compresses each with brotli (22-bit window), finds a perfect-hash key and
// displacement pairs under which every path has its own slot, computes the script policy hashes,
// and writes the table as C++ source. Runs at build time only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/text.h"
#include "context/assets.h"

namespace tolvenar::context {

struct SourceFile {
  std::string path;  // "/index.html", "/assets/…"
  std::string bytes;
};

struct PhfLayout {
  uint64_t key = 0;
  std::vector<Displacement> displacements;
  std::vector<size_t> slot_to_input;  // input index stored at each slot
};

// The smallest whole number not below n / 5 (at least 1).
size_t displacement_count(size_t n);

// Finds a layout for `paths` (distinct), trying keys from `first_key` on in a fixed sequence, so
// the same input gives the same table. Fails for an empty list or when no key works.
Res<PhfLayout> build_phf(std::span<const std::string> paths, uint64_t first_key);

// One complete brotli stream of `bytes`, 22-bit window.
std::string brotli_compress(std::string_view bytes, int quality = 11);

// "'sha256-<base64 of SHA-256>'"
std::string sha256_policy_hash(std::string_view bytes);

// Every regular file below `dir`, paths relative to it with a leading "/", sorted by path.
Res<std::vector<SourceFile>> read_tree(const std::filesystem::path& dir);

// The page served when the front end was not built.
std::vector<SourceFile> fallback_files();

// C++ source that defines `embedded_assets()`.
Res<std::string> generate_table_source(const std::vector<SourceFile>& files);

}  // namespace tolvenar::context
