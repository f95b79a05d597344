/*
 * Tests the postings format from the block codec up to the term scorer. Some tests compare the
 * written bytes with hand-worked layouts or feed hand-made blocks to the reader; others write
 * random terms with the serializer and compare cursors and scores with a plain model. Block
 * borders get the most attention, since full blocks of 128 documents are packed behind skip
 * entries while the rest is a VInt tail. The last tests cover the helpers that filter, move and
 * sort lists of scorers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "skarnel/postings/compression.h"
#include "skarnel/postings/postings_test_util.h"
#include "skarnel/postings/term_scorer.h"

namespace skarnel::postings {
namespace {

using namespace testing;
using Bytes = std::vector<uint8_t>;

TEST(BlockCodec, VintTailsAndSearch) {
  BlockEncoder enc;
  EXPECT_TRUE(enc.compress_vint_sorted({}, 0).empty());
  std::vector<uint32_t> docs = {130, 131, 430};
  auto v = enc.compress_vint_sorted(docs, 127);
  // The gaps against 127 are 3, 1 and 299. A VInt stores seven bits per byte, low bits first, and
  // sets the high bit on its last byte. So 3 and 1 become 0x83 and 0x81, and 299 = 2 * 128 + 43
  // becomes 0x2B, 0x82.
  EXPECT_EQ(Bytes(v.begin(), v.end()), (Bytes{0x83, 0x81, 0x2B, 0x82}));
  BlockDecoder dec(TERMINATED);
  EXPECT_EQ(*dec.uncompress_vint_sorted(Bytes(v.begin(), v.end()), 127, 3, TERMINATED), 4u);
  EXPECT_EQ(dec.output_len(), 3u);
  EXPECT_EQ(dec.output(2), 430u);
  EXPECT_EQ(dec.output(3), TERMINATED);
  EXPECT_EQ(dec.search_in_block(0), 0u);
  EXPECT_EQ(dec.search_in_block(131), 1u);
  EXPECT_EQ(dec.search_in_block(431), 3u);  // output_len after the real entries
  // A count of zero consumes nothing but still overwrites the whole output with the fill value, so
  // no entry of the earlier block is left.
  EXPECT_EQ(*dec.uncompress_vint_sorted({}, 0, 0, 9), 0u);
  EXPECT_EQ(dec.output_len(), 0u);
  EXPECT_EQ(dec.output(127), 9u);
  // A VInt that runs past the data, a packed block cut short.
  EXPECT_FALSE(dec.uncompress_vint_sorted(Bytes{0x01}, 0, 1, TERMINATED).has_value());
  // Width 1 needs 128 bits, which is 16 bytes, and only 10 are given.
  EXPECT_FALSE(dec.uncompress_block_unsorted(Bytes(10, 0), 1).has_value());

  std::array<uint32_t, 128> dup;
  // The values are 0, 0, 1, 1, up to 63, 63. The 126 entries below 63 make its first occurrence
  // index 126.
  for (size_t i = 0; i < 128; ++i) dup[i] = static_cast<uint32_t>(i / 2);
  auto [b, bytes] = enc.compress_block_unsorted(dup);
  ASSERT_TRUE(dec.uncompress_block_unsorted(bytes, b));
  EXPECT_EQ(dec.search_in_block(63), 126u);  // first occurrence of the last value
}

// Builds the term "t" with documents 0, step, 2 * step and so on, each with positions 0 to tf - 1.
Terms one_term(size_t n, uint32_t tf = 1, uint32_t step = 1) {
  std::vector<Posting> ps;
  for (uint32_t i = 0; i < n; ++i) {
    Posting p{i * step, {}};
    for (uint32_t k = 0; k < tf; ++k) p.positions.push_back(k);
    ps.push_back(p);
  }
  return Terms{{"t", ps}};
}

// The term's postings bytes (after the field's 8-byte header).
Bytes term_postings(const Files& f) {
  auto idx = directory::CompositeFile::open(FileSlice(SlabRef::from_vector(f.idx)));
  auto b = idx->open_read(0)->read_bytes();
  return Bytes(b->data() + 8, b->data() + b->len());
}

TEST(FieldSerializer, TermLayouts) {
  // 127 docs: the VInt tail alone.
  Bytes p127 = term_postings(write_field(IndexRecordOption::Basic, one_term(127), {}));
  Bytes gaps(127, 0x81);  // first gap 0, then gaps of 1
  gaps[0] = 0x80;
  EXPECT_EQ(p127, gaps);
  // 128 docs: skip length 5, one entry (last doc 127, width 0 | 0x40), no block bytes, no tail.
  Bytes p128 = term_postings(write_field(IndexRecordOption::Basic, one_term(128), {}));
  // 0x85 is the skip length 5 with the VInt end bit. The strict form stores each gap less one, so
  // consecutive documents pack to width 0 and the block takes no bytes.
  EXPECT_EQ(p128, (Bytes{0x85, 127, 0, 0, 0, 0x40}));
  // 200 docs with freqs, no positions: 8-byte entry; tail of 72 whose first gap is from doc 127.
  Bytes p200 = term_postings(write_field(IndexRecordOption::WithFreqs, one_term(200), {}));
  // One byte of skip length, one 8-byte entry, then 72 one-byte document gaps and 72 one-byte
  // frequencies. The full block adds nothing, as its gaps and frequencies both pack to width 0.
  ASSERT_EQ(p200.size(), 1u + 8u + 72u + 72u);
  EXPECT_EQ(Bytes(p200.begin(), p200.begin() + 9), (Bytes{0x88, 127, 0, 0, 0, 0x40, 0, 0, 0}));
  // The tail starts at doc 128, so its first gap is 128 - 127 = 1.
  EXPECT_EQ(p200[9], 0x81);
  // Without frequencies in a positions field: 5-byte entries, no frequency bytes.
  Bytes nofreq =
      term_postings(write_field(IndexRecordOption::WithFreqsAndPositions, one_term(128), {}, false));
  EXPECT_EQ(nofreq, (Bytes{0x85, 127, 0, 0, 0, 0x40}));
}

TEST(FieldSerializer, BlockMaximumBytes) {
  // 128 docs with tf 1 except doc 7 with tf 300; norms id 3 everywhere.
  Terms t = one_term(128);
  t["t"][7].positions.resize(300);
  for (uint32_t k = 0; k < 300; ++k) t["t"][7].positions[k] = k;
  Bytes norms(128, 3);
  // 0x8C is a skip length of 12: four bytes of last doc, one of width and form, one of frequency
  // width, four of frequency sum, then the norm id and the capped frequency. The sum is 127 * 1 +
  // 300 = 427 = 0x1AB, low byte first. Packed frequencies are stored less one, hence 299 for the
  // width.
  Bytes p = term_postings(write_field(IndexRecordOption::WithFreqsAndPositions, t, norms));
  // skip: last 127, 0x40, tf width (299 needs 9 bits), tf sum 427, fieldnorm id 3, tf 255.
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 13), (Bytes{0x8C, 127, 0, 0, 0, 0x40, 9, 0xAB, 0x01, 0, 0, 3, 255}));
  // A stored 255 reads as the largest frequency: the bound is close to the full weight.
  auto r = open_field(write_field(IndexRecordOption::WithFreqsAndPositions, t, norms),
                      IndexRecordOption::WithFreqsAndPositions);
  auto info = **r->terms().get(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("t"), 1));
  auto w = query::Bm25Weight::for_one_term(128, 128, 3.0f);
  TermScorer s(*r->read_postings_from_terminfo(info, IndexRecordOption::WithFreqs),
               fieldnorm::FieldNormReader::from_bytes(SlabRef::from_vector(norms)), w);
  // Reading the cap as 255 would give a bound below the score of a document with a higher
  // frequency, such as doc 7 with 300.
  EXPECT_EQ(s.postings().block_cursor().skip_reader().block_info().block_wand_term_freq, UINT32_MAX);
  EXPECT_GT(s.block_max_score(), 0.999f * w.weight());
  // Without a field-norm reader the block maximum is 0, 0; all tf 1 pack with width 0.
  Bytes q = term_postings(write_field(IndexRecordOption::WithFreqs, one_term(128), {}));
  EXPECT_EQ(q, (Bytes{0x88, 127, 0, 0, 0, 0x40, 0, 0, 0}));
}

struct Case {
  IndexRecordOption field;
  size_t n;
};

// Reads every posting back with the field's own option and the downgrades.
void expect_round_trip(const InvertedIndexReader& r, const Terms& terms, IndexRecordOption field) {
  for (const auto& [key, ps] : terms) {
    auto info = r.terms().get({reinterpret_cast<const uint8_t*>(key.data()), key.size()});
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(info.has_value() && info->has_value());
    ASSERT_EQ((*info)->doc_freq, ps.size());
    for (auto req :
         {IndexRecordOption::Basic, IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqsAndPositions}) {
      auto sp = r.read_postings_from_terminfo(**info, req);
      ASSERT_TRUE(sp.has_value()) << sp.error().message;
      // A request for more than the field stores falls back to what it has, so the lesser option
      // decides what can be read. This relies on the options comparing in rising order of detail.
      const auto eff = std::min(req, field);
      std::vector<uint32_t> pos;
      for (const auto& p : ps) {
        ASSERT_EQ(sp->doc(), p.doc);
        ASSERT_EQ(sp->term_freq(), eff == IndexRecordOption::Basic ? 1u : p.positions.size());
        pos.clear();
        ASSERT_TRUE(sp->append_positions(0, pos));
        if (eff == IndexRecordOption::WithFreqsAndPositions) {
          ASSERT_EQ(pos, p.positions);
        } else {
          ASSERT_TRUE(pos.empty());
        }
        sp->advance();
      }
      ASSERT_EQ(sp->doc(), TERMINATED);
      // Advancing an exhausted cursor must leave it at the end without raising an error.
      ASSERT_EQ(sp->advance(), TERMINATED);
      ASSERT_FALSE(sp->error().has_value());
    }
  }
}

TEST(Postings, RoundTripThroughSerializerAndReaders) {
  std::mt19937 rng(17);
  for (auto field :
       {IndexRecordOption::Basic, IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqsAndPositions}) {
    Terms terms;
    // The sizes sit around the block borders: 127 is a tail alone, 128 one full block without a
    // tail, 129 a full block and a tail of one. The term with no documents must still be in the
    // dictionary and read TERMINATED at once.
    for (size_t n : {0, 1, 127, 128, 129, 256, 257}) {
      terms["n" + std::to_string(n)] = random_postings(rng, n, 2000, 6);
    }
    terms["dense"] = random_postings(rng, 1000, 1000, 3);
    Bytes norms(2000);
    for (auto& b : norms) b = static_cast<uint8_t>(rng());
    Files f = write_field(field, terms, norms);
    auto r = open_field(f, field);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    expect_round_trip(*r, terms, field);
  }
}

TEST(Postings, SeekLandsWhereALinearScanLands) {
  std::mt19937 rng(23);
  Terms terms{{"a", random_postings(rng, 700, 5000, 3)}};
  Files f = write_field(IndexRecordOption::WithFreqs, terms, {});
  auto r = open_field(f, IndexRecordOption::WithFreqs);
  ASSERT_TRUE(r.has_value());
  const auto& ps = terms["a"];
  auto info = **r->terms().get(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("a"), 1));
  for (int trial = 0; trial < 30; ++trial) {
    auto sp = *r->read_postings_from_terminfo(info, IndexRecordOption::WithFreqs);
    uint32_t target = 0;
    size_t model = 0;
    while (true) {
      // The first ten trials take steps below 20, which mostly stay inside a block; the others
      // leap up to 599 and pass over blocks. A step may be 0 or end before the current document,
      // and then the cursor must stay: after seek(5) lands on doc 10, seek(7) still answers 10.
      target += rng() % (trial < 10 ? 20 : 600);
      while (model < ps.size() && ps[model].doc < target) ++model;
      // The model is a linear scan for the first document not below the target, with TERMINATED
      // when there is none.
      const uint32_t expected = model < ps.size() ? ps[model].doc : TERMINATED;
      ASSERT_EQ(sp.seek(target), expected);
      if (expected != TERMINATED) {
        ASSERT_EQ(sp.term_freq(), ps[model].positions.size());
      }
      if (expected == TERMINATED) break;
    }
    // The loop ends with the cursor exhausted, and a probe for TERMINATED itself must not report a
    // hit.
    EXPECT_EQ(sp.seek_probe(TERMINATED), query::SeekProbe::not_found(TERMINATED));
  }
}

TEST(Postings, SeeksOutOfZeroByteBlocks) {
  // 1000 consecutive docs of tf 1: every full block packs to 0 bytes, so all blocks start at the
  // same byte offset.
  for (auto option : {IndexRecordOption::Basic, IndexRecordOption::WithFreqs}) {
    Files f = write_field(option, one_term(1000), {});
    auto r = open_field(f, option);
    ASSERT_TRUE(r.has_value());
    auto info = **r->terms().get(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("t"), 1));
    // Starts and targets lie on and around the block borders (127, 128, 255, 256, 383, 640), where
    // a move to another block is easiest to miss.
    for (uint32_t start : {0u, 1u, 60u, 126u, 127u, 128u, 200u, 255u}) {
      for (uint32_t target : {129u, 130u, 256u, 257u, 300u, 383u, 640u, 641u, 999u}) {
        if (target <= start + 1) continue;
        auto sp = *r->read_postings_from_terminfo(info, option);
        ASSERT_EQ(sp.seek(start), start);
        // Document ids equal their indexes here, so a seek must land on the target itself. A
        // cursor that took an unchanged byte offset for an unchanged block would keep the old
        // documents; the advance below also checks the place inside the new block.
        ASSERT_EQ(sp.seek(target), target) << "from " << start;
        ASSERT_EQ(sp.advance(), target + 1 < 1000 ? target + 1 : TERMINATED);
        ASSERT_FALSE(sp.error().has_value());
      }
    }
  }
}

TEST(Postings, BlockThatMissesItsBoundsIsInvalidData) {
  // One packed block (no frequencies) after a 5-byte skip entry: last doc, then width and form.
  auto block = [](uint32_t last, uint8_t width_and_form, uint8_t fill) {
    Bytes b = {0x85,
               static_cast<uint8_t>(last),
               static_cast<uint8_t>(last >> 8),
               static_cast<uint8_t>(last >> 16),
               static_cast<uint8_t>(last >> 24),
               width_and_form};
    // The low five bits are the width, and 128 values of w bits take 16 * w bytes: none for width
    // 0, 496 for width 31.
    b.insert(b.end(), 16u * (width_and_form & 0x1F), fill);
    return b;
  };
  // Strict gaps of width 0 decode to docs 0 to 127, so a skip entry naming 200 or 100 does not
  // match the block. At width 31 each stored 0x7FFFFFFF means a step of 2^31, and two of those
  // overflow 32 bits. In the duplicate case the last doc 0 does match its entry, so only a check
  // that the documents rise can find it.
  struct Damage {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"ends below its skip entry", block(200, 0x40, 0)},  // decodes 0..127
      {"ends above its skip entry", block(100, 0x40, 0)},  // decodes 0..127
      {"gaps wrap around", block(127, 0x40 | 31, 0xFF)},   // huge strict gaps overflow
      {"duplicate docs", block(0, 0x00, 0)},               // plain form, all gaps 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = BlockSegmentPostings::open(128, SlabRef::from_vector(c.bytes), IndexRecordOption::Basic,
                                        IndexRecordOption::Basic);
    // Opening succeeds even for these bytes. The damage shows as a cursor that reads TERMINATED
    // with error() set, so callers that see the end must ask for the error too.
    ASSERT_TRUE(b.has_value());
    SegmentPostings sp(std::move(*b), std::nullopt);
    EXPECT_EQ(sp.doc(), TERMINATED);
    EXPECT_EQ(sp.seek(50), TERMINATED);
    ASSERT_TRUE(sp.error().has_value());
    EXPECT_EQ(sp.error()->kind, IoErrorKind::InvalidData);
  }
  // The sound block decodes.
  auto ok = BlockSegmentPostings::open(128, SlabRef::from_vector(block(127, 0x40, 0)),
                                       IndexRecordOption::Basic, IndexRecordOption::Basic);
  ASSERT_TRUE(ok.has_value());
  SegmentPostings sp(std::move(*ok), std::nullopt);
  EXPECT_EQ(sp.seek(100), 100u);
  EXPECT_FALSE(sp.error().has_value());
}

TEST(Postings, SeekBetweenBlocksSkipsWithoutDecoding) {
  // The documents are 0, 2, up to 1022. Counting from 0, block 1 holds 256 to 510 and block 2
  // starts at 512.
  Files f = write_field(IndexRecordOption::Basic, one_term(512, 1, 2), {});
  auto r = open_field(f, IndexRecordOption::Basic);
  auto info = **r->terms().get(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("t"), 1));
  auto sp = *r->read_postings_from_terminfo(info, IndexRecordOption::Basic);
  // Block 1 ends at doc 510; target 511 lies between blocks 1 and 2.
  EXPECT_EQ(sp.seek(511), 512u);
  // The previous block ending at 510 shows that the skip reader stands on block 2 and went no
  // further.
  EXPECT_EQ(sp.block_cursor().skip_reader().last_doc_in_previous_block(), 510u);
}

TEST(Postings, BlocksWithoutTheStrictMarkUseThePlainForm) {
  // One packed block of width 1, all gaps 1 (plain form: docs 1..128), tf bytes all ones.
  Bytes basic = {0x85, 128, 0, 0, 0, 0x01};
  // 16 bytes of ones are 128 one-bit gaps of 1. Without the 0x40 mark nothing is added to a gap,
  // so the documents start at 0 + 1 and end at 128, as the skip entry says.
  basic.insert(basic.end(), 16, 0xFF);
  auto b = BlockSegmentPostings::open(128, SlabRef::from_vector(basic), IndexRecordOption::Basic,
                                      IndexRecordOption::Basic);
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(b->docs().size(), 128u);
  EXPECT_EQ(b->docs()[0], 1u);
  EXPECT_EQ(b->docs()[127], 128u);
  Bytes freq = {0x88, 128, 0, 0, 0, 0x01, 1, 0, 1};
  // The first 16 bytes are the document gaps, the other 16 the frequencies, both of width 1.
  freq.insert(freq.end(), 32, 0xFF);
  auto f = BlockSegmentPostings::open(128, SlabRef::from_vector(freq), IndexRecordOption::WithFreqs,
                                      IndexRecordOption::WithFreqs);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->docs()[5], 6u);
  EXPECT_EQ(f->freq(5), 1u);  // stored as is, not plus one
}

TEST(Postings, TermWithoutFrequenciesInAFrequencyField) {
  // The last argument writes the term without frequencies although the field records them. The
  // input has a frequency of 4, so reading 1 shows that the reader noticed. 300 documents make two
  // full blocks and a tail of 44, which covers both layouts.
  Files f = write_field(IndexRecordOption::WithFreqs, one_term(300, 4), {}, false);
  auto r = open_field(f, IndexRecordOption::WithFreqs);
  auto info = **r->terms().get(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("t"), 1));
  auto sp = *r->read_postings_from_terminfo(info, IndexRecordOption::WithFreqs);
  for (uint32_t d = 0; d < 300; ++d) {
    ASSERT_EQ(sp.doc(), d);
    ASSERT_EQ(sp.term_freq(), 1u);
    sp.advance();
  }
  EXPECT_EQ(sp.doc(), TERMINATED);
}

// A BM25 written out plainly: idf from the term's doc count, length from the field-norm table.
float brute_bm25(uint32_t n, uint32_t big_n, float avg, uint32_t fieldnorm_len, uint32_t tf) {
  const float idf = std::log(1.0f + (static_cast<float>(big_n - n) + 0.5f) / (static_cast<float>(n) + 0.5f));
  // These are the usual BM25 constants k1 = 1.2 and b = 0.75: 0.25 is 1 - b, and the 2.2 below is
  // k1 + 1.
  const float norm = ((static_cast<float>(fieldnorm_len) * 0.75f) / avg + 0.25f) * 1.2f;
  const float t = static_cast<float>(tf);
  // The test compares scores for exact equality, so the grouping of these float operations
  // matters: a form that is equal on paper may round differently.
  return (t / (norm + t)) * (idf * 2.2f);
}

TEST(TermScorer, ScoresAndBlockMaxima) {
  std::mt19937 rng(31);
  // Two terms of one field: the second one's block maxima must hold as well.
  Terms terms{{"x", random_postings(rng, 600, 3000, 400)}, {"y", random_postings(rng, 300, 3000, 400)}};
  Bytes norms(3000);
  for (auto& b : norms) b = static_cast<uint8_t>(rng() % 60);
  Files f = write_field(IndexRecordOption::WithFreqsAndPositions, terms, norms);
  auto r = open_field(f, IndexRecordOption::WithFreqsAndPositions);
  ASSERT_TRUE(r.has_value());
  // The average length comes from the field's token count, not from the random norms; the
  // brute-force score must use the same value as the weight.
  const float avg = static_cast<float>(r->total_num_tokens()) / 3000.0f;
  for (const std::string key : {"x", "y"}) {
    SCOPED_TRACE(key);
    auto info = **r->terms().get(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), 1));
    auto weight = query::Bm25Weight::for_one_term(info.doc_freq, 3000, avg);
    auto fn = fieldnorm::FieldNormReader::from_bytes(SlabRef::from_vector(norms));
    TermScorer s(*r->read_postings_from_terminfo(info, IndexRecordOption::WithFreqs), fn, weight);
    // The tail block, not decoded yet, answers the weight's maximum uncached.
    size_t i = 0;
    for (const auto& p : terms[key]) {
      ASSERT_EQ(s.doc(), p.doc);
      const float score = s.score();
      ASSERT_EQ(score, brute_bm25(info.doc_freq, 3000, avg, fieldnorm::fieldnorm_count_of_id(norms[p.doc]),
                                  static_cast<uint32_t>(p.positions.size())));
      // The block maximum is an upper bound for every document of its block. If it fell below a
      // real score, a search that skips blocks by this bound would lose hits.
      ASSERT_GE(s.block_max_score(), score) << i;
      s.advance();
      ++i;
    }
    EXPECT_EQ(s.doc(), TERMINATED);
  }
}

TEST(TermScorer, BlockMaxOfUndecodedTailAndCappedFrequency) {
  // 130 documents make one full block, 0 to 127, and a tail of 128 and 129. All have frequency 1
  // and norm id 5, so the true maximum of either block is w.score(5, 1).
  Terms t = one_term(130);
  Bytes norms(200, 5);
  Files f = write_field(IndexRecordOption::WithFreqs, t, norms);
  auto r = open_field(f, IndexRecordOption::WithFreqs);
  auto info = **r->terms().get(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("t"), 1));
  auto w = query::Bm25Weight::for_one_term(130, 200, 1.0f);
  TermScorer s(*r->read_postings_from_terminfo(info, IndexRecordOption::WithFreqs),
               fieldnorm::FieldNormReader::from_bytes(SlabRef::from_vector(norms)), w);
  // The first block answers its exact maximum.
  EXPECT_EQ(s.block_max_score(), w.score(5, 1));
  s.shallow_seek(128);  // skip reader on the tail, block not decoded
  // Before the tail is decoded its best pair is not known, so the bound is the highest score the
  // weight can give: loose, but never too low.
  EXPECT_EQ(s.block_max_score(), w.max_score());
  EXPECT_EQ(s.seek(128), 128u);
  // The seek decodes the tail, and the bound tightens to the maximum of its documents. The loose
  // value from before must not have been cached.
  EXPECT_EQ(s.block_max_score(), w.score(5, 1));
}

TEST(ScorerLists, RetainRemoveAppendSort) {
  std::vector<BoxedScorer> boxed;
  boxed.push_back(std::make_unique<query::AllScorer>(3));
  boxed.push_back(std::make_unique<query::EmptyScorer>());
  boxed.push_back(std::make_unique<query::AllScorer>(0));
  retain_live_boxed_scorers(boxed);
  // Only AllScorer(3) has a document to stand on; the empty scorer and the one over zero documents
  // are dropped.
  ASSERT_EQ(boxed.size(), 1u);
  // A second pass over a list of live scorers must change nothing.
  retain_live_boxed_scorers(boxed);
  EXPECT_EQ(boxed.size(), 1u);

  Files f = write_field(IndexRecordOption::Basic, one_term(3), {});
  auto r = open_field(f, IndexRecordOption::Basic);
  auto info = **r->terms().get(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("t"), 1));
  auto w = query::Bm25Weight::for_one_term(3, 3, 1.0f);
  auto term = [&] {
    return std::make_unique<TermScorer>(*r->read_postings_from_terminfo(info, IndexRecordOption::Basic),
                                        fieldnorm::FieldNormReader::uniform(3, 1), w);
  };
  std::vector<BoxedScorer> mixed;
  mixed.push_back(term());
  mixed.push_back(std::make_unique<query::AllScorer>(3));
  mixed.push_back(std::make_unique<query::EmptyScorer>());
  mixed.push_back(std::make_unique<query::AllScorer>(3));
  size_t all = 0, empty = 0;
  remove_all_and_empty_scorers(mixed, all, empty);
  // Only the term scorer stays. Scorers that match everything or nothing are taken out and counted
  // by kind, so the caller can still account for them.
  EXPECT_EQ(mixed.size(), 1u);
  EXPECT_EQ(all, 2u);
  EXPECT_EQ(empty, 1u);
  append_scorers(mixed, boxed);
  // The AllScorer left from the first part moves over, which leaves its old list empty.
  EXPECT_EQ(mixed.size(), 2u);
  EXPECT_TRUE(boxed.empty());

  std::vector<TermScorer> terms;
  for (int i = 0; i < 3; ++i) terms.push_back(std::move(*term()));
  terms[1].seek(2);
  // The term has docs 0, 1 and 2, so one step past 2 ends this scorer.
  terms[1].advance();  // exhausted
  terms[2].seek(1);
  // The pairs point into terms, so they must not be used once terms is moved away below. terms[2]
  // stands on doc 1 and terms[0] on doc 0, so sorting has to swap them.
  std::vector<std::pair<TermScorer*, float>> pairs = {{&terms[2], 1.0f}, {&terms[0], 2.0f}};
  sort_by_doc(pairs);
  EXPECT_EQ(pairs[0].first, &terms[0]);
  auto live = collect_live_term_scorers(std::move(terms));
  // The scorer that was run to its end is dropped, and the other two stay.
  EXPECT_EQ(live.size(), 2u);
}

}  // namespace
}  // namespace skarnel::postings
