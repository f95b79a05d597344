#include "context/assetgen.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>

#include "context/siphash.h"

namespace tolvenar::context {

namespace fs = std::filesystem;

size_t displacement_count(size_t n) { return std::max<size_t>(1, (n + 4) / 5); }

namespace {

uint64_t next_key(uint64_t& state) {
  // splitmix64: a fixed sequence of candidate keys.
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

struct Hashes {
  uint32_t g, f1, f2;
};

std::optional<PhfLayout> try_key(std::span<const std::string> paths, uint64_t key) {
  const size_t n = paths.size();
  const size_t nd = displacement_count(n);
  std::vector<Hashes> hs(n);
  std::vector<std::vector<size_t>> buckets(nd);
  for (size_t i = 0; i < n; ++i) {
    Hash128 h = siphash13_128(0, key, paths[i]);
    hs[i] = {uint32_t(h.h1 >> 32), uint32_t(h.h1), uint32_t(h.h2)};
    buckets[hs[i].g % nd].push_back(i);
  }
  std::vector<size_t> order(nd);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });

  PhfLayout out;
  out.key = key;
  out.displacements.assign(nd, {0, 0});
  constexpr size_t kFree = SIZE_MAX;
  out.slot_to_input.assign(n, kFree);
  std::vector<uint64_t> tried(n, 0);  // generation mark per slot for the current attempt
  uint64_t generation = 0;
  std::vector<uint32_t> slots;
  for (size_t b : order) {
    const auto& bucket = buckets[b];
    if (bucket.empty()) continue;
    bool placed = false;
    for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++generation;
        slots.clear();
        bool ok = true;
        for (size_t i : bucket) {
          uint32_t slot = uint32_t((d2 + hs[i].f1 * d1 + hs[i].f2) % n);
          if (out.slot_to_input[slot] != kFree || tried[slot] == generation) {
            ok = false;
            break;
          }
          tried[slot] = generation;
          slots.push_back(slot);
        }
        if (!ok) continue;
        for (size_t k = 0; k < bucket.size(); ++k) out.slot_to_input[slots[k]] = bucket[k];
        out.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return out;
}

void append_literal(std::string& out, std::string_view bytes) {
  out += '"';
  size_t col = 0;
  for (unsigned char c : bytes) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out += buf;
    if (++col == 32) {
      out += "\"\n    \"";
      col = 0;
    }
  }
  out += '"';
}

void append_text_literal(std::string& out, std::string_view text) {
  // Paths and hashes: printable ASCII is written as is, everything else escaped.
  out += '"';
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += char(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += '"';
}

}  // namespace

Res<PhfLayout> build_phf(std::span<const std::string> paths, uint64_t first_key) {
  if (paths.empty()) return fail("asset table: no files");
  uint64_t key = first_key;
  uint64_t state = first_key;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (auto layout = try_key(paths, key)) return *layout;
    key = next_key(state);
  }
  return fail("asset table: no hash key places every path in its own slot");
}

std::string brotli_compress(std::string_view bytes, int quality) {
  BrotliEncoderState* enc = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(enc, BROTLI_PARAM_QUALITY, uint32_t(quality));
  BrotliEncoderSetParameter(enc, BROTLI_PARAM_LGWIN, 22);
  BrotliEncoderSetParameter(enc, BROTLI_PARAM_SIZE_HINT, uint32_t(std::min<size_t>(bytes.size(), 1u << 30)));
  std::string out;
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t avail_in = bytes.size();
  uint8_t buf[65536];
  while (true) {
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    BrotliEncoderCompressStream(enc, BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out, &next_out,
                                nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    if (BrotliEncoderIsFinished(enc)) break;
  }
  BrotliEncoderDestroyInstance(enc);
  return out;
}

std::string sha256_policy_hash(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  int len = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), size_t(len)) + "'";
}

Res<std::vector<SourceFile>> read_tree(const fs::path& dir) {
  std::vector<SourceFile> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!in) return fail("cannot read " + it->path().string());
    std::string rel = fs::relative(it->path(), dir).generic_string();
    files.push_back({"/" + rel, ss.str()});
  }
  if (ec) return fail("cannot list " + dir.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return files;
}

std::vector<SourceFile> fallback_files() {
  return {{"/index.html",
           "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\">"
           "<title>Tolvenar Doraduza</title></head><body><p>Tolvenar Doraduza: "
           "the front end was not built (make frontend).</p></body></html>\n"}};
}

Res<std::string> generate_table_source(const std::vector<SourceFile>& files) {
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  auto layout = build_phf(paths, 0xa178ef5cd7263925ULL);
  if (!layout) return std::unexpected(layout.error());
  std::string page_path = "/index.html";
  auto page_layout = build_phf(std::span(&page_path, 1), layout->key);
  if (!page_layout) return std::unexpected(page_layout.error());

  // Compressing at the highest quality is nearly all of the build step's time: the files go to
  // every processor at once, largest first, each on its own, so the output is the same however
  // many there are.
  std::vector<size_t> order(files.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return files[a].bytes.size() > files[b].bytes.size(); });
  std::vector<std::string> packed(files.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < order.size();) packed[order[k]] = brotli_compress(files[order[k]].bytes);
  };
  size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), files.size());
  {
    std::vector<std::jthread> workers(threads - 1);
    for (auto& w : workers) w = std::jthread(work);
    work();
  }

  std::string out;
  out += "// Generated by tolvenar_assetgen from the front end's build output. Do not edit.\n";
  out += "#include \"context/assets.h\"\n\nnamespace tolvenar::context {\nnamespace {\n\n";
  for (size_t slot = 0; slot < files.size(); ++slot) {
    out += "constexpr char kData" + std::to_string(slot) + "[] =\n    ";
    append_literal(out, packed[layout->slot_to_input[slot]]);
    out += ";\n";
  }
  out += "\nconstexpr AssetEntry kEntries[] = {\n";
  for (size_t slot = 0; slot < files.size(); ++slot) {
    const SourceFile& f = files[layout->slot_to_input[slot]];
    out += "    {";
    append_text_literal(out, f.path);
    out += ", {kData" + std::to_string(slot) + ", sizeof(kData" + std::to_string(slot) + ") - 1}},\n";
  }
  out += "};\n\nconstexpr Displacement kDisplacements[] = {\n";
  for (const auto& d : layout->displacements)
    out += "    {" + std::to_string(d.d1) + "u, " + std::to_string(d.d2) + "u},\n";
  out += "};\n\nconstexpr PolicyHash kScriptHashes[] = {\n";
  size_t n_scripts = 0;
  for (const auto& f : files) {
    if (f.path.size() < 3 || f.path.substr(f.path.size() - 3) != ".js") continue;
    out += "    {HashKind::kScript, ";
    append_text_literal(out, sha256_policy_hash(f.bytes));
    out += "},\n";
    ++n_scripts;
  }
  if (n_scripts == 0) out += "    {HashKind::kScript, \"\"},\n";  // placeholder, cut below
  out += "};\n\n";
  char key_text[64];
  std::snprintf(key_text, sizeof key_text, "0x%016llxULL", (unsigned long long)layout->key);
  char page_key_text[64];
  std::snprintf(page_key_text, sizeof page_key_text, "0x%016llxULL", (unsigned long long)page_layout->key);
  out += "constexpr Displacement kPageDisplacements[] = {{" +
         std::to_string(page_layout->displacements[0].d1) + "u, " +
         std::to_string(page_layout->displacements[0].d2) + "u}};\n";
  out += "constexpr PageHashEntry kPageEntries[] = {{\"/index.html\", {}}};\n\n";
  out += "}  // namespace\n\nconst AssetTable& embedded_assets() {\n";
  out += "  static const AssetTable table{kDisplacements, kEntries, " + std::string(key_text) +
         ",\n      std::span<const PolicyHash>(kScriptHashes, " + std::to_string(n_scripts) +
         "),\n      kPageDisplacements, kPageEntries, " + page_key_text + "};\n";
  out += "  return table;\n}\n\n}  // namespace tolvenar::context\n";
  return out;
}

}  // namespace tolvenar::context
