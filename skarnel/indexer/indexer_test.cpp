/*
 * Checks the path from single tokens to a segment's posting files, and back through the readers.
 * The lower tests feed terms to a postings writer and read the recorders' bytes directly from the
 * arena. The upper ones describe postings as a `Model`, let `flush` subscribe them document by
 * document and serialize them into a segment in memory, then open that segment with `open_reader`
 * and compare it with the same model. The last test damages the bytes of such a segment and walks
 * it again.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "skarnel/common/log.h"
#include "skarnel/directory/ram_directory.h"
#include "skarnel/indexer/postings_writer.h"
#include "skarnel/postings/postings_test_util.h"
#include "skarnel/postings/reader.h"
#include "skarnel/tokenizer/tokenizer.h"

namespace skarnel::indexer {
namespace {

using Bytes = std::vector<uint8_t>;
using postings::IndexRecordOption;

// Looks the term up in the context's hash map and reads the recorder at the address found there.
// `kind` must be the one the term was recorded with, since the arena holds plain bytes and a
// different recorder type would misread them. `extra` receives the frequency counted so far for
// the last document, or the number of documents seen when positions are kept; for Basic it is left
// as it was.
Bytes stream_of(const TermIndexingContext& ctx, const IndexingTerm& term, RecorderKind kind,
                uint32_t* extra = nullptr) {
  auto addr = ctx.term_index.get_value_addr(term.bytes(), ctx.arena);
  EXPECT_TRUE(addr.has_value());
  Bytes out;
  if (kind == RecorderKind::Basic) ctx.arena.read<BasicRecorder>(*addr).stream.read_to_end(ctx.arena, out);
  if (kind == RecorderKind::TermFrequency) {
    auto r = ctx.arena.read<TermFrequencyRecorder>(*addr);
    r.stream.read_to_end(ctx.arena, out);
    if (extra) *extra = r.doc_tf;
  }
  if (kind == RecorderKind::TfAndPosition) {
    auto r = ctx.arena.read<TfAndPositionRecorder>(*addr);
    r.stream.read_to_end(ctx.arena, out);
    if (extra) *extra = r.docs_seen;
  }
  return out;
}

// The terms have to sort as plain bytes in the order of their values. A field takes four bytes,
// highest first, and each value setter replaces what follows them.
TEST(IndexingTerm, SettersAreOrderPreserving) {
  IndexingTerm t;
  t.set_field(0x01020304);
  EXPECT_EQ(Bytes(t.bytes().begin(), t.bytes().end()), (Bytes{1, 2, 3, 4}));
  t.set_i64(-1);
  // The sign bit is inverted and the highest byte comes first, so -1 becomes 0x7F followed by 0xFF
  // bytes and sorts below 0, which starts with 0x80.
  EXPECT_EQ(Bytes(t.bytes().begin() + 4, t.bytes().end()),
            (Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  t.set_f64(-0.5);
  Bytes neg(t.bytes().begin() + 4, t.bytes().end());
  t.set_f64(0.5);
  Bytes pos(t.bytes().begin() + 4, t.bytes().end());
  EXPECT_LT(neg, pos);
  t.set_bool(true);
  // A bool fills eight value bytes like the numbers do, 4 + 8 = 12, with the value in the last
  // one.
  EXPECT_EQ(t.len(), 12u);
  EXPECT_EQ(t.bytes()[11], 1);
  // The argument counts value bytes only, so the field's four stay: 4 + 3 = 7.
  t.truncate_value(3);
  EXPECT_EQ(t.len(), 7u);
}

TEST(Recorders, StreamsOfTheEdgeCases) {
  TermIndexingContext ctx;
  IndexingTerm term;
  term.set_field(0);
  term.set_bytes(Bytes{'x'});
  RecorderPostingsWriter basic(RecorderKind::Basic);
  basic.subscribe(0, 0, term, ctx);
  // Even document 0 writes a byte: the high bit marks the last byte of a number, so a lone 0 is
  // 0x80.
  EXPECT_EQ(stream_of(ctx, term, RecorderKind::Basic), (Bytes{0x80}));

  for (auto kind : {RecorderKind::TfAndPosition, RecorderKind::TermFrequency}) {
    TermIndexingContext c;
    RecorderPostingsWriter w(kind);
    w.subscribe(5, 0, term, c);
    w.subscribe(5, 3, term, c);
    w.subscribe(9, 1, term, c);
    uint32_t extra = 0;
    Bytes s = stream_of(c, term, kind, &extra);
    if (kind == RecorderKind::TfAndPosition) {
      // Document 5 is followed by its positions 0 and 3, each stored plus one as 1 and 4, so that
      // 0 is free to end the document. Document 9 is stored as the step 4, then position 1 as 2.
      // Its end mark is absent because the document is still open.
      EXPECT_EQ(s, (Bytes{0x85, 0x81, 0x84, 0x80, 0x84, 0x82}));
      EXPECT_EQ(extra, 2u);  // docs_seen
    } else {
      // Document 5 with frequency 2, then the step 4 to document 9. The frequency of the last
      // document is not in the stream yet, as more tokens could follow; it sits in `doc_tf`.
      EXPECT_EQ(s, (Bytes{0x85, 0x82, 0x84}));
      EXPECT_EQ(extra, 1u);  // doc_tf of the last doc
    }
    EXPECT_EQ(w.total_num_tokens(), 3u);
  }
}

TEST(Recorders, IndexTextPositionsAndLongTokens) {
  std::vector<std::string> logged;
  // Keeps only the messages of the postings writer, so logging from elsewhere cannot upset the
  // count checked below.
  set_log_sink([&](LogLevel, std::string_view target, std::string_view msg) {
    if (target == "skarnel::postings::postings_writer") logged.emplace_back(msg);
  });
  TermIndexingContext ctx;
  IndexingTerm term;
  term.set_field(0);
  RecorderPostingsWriter w(RecorderKind::TfAndPosition);
  TokenPositionState state;
  auto analyzer = tokenizer::default_text_analyzer();
  auto s1 = analyzer.token_stream("a b c");
  w.index_text(0, *s1, term, ctx, state);
  // The token's bytes are removed again after indexing and only the field prefix remains, which
  // lets the caller pass the same term for the next text.
  EXPECT_EQ(term.len(), 4u);
  auto s2 = analyzer.token_stream("d");
  // A later value of the same document continues the positions with a gap: "c" was at 2, so "d"
  // lands at 4 instead of 3, and a phrase cannot match across the two values.
  w.index_text(0, *s2, term, ctx, state);
  EXPECT_EQ(state.token_count, 4u);
  IndexingTerm d;
  d.set_field(0);
  d.set_bytes(Bytes{'d'});
  EXPECT_EQ(stream_of(ctx, d, RecorderKind::TfAndPosition), (Bytes{0x80, 0x85}));  // position 4
  auto s3 = analyzer.token_stream("");
  w.index_text(0, *s3, term, ctx, state);
  EXPECT_EQ(state.next_base, 7u);  // an empty value still moves on by one (from 6)

  // A raw token of 65531 bytes is dropped and logged; one of 65530 is kept.
  class Two final : public tokenizer::TokenStream {
   public:
    bool advance() override {
      if (i_ == 2) return false;
      // The first token is one byte too long, the second has exactly the allowed length, and both
      // are made by one stream so that indexing has to go on after the dropped one.
      tok_.text.assign(i_ == 0 ? 65531 : 65530, 'z');
      tok_.position = i_++;
      return true;
    }
    const tokenizer::Token& token() const override { return tok_; }
    tokenizer::Token& token_mut() override { return tok_; }

   private:
    tokenizer::Token tok_;
    int i_ = 0;
  } two;
  TokenPositionState st2;
  w.index_text(1, two, term, ctx, st2);
  // The dropped token is not counted.
  EXPECT_EQ(st2.token_count, 1u);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0],
            "A token exceeding MAX_TOKEN_LEN (65531>65530) was dropped. Search for MAX_TOKEN_LEN in the "
            "documentation for more information.");
  // The sink refers to the local `logged`, so it has to be removed before the test returns.
  set_log_sink(nullptr);
}

// Tokens as given, for feeding one list to `index_text` and to `subscribe` alike.
class ListStream final : public tokenizer::TokenStream {
 public:
  // Keeps a reference, not a copy: the list must outlive the stream.
  explicit ListStream(const std::vector<std::pair<std::string, uint32_t>>& tokens) : tokens_(tokens) {}
  bool advance() override {
    if (i_ == tokens_.size()) return false;
    tok_.text = tokens_[i_].first;
    tok_.position = tokens_[i_++].second;
    return true;
  }
  const tokenizer::Token& token() const override { return tok_; }
  tokenizer::Token& token_mut() override { return tok_; }

 private:
  const std::vector<std::pair<std::string, uint32_t>>& tokens_;
  size_t i_ = 0;
  tokenizer::Token tok_;
};

// What a recorder holds: its stream's bytes and its counters.
Bytes recorder_state(const TermIndexingContext& ctx, stacker::Addr addr, RecorderKind kind) {
  // Flattens the recorder into one byte string, so that a single comparison covers it. The
  // counters have a fixed width of four bytes and come first, so they cannot be confused with the
  // stream's bytes after them.
  Bytes out;
  auto counter = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  if (kind == RecorderKind::Basic) {
    auto r = ctx.arena.read<BasicRecorder>(addr);
    counter(r.last_doc);
    r.stream.read_to_end(ctx.arena, out);
  } else if (kind == RecorderKind::TermFrequency) {
    auto r = ctx.arena.read<TermFrequencyRecorder>(addr);
    for (uint32_t v : {r.last_doc, r.doc_tf, r.docs_seen}) counter(v);
    r.stream.read_to_end(ctx.arena, out);
  } else {
    auto r = ctx.arena.read<TfAndPositionRecorder>(addr);
    for (uint32_t v : {r.last_doc, r.docs_seen}) counter(v);
    r.stream.read_to_end(ctx.arena, out);
  }
  return out;
}

// Feeds the same tokens to one writer through `index_text` and to another through `subscribe`,
// each with its own arena, and requires equal results down to the addresses.
TEST(Recorders, IndexTextRecordsWhatOneTokenAtATimeRecords) {
  // Texts of a few tokens to more than two batches of them, from vocabularies where nearly every
  // token repeats an earlier one to where a batch holds thousands of distinct terms (long probes
  // in its own table), words that differ only after their first 8 bytes, an empty token, gaps in
  // the positions, and several texts per document.
  std::mt19937 rng(78);
  struct Case {
    size_t vocabulary, tokens;
  };
  const Case cases[] = {{3, 5}, {40, 700}, {2000, 4096}, {20000, 9000}, {300, 12000}};
  for (auto kind : {RecorderKind::Basic, RecorderKind::TermFrequency, RecorderKind::TfAndPosition}) {
    // The two writers and contexts live through all the cases, so later texts meet terms and arena
    // pages left by the earlier ones.
    RecorderPostingsWriter batched(kind), single(kind);
    TermIndexingContext a, b;
    IndexingTerm term;
    term.set_field(3);
    uint32_t doc = 0;
    for (const Case& c : cases) {
      std::vector<std::string> words;
      for (size_t w = 0; w < c.vocabulary; ++w) {
        // Word 0 is empty. Words 7, 14 and so on start with the eight characters "prefix12" and
        // differ only behind them. The numbers may repeat, so the vocabulary can hold fewer
        // distinct words than its size.
        words.push_back(w == 0 ? ""
                               : (w % 7 == 0 ? "prefix12" : "") + std::to_string(rng() % (4 * c.vocabulary)));
      }
      // The first two texts are values of one document (the second continues its positions).
      TokenPositionState state;
      for (int text = 0; text < 3; ++text) {
        if (text == 2) {
          // Moves on by 1 to 3 documents, so the recorded steps vary, and starts the positions
          // afresh for the new document.
          doc += 1 + static_cast<uint32_t>(rng() % 3);
          state = TokenPositionState{};
        }
        std::vector<std::pair<std::string, uint32_t>> tokens;
        uint32_t position = 0;
        for (size_t t = 0; t < c.tokens; ++t) {
          // Mostly the first words: a few terms carry most occurrences.
          const size_t w = std::min(rng() % words.size(), rng() % words.size());
          tokens.emplace_back(words[w], position);
          // Usually the next position, and in about one of ten cases three further on, as when a
          // tokenizer removed words between two tokens.
          position += 1 + (rng() % 10 == 0 ? 2 : 0);
        }
        ListStream stream(tokens);
        // Must be read before `index_text`, which advances it. The stream's positions count from 0
        // in each text, while `subscribe` takes them relative to the whole document.
        const uint32_t base = state.next_base;
        batched.index_text(doc, stream, term, a, state);
        for (const auto& [text_of, pos] : tokens) {
          IndexingTerm one;
          one.set_field(3);
          one.set_bytes({reinterpret_cast<const uint8_t*>(text_of.data()), text_of.size()});
          single.subscribe(doc, base + pos, one, b);
        }
      }
      // The next case begins with a new document, so document ids keep rising for both writers.
      ++doc;
    }
    EXPECT_EQ(batched.total_num_tokens(), single.total_num_tokens());
    ASSERT_EQ(a.term_index.len(), b.term_index.len());
    // The same arena, allocation by allocation: its page count decides where a segment ends, so
    // the terms' entries and their streams' blocks must lie where one token at a time puts them.
    EXPECT_EQ(a.arena.num_pages(), b.arena.num_pages());
    // Addresses of the terms' entries in the order they were created. Equal lists mean that both
    // writers met the new terms in the same order and allocated them at the same places.
    const auto made_a = a.term_index.insertion_order(), made_b = b.term_index.insertion_order();
    ASSERT_EQ(made_a.size(), made_b.size());
    for (size_t i = 0; i < made_a.size(); ++i) {
      ASSERT_EQ(made_a[i], made_b[i]) << "entry of term " << i;
      const auto ea = stacker::SharedArenaHashMap::entry_at(made_a[i], a.arena);
      const auto eb = stacker::SharedArenaHashMap::entry_at(made_b[i], b.arena);
      ASSERT_EQ(Bytes(ea.key.begin(), ea.key.end()), Bytes(eb.key.begin(), eb.key.end())) << i;
      ASSERT_EQ(recorder_state(a, ea.value_addr, kind), recorder_state(b, eb.value_addr, kind))
          << "term " << i << " kind " << static_cast<int>(kind);
      const size_t size = kind == RecorderKind::Basic           ? sizeof(BasicRecorder)
                          : kind == RecorderKind::TermFrequency ? sizeof(TermFrequencyRecorder)
                                                                : sizeof(TfAndPositionRecorder);
      // Compares the recorders' raw bytes as well, so that whatever `recorder_state` does not read
      // out has to agree too.
      const auto ra = a.arena.slice(ea.value_addr, size), rb = b.arena.slice(eb.value_addr, size);
      ASSERT_EQ(Bytes(ra.begin(), ra.end()), Bytes(rb.begin(), rb.end())) << "recorder of term " << i;
    }
  }
}

// Ids are given in order of first request and a repeated path gets its old one. The mapping is
// indexed by that id and yields the rank among the sorted paths: "b" has id 0 and rank 1, "a" has
// id 1 and rank 0.
TEST(PathToUnorderedId, OrderedIds) {
  PathToUnorderedId p;
  EXPECT_EQ(p.get_or_allocate_unordered_id("b"), 0u);
  EXPECT_EQ(p.get_or_allocate_unordered_id("a"), 1u);
  EXPECT_EQ(p.get_or_allocate_unordered_id("c"), 2u);
  EXPECT_EQ(p.get_or_allocate_unordered_id("a"), 1u);
  EXPECT_EQ(p.unordered_to_ordered(), (std::vector<uint32_t>{1, 0, 2}));
  EXPECT_EQ(p.sorted_paths(), (std::vector<std::string_view>{"a", "b", "c"}));
}

// ---- flush through a temporary index ----

struct TermDoc {
  uint32_t doc;
  // One entry per occurrence, rising, so the size of the list is also the term's frequency in the
  // document.
  std::vector<uint32_t> positions;
};
using Model = std::map<std::string, std::vector<TermDoc>>;

// "body" becomes field 0 and receives the terms of the tests; "empty" becomes field 1 and stays
// without any, to show what is written for such a field.
schema::Schema schema_with(IndexRecordOption option) {
  schema::SchemaBuilder b;
  schema::TextOptions o;
  o.indexing = schema::TextFieldIndexing{option, true, "default"};
  b.add_field(schema::FieldEntry::new_text("body", o));
  b.add_field(schema::FieldEntry::new_text("empty", o));
  return std::move(b).build();
}

struct Flushed {
  index::Index index;
  index::Segment segment;
};

// Writes the model into field 0 of a new segment in memory. Document ids in the model are below
// `max_doc` and are the old ones: if `mapping` is given, the serializer renumbers them, and null
// keeps them.
Flushed flush(IndexRecordOption option, const Model& model, uint32_t max_doc, const DocIdMapping* mapping) {
  auto index = index::Index::open_or_create(std::make_unique<directory::RamDirectory>(), schema_with(option));
  EXPECT_TRUE(index.has_value());
  auto segment = index->new_segment().with_max_doc(max_doc);
  InvertedIndexWriterState state(index->schema());
  state.max_doc = max_doc;
  IndexingTerm term;
  // Subscribe doc by doc, as the segment writer does.
  std::map<uint32_t, std::vector<std::pair<std::string, uint32_t>>> by_doc;
  // The model is grouped by term, but a recorder stores steps between documents and needs their
  // ids rising. The ordered map regroups the occurrences by document and delivers them that way.
  for (const auto& [k, docs] : model) {
    for (const auto& d : docs) {
      for (uint32_t p : d.positions) by_doc[d.doc].emplace_back(k, p);
    }
  }
  for (auto& [doc, occ] : by_doc) {
    // Sorted by position across all terms, so tokens arrive in the order in which they would stand
    // in a text.
    std::sort(occ.begin(), occ.end(), [](auto& a, auto& b) { return a.second < b.second; });
    term.set_field(0);
    for (const auto& [k, p] : occ) {
      term.set_bytes({reinterpret_cast<const uint8_t*>(k.data()), k.size()});
      state.per_field[0]->subscribe(doc, p, term, state.ctx);
    }
    // The document's length is its number of occurrences over all terms. Documents that hold no
    // term are not recorded.
    state.fieldnorms.record(doc, 0, static_cast<uint32_t>(occ.size()));
  }
  EXPECT_TRUE(serialize_postings(std::move(state), segment, mapping).has_value());
  return Flushed{std::move(*index), segment};
}

postings::InvertedIndexReader open_reader(const index::Segment& seg, uint32_t field,
                                          IndexRecordOption option) {
  // Each of the three files is a composite with one section per field. The results are
  // dereferenced unchecked, so this may be used only for a field that has terms; field 1 of
  // `schema_with` has no postings section.
  auto open = [&](index::SegmentComponent c) { return *directory::CompositeFile::open(*seg.open_read(c)); };
  auto terms = open(index::SegmentComponent::terms());
  auto idx = open(index::SegmentComponent::postings());
  auto pos = open(index::SegmentComponent::positions());
  auto dict = termdict::TermDictionary::open(*terms.open_read(field));
  EXPECT_TRUE(dict.has_value());
  return *postings::InvertedIndexReader::create(std::move(*dict), *idx.open_read(field),
                                                *pos.open_read(field), option);
}

TEST(SerializePostings, RoundTripWithAndWithoutMapping) {
  std::mt19937 rng(42);
  const uint32_t max_doc = 600;
  for (auto option :
       {IndexRecordOption::Basic, IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqsAndPositions}) {
    Model model;
    // Document counts at multiples of 128 and directly beside them, plus a single document, so
    // that lists with and without a remainder are both written and read.
    for (size_t n : {1, 127, 128, 129, 256, 257}) {
      auto& docs = model["t" + std::to_string(n)];
      std::vector<uint32_t> ids(max_doc);
      for (uint32_t i = 0; i < max_doc; ++i) ids[i] = i;
      // Shuffling all ids, keeping the first n and sorting them picks n distinct documents at
      // random.
      std::shuffle(ids.begin(), ids.end(), rng);
      ids.resize(n);
      std::sort(ids.begin(), ids.end());
      for (uint32_t d : ids) {
        TermDoc doc{d, {}};
        uint32_t p = 0;
        // Between 1 and 4 occurrences, each 1 to 9 beyond the previous, so positions are strictly
        // rising.
        for (uint32_t k = 0, tf = 1 + rng() % 4; k < tf; ++k) doc.positions.push_back(p += 1 + rng() % 9);
        docs.push_back(doc);
      }
    }
    DocIdMapping reverse;
    for (uint32_t i = 0; i < max_doc; ++i) {
      // Document 0 becomes 599 and 599 becomes 0. The reversal is its own inverse, so both
      // directions hold the same numbers.
      reverse.new_to_old.push_back(max_doc - 1 - i);
      reverse.old_to_new.push_back(max_doc - 1 - i);
    }
    for (const DocIdMapping* mapping :
         {static_cast<const DocIdMapping*>(nullptr), static_cast<const DocIdMapping*>(&reverse)}) {
      auto f = flush(option, model, max_doc, mapping);
      auto r = open_reader(f.segment, 0, option);
      EXPECT_EQ(r.terms().num_terms(), model.size());
      // Copies the entry on purpose: the ids are rewritten below when a mapping is used, while the
      // model has to stay in old ids for the other pass.
      for (auto [key, docs] : model) {
        if (mapping) {
          for (auto& d : docs) d.doc = mapping->old_to_new[d.doc];
          // After renumbering, the list runs backwards and must be sorted again, since postings
          // are read in rising order of the new ids.
          std::sort(docs.begin(), docs.end(), [](auto& a, auto& b) { return a.doc < b.doc; });
        }
        auto info = r.terms().get({reinterpret_cast<const uint8_t*>(key.data()), key.size()});
        ASSERT_TRUE(info.has_value() && info->has_value()) << key;
        // Asks for frequencies and positions whatever the field recorded. A field with less must
        // still give its documents, and `append_positions` must succeed there too; the values are
        // compared only where the option keeps them.
        auto sp = *r.read_postings_from_terminfo(**info, IndexRecordOption::WithFreqsAndPositions);
        std::vector<uint32_t> pos;
        for (const auto& d : docs) {
          ASSERT_EQ(sp.doc(), d.doc) << key;
          if (option != IndexRecordOption::Basic) {
            ASSERT_EQ(sp.term_freq(), d.positions.size());
          }
          // `append_positions` adds to the vector, so it is emptied for each document.
          pos.clear();
          ASSERT_TRUE(sp.append_positions(0, pos));
          if (option == IndexRecordOption::WithFreqsAndPositions) {
            ASSERT_EQ(pos, d.positions);
          }
          sp.advance();
        }
        // After the last expected document the postings must be at their end, which rules out
        // surplus ones.
        ASSERT_EQ(sp.doc(), postings::TERMINATED);
      }
      // The field with no terms has no sections; its field norms are max_doc zero bytes.
      auto idx = *directory::CompositeFile::open(*f.segment.open_read(index::SegmentComponent::postings()));
      EXPECT_FALSE(idx.open_read(1).has_value());
      auto norms =
          *fieldnorm::FieldNormReaders::open(*f.segment.open_read(index::SegmentComponent::field_norms()));
      auto empty_norms = *norms.field_reader(1);
      ASSERT_TRUE(empty_norms.has_value());
      EXPECT_EQ(empty_norms->doc_count(), max_doc);
    }
  }
}

TEST(SerializePostings, TermsInByteOrder) {
  // Terms alike in their first 8 bytes, zero bytes that a term's zero-padded head cannot tell
  // from its end, bytes above 0x7f, and many short random ones sharing prefixes.
  std::vector<std::string> terms{"b", "a", "ab", std::string("ab\0", 3), std::string("ab\0\0\0\0\0\0\0", 9),
                                 "abcdefgh", std::string("abcdefgh\0", 9), "abcdefgha", "abcdefghb",
                                 "abcdefgg\xff", "abcdefgi", "\x7f", "\x80", "\xff\xff", "zzzzzzzzzzzz"};
  uint32_t seed = 7;
  for (int i = 0; i < 400; ++i) {
    std::string t;
    // Lengths run from 1 to 12, on both sides of the 8 byte head. The generator's unsigned
    // arithmetic wraps around, so the sequence is the same on each run.
    const size_t len = 1 + (seed = seed * 1103515245 + 12345) % 12;
    // Shifts first and then keeps two bits, which select "a", "b", the byte 0xc3 or a zero byte.
    for (size_t k = 0; k < len; ++k) t += "ab\xc3\x00z"[(seed = seed * 1103515245 + 12345) >> 16 & 3];
    terms.push_back(t);
  }
  Model model;
  // All terms go into document 0, each at its own position. A random term that occurs twice
  // overwrites its entry, so the model may hold fewer terms than the list.
  for (uint32_t i = 0; i < terms.size(); ++i) model[terms[i]] = {{0, {i}}};
  auto f = flush(IndexRecordOption::Basic, model, 1, nullptr);
  auto r = open_reader(f.segment, 0, IndexRecordOption::Basic);
  auto s = r.terms().stream();
  std::vector<std::string> keys, expected;
  while (*s.advance()) keys.emplace_back(s.key().begin(), s.key().end());
  // `std::string` compares its characters as unsigned bytes, so the map's order puts 0x80 after
  // 0x7f and is the order the dictionary must use.
  for (const auto& [k, docs] : model) expected.push_back(k);  // byte order
  EXPECT_EQ(keys, expected);
}

TEST(SerializePostings, FinishesOneAfterAnotherOfFallingAndRisingSize) {
  // Large enough for the sort's parallel gather and the postings written in parts, whose arrays
  // a finish leaves to the next: each of them must still read back as its own.
  for (size_t n : {20000, 5000, 30000}) {
    Model model;
    for (uint32_t i = 0; i < n; ++i) {
      // 7919 shares no factor with any of the three sizes, so `k` takes each value below n exactly
      // once, in scattered order, and n distinct terms result.
      const uint32_t k = i * 7919 % n;
      // The size is part of the key, so a term left over from a previous round cannot pass for one
      // of this round.
      auto& docs = model[std::string(1, static_cast<char>('a' + k % 26)) + std::to_string(k) + "x" + std::to_string(n)];
      // Depending on `i`, the documents are 0, 4, 8 or 1, 5 or 2, 6. The second position lies at
      // least 2 beyond the first, so the list is rising.
      for (uint32_t d = i % 3; d < 9; d += 4) docs.push_back({d, {i % 5 + 1, i % 5 + d + 3}});
    }
    auto f = flush(IndexRecordOption::WithFreqsAndPositions, model, 9, nullptr);
    auto r = open_reader(f.segment, 0, IndexRecordOption::WithFreqsAndPositions);
    ASSERT_EQ(r.terms().num_terms(), model.size()) << n;
    size_t k = 0;
    for (const auto& [key, docs] : model) {
      // Looks closely at every 97th term only; the count of all terms was checked above.
      if (k++ % 97 != 0) continue;
      auto info = r.terms().get({reinterpret_cast<const uint8_t*>(key.data()), key.size()});
      ASSERT_TRUE(info.has_value() && info->has_value()) << key;
      auto sp = *r.read_postings_from_terminfo(**info, IndexRecordOption::WithFreqsAndPositions);
      for (const auto& d : docs) {
        ASSERT_EQ(sp.doc(), d.doc) << key;
        std::vector<uint32_t> pos;
        ASSERT_TRUE(sp.append_positions(0, pos));
        ASSERT_EQ(pos, d.positions) << key;
        sp.advance();
      }
      ASSERT_EQ(sp.doc(), postings::TERMINATED) << key;
    }
  }
}

// While indexing, a JSON term carries its path as a number. In the written dictionary the path's
// text stands in its place, followed by a zero byte, the type code and the value.
TEST(JsonPostingsWriter, PathsTypeCodesAndZeroBytes) {
  schema::SchemaBuilder b;
  schema::JsonObjectOptions o;
  o.indexing = schema::TextFieldIndexing{IndexRecordOption::WithFreqsAndPositions, true, "default"};
  b.add_field(schema::FieldEntry::new_json("j", o));
  auto index =
      *index::Index::open_or_create(std::make_unique<directory::RamDirectory>(), std::move(b).build());
  auto segment = index.new_segment().with_max_doc(1);
  InvertedIndexWriterState state(index.schema());
  state.max_doc = 1;
  auto& ctx = state.ctx;
  IndexingTerm term;
  // Resets the term to the field, then appends the path's id in four bytes, highest first, and the
  // type code. Calling it again therefore starts a new term instead of lengthening the last one.
  auto prefix = [&](std::string_view path, char code) {
    term.set_field(0);
    const uint32_t id = ctx.path_to_unordered_id.get_or_allocate_unordered_id(path);
    term.append_bytes(
        Bytes{uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id), uint8_t(code)});
  };
  for (std::string_view path : {std::string_view("b"), std::string_view("a\0z", 3)}) {
    prefix(path, 's');
    auto analyzer = tokenizer::default_text_analyzer();
    auto stream = analyzer.token_stream("word");
    TokenPositionState st;
    state.per_field[0]->index_text(0, *stream, term, ctx, st);
    prefix(path, 'u');
    term.append_bytes(Bytes{0, 0, 0, 0, 0, 0, 0, 7});
    state.per_field[0]->subscribe(0, 0, term, ctx);
  }
  // Two paths with one word and one number each.
  EXPECT_EQ(state.per_field[0]->total_num_tokens(), 4u);
  ASSERT_TRUE(serialize_postings(std::move(state), segment, nullptr).has_value());
  auto r = open_reader(segment, 0, IndexRecordOption::WithFreqsAndPositions);
  auto s = r.terms().stream();
  std::vector<std::string> keys;
  while (*s.advance()) keys.emplace_back(s.key().begin(), s.key().end());
  // A zero byte inside a path would look like the mark that ends it, so "a", zero, "z" is written
  // with the character "0" in its place. The fourth character here is the real end mark.
  const std::string a0z("a0z\0", 4);
  ASSERT_EQ(keys.size(), 4u);
  // Path "b" was seen first and has the smaller id, yet the keys of "a0z" come first: the
  // dictionary is sorted by the paths' text, not by their ids.
  EXPECT_EQ(keys[0], a0z + "s" + "word");
  EXPECT_EQ(keys[1], a0z + "u" + std::string("\0\0\0\0\0\0\0\7", 8));
  EXPECT_EQ(keys[2], std::string("b\0s", 3) + "word");
  // Text terms keep positions, numbers are doc ids only.
  auto info = **r.terms().get({reinterpret_cast<const uint8_t*>(keys[2].data()), keys[2].size()});
  EXPECT_EQ(info.doc_freq, 1u);
  // A non-empty range shows that positions were written for the text term.
  EXPECT_GT(info.positions_range.end, info.positions_range.start);
}

std::vector<uint8_t> body(const index::Segment& seg, index::SegmentComponent c) {
  auto b = seg.open_read(c)->read_bytes();
  return Bytes(b->data(), b->data() + b->len());
}

// Cuts and flips each file of a valid segment in turn. The walk has to return true for damaged
// bytes as well, so the result says nothing about the postings being right, only that reading them
// ended in an accepted way.
TEST(DamagedSegment, TruncationsAndFlipsNeverReadOutside) {
  std::mt19937 rng(5);
  Model model;
  for (size_t n : {1, 3, 130}) {
    auto& docs = model["k" + std::to_string(n)];
    // The two positions lie in 0 to 2 and 5 to 11, so they rise in each document; the 130
    // documents of the last term take its list past 128.
    for (uint32_t d = 0; d < n; ++d) docs.push_back({d, {d % 3, 5 + d % 7}});
  }
  auto f = flush(IndexRecordOption::WithFreqsAndPositions, model, 130, nullptr);
  postings::testing::Files good{body(f.segment, index::SegmentComponent::terms()),
                                body(f.segment, index::SegmentComponent::postings()),
                                body(f.segment, index::SegmentComponent::positions()),
                                body(f.segment, index::SegmentComponent::field_norms())};
  // The undamaged files must pass first, otherwise the failures below would not be due to the
  // damage.
  ASSERT_TRUE(postings::testing::open_and_walk(good, IndexRecordOption::WithFreqsAndPositions, 130));
  for (int file = 0; file < 4; ++file) {
    // Returns a reference into the `Files` it is given, so the same choice serves the good files
    // and the copies being damaged.
    auto pick = [&](postings::testing::Files& x) -> Bytes& {
      return file == 0 ? x.term : file == 1 ? x.idx : file == 2 ? x.pos : x.fieldnorm;
    };
    const size_t len = pick(good).size();
    // Each shorter length from 0 to one byte less than the whole, always cut from a new copy so
    // that damage does not add up.
    for (size_t cut = 0; cut < len; ++cut) {
      auto d = good;
      pick(d).resize(cut);
      ASSERT_TRUE(postings::testing::open_and_walk(d, IndexRecordOption::WithFreqsAndPositions, 130));
    }
    for (size_t at = 0; at < len; ++at) {
      // Flips all bits, the lowest bit, or one random bit of the byte. No mask is zero, so the
      // byte does change, and the fixed seed repeats the same flips on each run.
      for (uint8_t mask : {uint8_t{0xFF}, uint8_t{0x01}, static_cast<uint8_t>(1u << (rng() % 8))}) {
        auto d = good;
        pick(d)[at] ^= mask;
        ASSERT_TRUE(postings::testing::open_and_walk(d, IndexRecordOption::WithFreqsAndPositions, 130))
            << file << " " << at;
      }
    }
  }
}

}  // namespace
}  // namespace skarnel::indexer
