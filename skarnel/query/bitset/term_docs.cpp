/*
 * Gathers the docs of all terms from a stream into one bit set, so a doc found under several terms
 * counts once. An error from the stream, the reader or a block is returned in place of the set.
 */
#include "skarnel/query/bitset/term_docs.h"

namespace skarnel::query {

IoResult<BitSet> term_docs_bitset(const postings::InvertedIndexReader& reader,
                                  termdict::TermStreamer streamer, uint32_t max_doc) {
  BitSet bits = BitSet::with_max_value(max_doc);
  for (;;) {
    auto more = streamer.advance();
    if (!more) return std::unexpected(more.error());
    if (!*more) return bits;
    auto block = reader.read_block_postings_from_terminfo(streamer.value(), schema::IndexRecordOption::Basic);
    if (!block) return std::unexpected(block.error());
    for (;;) {
      const auto docs = block->docs();
      if (docs.empty()) break;
      // A damaged term could name documents past the segment; they are left out.
      for (uint32_t d : docs) {
        if (d < max_doc) bits.insert(d);
      }
      block->advance();
    }
    // An empty block ends the loop above, so a failure is told from a normal end only here.
    if (block->error()) return std::unexpected(*block->error());
  }
}

}  // namespace skarnel::query
