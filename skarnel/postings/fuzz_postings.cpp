// Bug: a sanitizer report, a crash, a cursor that moves back or never ends while iterating postings
// and positions read from any bytes through a term info; error returns are expected.
// Input: byte 0 field option (mod 3), bytes 1..2 doc_freq (u16), byte 3 where the postings end
// (fraction of the rest), then the postings bytes and the positions bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "skarnel/postings/reader.h"
#include "skarnel/postings/term_scorer.h"

using namespace skarnel;
using namespace skarnel::postings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const auto option = static_cast<IndexRecordOption>(data[0] % 3);
  const uint32_t doc_freq = uint32_t{data[1]} | uint32_t{data[2]} << 8;
  const size_t rest = size - 4;
  const size_t split = rest * data[3] / 255;
  std::vector<uint8_t> idx(8, 0);
  idx.insert(idx.end(), data + 4, data + 4 + split);
  std::vector<uint8_t> pos(data + 4 + split, data + size);
  auto reader =
      InvertedIndexReader::create(termdict::TermDictionary::empty(), FileSlice(SlabRef::from_vector(idx)),
                                  FileSlice(SlabRef::from_vector(pos)), option);
  if (!reader) return 0;
  TermInfo info{doc_freq, {0, split}, {0, pos.size()}};
  auto weight = query::Bm25Weight::for_one_term(doc_freq, 70000, 2.0f);
  auto norms = fieldnorm::FieldNormReader::from_bytes(SlabRef::from_vector(std::vector<uint8_t>(300, 7)));
  for (auto req : {IndexRecordOption::Basic, IndexRecordOption::WithFreqsAndPositions}) {
    auto sp = reader->read_postings_from_terminfo(info, req);
    if (!sp) continue;
    TermScorer scorer(std::move(*sp), norms, weight);
    std::vector<uint32_t> positions;
    const uint64_t limit = uint64_t{doc_freq} + 256;
    uint64_t steps = 0;
    uint32_t last = 0;
    while (scorer.doc() != TERMINATED) {
      if (++steps > limit || scorer.doc() < last) std::abort();
      last = scorer.doc();
      (void)scorer.score();
      (void)scorer.block_max_score();
      positions.clear();
      (void)scorer.postings().append_positions(0, positions);
      if (steps % 3 == 0) {
        scorer.seek(scorer.doc() + 5 < TERMINATED ? scorer.doc() + 5 : TERMINATED - 1);
      } else {
        scorer.advance();
      }
    }
  }
  return 0;
}
