// Fuzz target for the node decoder: inputs always pass the header and tail checks, so every run
// reaches the nodes. The first byte chooses the form:
//   'B':   the rest is a list of keys (one per line) built into an FST, of which one byte
//          (position and new value from the next three bytes) is then damaged;
//   other: the rest is a node area between a valid header and a tail whose root is picked by the
//          next two bytes.
// Building costs far more than decoding, so only inputs that ask for it build.
// A bug is a sanitizer report, a crash, a hang, or a stream whose keys do not strictly increase.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "skarnel/fst/fst.h"
#include "skarnel/fst/fuzz_check.h"

namespace {

using namespace skarnel::fst;

void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> around_nodes(const uint8_t* data, size_t size) {
  if (size < 3) return {};
  const size_t pick = size_t(data[0]) | size_t(data[1]) << 8;
  std::vector<uint8_t> out;
  put_u64(out, kFstVersion);
  put_u64(out, 0);
  out.insert(out.end(), data + 2, data + size);
  const size_t nodes = size - 2;
  put_u64(out, pick);  // the key count is only reported, never trusted
  put_u64(out, 16 + pick % nodes);
  return out;
}

std::vector<uint8_t> built_and_damaged(const uint8_t* data, size_t size) {
  if (size < 3) return {};
  const size_t where = size_t(data[0]) | size_t(data[1]) << 8;
  const uint8_t value = data[2];
  std::set<std::string> keys;
  std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  for (size_t start = 0; start <= text.size();) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    keys.insert(text.substr(start, nl - start));
    start = nl + 1;
  }
  std::vector<std::pair<std::string, uint64_t>> items;
  uint64_t out = 0;
  for (const auto& k : keys) items.emplace_back(k, out += k.size());
  auto bytes = build_fst(items);
  if (!bytes) std::abort();  // sorted, distinct keys always build
  auto clean = FstReader::open(*bytes);
  if (!clean) std::abort();
  for (const auto& [k, v] : items)
    if (clean->get(k) != std::optional<uint64_t>(v)) std::abort();
  // Damage a byte of the node area only, so the damaged FST still opens.
  if (bytes->size() > 32) (*bytes)[16 + where % (bytes->size() - 32)] ^= value;
  return std::move(*bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto bytes = data[0] == 'B' ? built_and_damaged(data + 1, size - 1) : around_nodes(data + 1, size - 1);
  if (bytes.empty()) return 0;
  auto r = FstReader::open(std::move(bytes));
  if (!r) return 0;
  fuzzing::exercise(*r, std::string_view(reinterpret_cast<const char*>(data), std::min<size_t>(size, 8)));
  return 0;
}
