/*
 * Finds files in a brotli-compressed table by perfect hash and unpacks them on request. A path is
 * hashed to a single slot, the path stored there confirms the match, and the entry's data is then
 * decompressed. Policy hashes come from a list shared by all paths plus a second table, which has
 * its own key but uses the same slot function.
 */
#include "context/assets.h"

#include <brotli/decode.h>

#include <memory>

#include "context/siphash.h"

namespace tolvenar::context {

// Both the displacement list and n_entries must be non-empty, as they are divisors; callers check
// this first. The formula must stay the same as in try_key, which laid out the table. With 5
// entries and one pair {1, 2}, f1 = 10 and f2 = 4 give 2 + 10 * 1 + 4 = 16, so slot 1.
uint32_t phf_slot(uint64_t key, std::span<const Displacement> displacements, size_t n_entries,
                  std::string_view path) {
  Hash128 h = siphash13_128(0, key, path);
  uint32_t g = uint32_t(h.h1 >> 32);
  uint32_t f1 = uint32_t(h.h1);
  uint32_t f2 = uint32_t(h.h2);
  const Displacement& d = displacements[g % displacements.size()];
  uint32_t mixed = d.d2 + f1 * d.d1 + f2;  // modulo 2^32
  return uint32_t(mixed % n_entries);
}

const AssetEntry* find_entry(const AssetTable& table, std::string_view path) {
  if (table.entries.empty() || table.displacements.empty()) return nullptr;
  const AssetEntry& e = table.entries[phf_slot(table.key, table.displacements, table.entries.size(), path)];
  // Unknown paths also hash to some slot, so only this comparison tells a hit from a miss.
  return e.path == path ? &e : nullptr;
}

std::optional<std::string> brotli_decompress(std::string_view stream) {
  constexpr size_t kWindow = 4096;
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!dec) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  const auto* in = reinterpret_cast<const uint8_t*>(stream.data());
  size_t in_left = stream.size();
  uint8_t buf[kWindow];
  while (true) {
    size_t feed = std::min(in_left, kWindow);
    const uint8_t* next_in = in;
    size_t avail_in = feed;
    uint8_t* next_out = buf;
    size_t avail_out = kWindow;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Output is collected before the result is examined, since the final call can deliver bytes
    // too.
    out.append(reinterpret_cast<const char*>(buf), kWindow - avail_out);
    size_t used = feed - avail_in;
    in += used;
    in_left -= used;
    // Bytes left after the end of the stream make the whole input invalid.
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return in_left == 0 ? std::optional(out) : std::nullopt;
    if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && in_left == 0) return std::nullopt;  // cut short
  }
}

std::optional<std::string> get(const AssetTable& table, std::string_view path) {
  const AssetEntry* e = find_entry(table, path);
  if (!e) return std::nullopt;
  return brotli_decompress(e->data);
}

std::vector<PolicyHash> policy_hashes(const AssetTable& table, std::string_view path) {
  // The script hashes are returned even for a path that has no page entry.
  std::vector<PolicyHash> out(table.script_hashes.begin(), table.script_hashes.end());
  if (!table.page_entries.empty() && !table.page_displacements.empty()) {
    const PageHashEntry& p = table.page_entries[phf_slot(table.page_key, table.page_displacements,
                                                         table.page_entries.size(), path)];
    if (p.path == path) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  }
  return out;
}

}  // namespace tolvenar::context
