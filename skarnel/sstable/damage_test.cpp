// Every prefix and every single-byte change of a few small valid tables: an error or an answer,
// never a read outside the bytes (the sanitizer build checks the reads).
#include <gtest/gtest.h>

#include "skarnel/sstable/exercise_table.h"
#include "skarnel/sstable/test_tables.h"

namespace skarnel::sstable {
namespace {

using namespace testing;

std::vector<std::string> long_keys(size_t n) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < n; ++i) keys.push_back(fmt::format("{:05}", i) + std::string(30, 'k') + "\xFF\xFF");
  return keys;
}

// Every prefix, and a change of every byte from `dense_from` on and of every `stride`-th byte
// before it (block bodies are long and alike; the index and the footer sit at the end).
template <class VR>
void damage_everywhere(const std::vector<uint8_t>& table, size_t dense_from = 0, size_t stride = 1) {
  for (size_t len = 0; len < table.size(); ++len)
    exercise_table<VR>(SlabRef::from_vector(std::vector<uint8_t>(table.begin(), table.begin() + len)));
  for (size_t at = 0; at < table.size(); at += at < dense_from ? stride : 1) {
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> t = table;
      t[at] ^= mask;
      exercise_table<VR>(SlabRef::from_vector(std::move(t)));
    }
  }
}

TEST(SSTableDamage, TruncatedAndFlippedTablesNeverReadOutside) {
  damage_everywhere<SSTableNoValueReader>(term_table({}));
  damage_everywhere<SSTableNoValueReader>(term_table({"", "a", "ab", "b\xFF", "c"}));
  damage_everywhere<SSTableRangeValueReader>(range_table({"a", "ab", "abc", "b"}, 1000));
  // Three blocks: the transducer, the group header and the residuals.
  const auto three_blocks = term_table(long_keys(260));
  ASSERT_NE(read_u64_at(three_blocks, three_blocks.size() - 28), 0u);
  damage_everywhere<SSTableNoValueReader>(three_blocks,
                                          read_u64_at(three_blocks, three_blocks.size() - 20) - 4, 23);
}

}  // namespace
}  // namespace skarnel::sstable
