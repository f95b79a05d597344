// termdict: the per-field term dictionary of a segment: term bytes -> ordinal through an FST,
// ordinal -> `TermInfo` through the term-info store.
//
// Owns `TermInfo` (term_info.h), the term-info store (term_info_store.h), `TermDictionaryBuilder`
// and `TermDictionary` (this header). May use skarnel/common, skarnel/slabref, skarnel/fst and
// skarnel/bitpacker.
//
// Section grammar (little-endian):
//   section := fst store(N bytes) u64(N) u32(version = 1) u32(kind = 1, Fst)
// The empty dictionary's bytes end after the version (no kind word).
//
// A builder belongs to one writer thread; an open dictionary is immutable and shared by any
// number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "skarnel/common/file_slice.h"
#include "skarnel/common/io_error.h"
#include "skarnel/common/write.h"
#include "skarnel/fst/fst.h"
#include "skarnel/termdict/term_info.h"
#include "skarnel/termdict/term_info_store.h"

namespace skarnel::termdict {

inline constexpr uint32_t FST_TERMDICT_VERSION = 1;
enum class DictionaryKind : uint32_t { Fst = 1, SSTable = 2 };

// The FST half of a dictionary built apart from its values, key i getting ordinal i: a large
// field's keys are compiled on another thread while its postings are written. Bytes in memory;
// `TermDictionaryBuilder::finish_with` writes them.
struct KeyFst {
  std::vector<uint8_t> bytes;
  uint64_t num_terms = 0;
};
class KeyFstBuilder {
 public:
  static IoResult<KeyFstBuilder> create();
  // Keys in strictly increasing order; errors as `TermDictionaryBuilder::insert_key`'s.
  IoResult<void> insert_key(std::span<const uint8_t> key);
  IoResult<KeyFst> finish() &&;

 private:
  KeyFstBuilder() = default;
  std::unique_ptr<std::vector<uint8_t>> bytes_;
  std::unique_ptr<VecWriter> sink_;
  std::unique_ptr<fst::FstBuilder> fst_;
  uint64_t num_terms_ = 0;
};

class TermDictionaryBuilder {
 public:
  // REQUIRES: the sink outlives the builder.
  static IoResult<TermDictionaryBuilder> create(Write& sink);
  // Takes values only, its keys coming from a `KeyFstBuilder` at `finish_with`; writes nothing
  // before that. REQUIRES: the sink outlives the builder.
  static TermDictionaryBuilder values_only(Write& sink) { return TermDictionaryBuilder(sink, nullptr); }
  bool takes_keys() const { return fst_ != nullptr; }
  TermDictionaryBuilder(TermDictionaryBuilder&&) noexcept;
  TermDictionaryBuilder& operator=(TermDictionaryBuilder&&) noexcept;
  ~TermDictionaryBuilder();

  // Keys in strictly increasing order; a refusal or write failure is kind Other with the FST
  // error's message.
  IoResult<void> insert_key(std::span<const uint8_t> key);
  void insert_value(const TermInfo& info) { store_.write_term_info(info); }
  uint64_t num_terms() const { return num_terms_; }
  // Writes the FST tail, the store, N, the version and the kind word.
  IoResult<void> finish() &&;
  // The same for `values_only`, with the keys' FST first. REQUIRES: one value per key (else stops).
  IoResult<void> finish_with(const KeyFst& keys) &&;
  // The same without the kind word (the empty dictionary's form).
  IoResult<void> finish_without_kind() &&;

 private:
  TermDictionaryBuilder(Write& sink, std::unique_ptr<fst::FstBuilder> fst)
      : sink_(&sink), fst_(std::move(fst)) {}
  IoResult<void> write_store_and_version();
  Write* sink_;
  std::unique_ptr<fst::FstBuilder> fst_;
  TermInfoStoreWriter store_;
  uint64_t num_terms_ = 0;
};

class TermStreamer;

class TermDictionary {
 public:
  // A term-file section (with the kind word).
  static IoResult<TermDictionary> open(const FileSlice& slice);
  // The section without the kind word.
  static IoResult<TermDictionary> open_fst(const FileSlice& slice);
  // A dictionary without terms over the process's shared empty bytes.
  static TermDictionary empty();
  static FileSlice empty_bytes();

  // The key's info or none; an ordinal the store lacks (a damaged FST) is invalid data.
  IoResult<std::optional<TermInfo>> get(std::span<const uint8_t> key) const;
  IoResult<std::optional<uint64_t>> term_ord(std::span<const uint8_t> key) const;
  IoResult<TermInfo> term_info_from_ord(uint64_t ord) const;
  uint64_t num_terms() const { return store_.num_terms(); }

  fst::FstStreamBuilder range() const { return fst_->range(); }
  fst::FstStreamBuilder search(std::shared_ptr<const fst::Automaton> automaton) const {
    return fst_->search(std::move(automaton));
  }
  // Every term in key order (or the terms of a stream built with range()/search()).
  TermStreamer stream() const;
  TermStreamer streamer(std::unique_ptr<fst::FstStream> stream) const;
  const std::shared_ptr<const fst::FstReader>& fst() const { return fst_; }

 private:
  TermDictionary(std::shared_ptr<const fst::FstReader> fst, TermInfoStore store)
      : fst_(std::move(fst)), store_(std::move(store)) {}
  std::shared_ptr<const fst::FstReader> fst_;
  TermInfoStore store_;
};

// Walks a stream over a dictionary's FST: key, ordinal and `TermInfo` per step, ascending.
// Holds the dictionary's shared parts; valid on its own.
class TermStreamer {
 public:
  // False at the end; an FST or ordinal error ends the stream with that error.
  IoResult<bool> advance();
  std::span<const uint8_t> key() const { return key_; }
  uint64_t term_ord() const { return ord_; }
  const TermInfo& value() const { return info_; }

 private:
  friend class TermDictionary;
  TermStreamer(TermDictionary dict, std::unique_ptr<fst::FstStream> stream)
      : dict_(std::move(dict)), stream_(std::move(stream)) {}
  TermDictionary dict_;
  std::unique_ptr<fst::FstStream> stream_;
  std::vector<uint8_t> key_;
  uint64_t ord_ = 0;
  TermInfo info_;
};

}  // namespace skarnel::termdict
