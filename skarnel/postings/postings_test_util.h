// Test fixture: one text field's postings written through the serializers into memory, and
// opened again with the readers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "skarnel/common/bitset.h"
#include "skarnel/common/write.h"
#include "skarnel/directory/ram_directory.h"
#include "skarnel/postings/reader.h"
#include "skarnel/postings/serializer.h"

namespace skarnel::postings::testing {

// The fixture's own steps fail only on bugs; it is shared with benchmarks, so it does not use the
// test framework.
inline void fixture_require(bool ok) {
  if (!ok) {
    std::fprintf(stderr, "postings fixture: a write step failed\n");
    std::abort();
  }
}
template <class T>
void fixture_require(const T& result) {
  fixture_require(static_cast<bool>(result));
}

// The alive set of max_doc documents without the deleted ones.
inline ReadOnlyBitSet alive_except(uint32_t max_doc, const std::vector<uint32_t>& deleted) {
  auto bits = BitSet::with_max_value_and_full(max_doc);
  for (uint32_t d : deleted) bits.remove(d);
  std::vector<uint8_t> bytes;
  VecWriter w(bytes);
  fixture_require(bits.serialize(w));
  auto set = ReadOnlyBitSet::open(SlabRef::from_vector(std::move(bytes)));
  fixture_require(set);
  return *set;
}

struct Posting {
  uint32_t doc = 0;
  std::vector<uint32_t> positions;  // absolute, ascending; size = term frequency
};
using Terms = std::map<std::string, std::vector<Posting>>;

inline schema::Schema text_schema(IndexRecordOption option) {
  schema::SchemaBuilder b;
  schema::TextOptions o;
  o.indexing = schema::TextFieldIndexing{option, true, "default"};
  b.add_field(schema::FieldEntry::new_text("body", o));
  return std::move(b).build();
}

// The bodies of a segment's ".term", ".idx", ".pos" and ".fieldnorm" files.
struct Files {
  std::vector<uint8_t> term, idx, pos, fieldnorm;
};

inline std::vector<uint8_t> read_all(const directory::RamDirectory& dir, const char* name) {
  auto s = dir.open_read(name);
  auto b = s->read_bytes();
  return std::vector<uint8_t>(b->data(), b->data() + b->len());
}

// fieldnorm ids per doc (empty: no field-norm reader); record_freqs false writes terms without
// frequencies.
inline Files write_field(IndexRecordOption option, const Terms& terms, const std::vector<uint8_t>& norms,
                         bool record_freqs = true) {
  directory::RamDirectory dir;
  InvertedIndexSerializer ser(directory::CompositeWrite::wrap(std::move(*dir.open_write("term"))),
                              directory::CompositeWrite::wrap(std::move(*dir.open_write("idx"))),
                              directory::CompositeWrite::wrap(std::move(*dir.open_write("pos"))),
                              text_schema(option));
  uint64_t tokens = 0;
  for (const auto& [_, ps] : terms) {
    for (const auto& p : ps) tokens += p.positions.size();
  }
  std::optional<fieldnorm::FieldNormReader> fn;
  if (!norms.empty()) fn = fieldnorm::FieldNormReader::from_bytes(SlabRef::from_vector(norms));
  auto field = ser.new_field(0, tokens, fn);
  fixture_require(field.has_value());
  std::vector<uint32_t> deltas;
  for (const auto& [key, ps] : terms) {
    fixture_require(field->new_term({reinterpret_cast<const uint8_t*>(key.data()), key.size()},
                                    static_cast<uint32_t>(ps.size()), record_freqs));
    for (const auto& p : ps) {
      deltas.clear();
      uint32_t prev = 0;
      for (size_t i = 0; i < p.positions.size(); ++i) {
        deltas.push_back(i == 0 ? p.positions[0] : p.positions[i] - prev);
        prev = p.positions[i];
      }
      const bool with_positions = option == IndexRecordOption::WithFreqsAndPositions;
      field->write_doc(p.doc, static_cast<uint32_t>(p.positions.size()),
                       with_positions ? std::span<const uint32_t>(deltas) : std::span<const uint32_t>());
    }
    fixture_require(field->close_term());
  }
  fixture_require(std::move(*field).close());
  fixture_require(std::move(ser).close());
  return Files{read_all(dir, "term"), read_all(dir, "idx"), read_all(dir, "pos"), {}};
}

// The field's three sections opened into a reader; errors of any step are returned.
inline IoResult<InvertedIndexReader> open_field(const Files& f, IndexRecordOption option) {
  auto file = [](const std::vector<uint8_t>& b) { return FileSlice(SlabRef::from_vector(b)); };
  auto term = directory::CompositeFile::open(file(f.term));
  if (!term) return std::unexpected(term.error());
  auto idx = directory::CompositeFile::open(file(f.idx));
  if (!idx) return std::unexpected(idx.error());
  auto pos = directory::CompositeFile::open(file(f.pos));
  if (!pos) return std::unexpected(pos.error());
  auto ts = term->open_read(0);
  auto is = idx->open_read(0);
  auto ps = pos->open_read(0);
  if (!ts || !is || !ps) return std::unexpected(IoError::invalid_data("missing section"));
  auto dict = termdict::TermDictionary::open(*ts);
  if (!dict) return std::unexpected(dict.error());
  return InvertedIndexReader::create(std::move(*dict), *is, *ps, option);
}

// n postings over docs below max_doc, random frequencies 1..max_tf and positions.
inline std::vector<Posting> random_postings(std::mt19937& rng, size_t n, uint32_t max_doc, uint32_t max_tf) {
  std::vector<uint32_t> docs;
  std::vector<bool> taken(max_doc, false);
  while (docs.size() < n) {
    uint32_t d = rng() % max_doc;
    if (!taken[d]) {
      taken[d] = true;
      docs.push_back(d);
    }
  }
  std::sort(docs.begin(), docs.end());
  std::vector<Posting> out;
  for (uint32_t d : docs) {
    Posting p{d, {}};
    const uint32_t tf = 1 + rng() % max_tf;
    uint32_t pos = 0;
    for (uint32_t i = 0; i < tf; ++i) p.positions.push_back(pos += rng() % 40);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace skarnel::postings::testing

namespace skarnel::postings::testing {

// Walks every term of a (possibly damaged) field: docs, freqs, positions, seeks and block maxima.
// Only memory safety and termination are checked; errors are expected on damaged bytes.
inline bool walk_field(const InvertedIndexReader& r, const fieldnorm::FieldNormReader& norms,
                       uint32_t max_doc) {
  auto stream = r.terms().stream();
  auto weight = query::Bm25Weight::for_one_term(1, max_doc == 0 ? 1 : max_doc, 3.0f);
  for (int terms = 0; terms < 10000; ++terms) {
    auto more = stream.advance();
    if (!more || !*more) return true;
    for (auto req : {IndexRecordOption::Basic, IndexRecordOption::WithFreqsAndPositions}) {
      auto sp = r.read_postings_from_terminfo(stream.value(), req);
      if (!sp) continue;
      std::vector<uint32_t> pos;
      uint64_t steps = 0;
      const uint64_t limit = uint64_t{stream.value().doc_freq} + 256;
      while (sp->doc() != TERMINATED && steps++ < limit) {
        (void)sp->term_freq();
        pos.clear();
        (void)sp->append_positions(0, pos);
        const float bm = sp->block_cursor().block_max_score(norms, weight);
        (void)bm;
        sp->advance();
      }
      if (steps > limit) return false;
      auto again = r.read_postings_from_terminfo(stream.value(), req);
      if (again) {
        uint32_t target = 0;
        for (int i = 0; i < 64 && again->doc() != TERMINATED; ++i) {
          target = std::max(target, again->doc()) + 37;
          if (target >= TERMINATED) break;
          again->seek(target);
        }
      }
    }
  }
  return true;
}

// Opens field 0 of the four files of a segment body by body and walks it; false only when a
// cursor fails to end.
inline bool open_and_walk(const Files& f, IndexRecordOption option, uint32_t max_doc) {
  auto r = open_field(f, option);
  if (!r) return true;
  auto norms_file = directory::CompositeFile::open(FileSlice(SlabRef::from_vector(f.fieldnorm)));
  auto norms = fieldnorm::FieldNormReader::uniform(max_doc, 1);
  if (norms_file) {
    if (auto b = directory::CompositeFile::read_field_bytes(*norms_file, 0); b && *b) {
      norms = fieldnorm::FieldNormReader::from_bytes(**b);
    }
  }
  return walk_field(*r, norms, max_doc);
}

}  // namespace skarnel::postings::testing
