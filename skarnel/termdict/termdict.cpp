/*
 * Joins an FST from key to ordinal with a store from ordinal to term info, and writes or opens
 * both as one section. While building, keys go to the FST as they arrive and values wait in the
 * store until a finish call. The ordinal is the only link between them, so keys and values must be
 * given in the same order. Opening works backwards from the end, as each trailer tells how to
 * split what precedes it. A lookup goes from key to ordinal to info, and a streamer does the same
 * for each key its stream yields.
 */
#include "skarnel/termdict/termdict.h"

#include <mutex>

#include <fmt/format.h>

#include "skarnel/common/panic.h"

namespace skarnel::termdict {
namespace {

constexpr std::string_view kFillWhole = "failed to fill whole buffer";

// Keeps only the message, so callers see kind Other even when the sink was what failed.
IoError fst_build_error(const fst::FstOrIoError& e) { return IoError::other(e.message()); }

void put_le(std::vector<uint8_t>& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint64_t le(const SlabRef& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t{b[at + i]} << (8 * i);
  return v;
}
IoResult<void> write_kind(Write& sink) {
  std::vector<uint8_t> kind;
  put_le(kind, static_cast<uint32_t>(DictionaryKind::Fst), 4);
  return sink.write_all(kind);
}
std::string_view kind_name(DictionaryKind k) { return k == DictionaryKind::Fst ? "Fst" : "SSTable"; }

}  // namespace

TermDictionaryBuilder::TermDictionaryBuilder(TermDictionaryBuilder&&) noexcept = default;
TermDictionaryBuilder& TermDictionaryBuilder::operator=(TermDictionaryBuilder&&) noexcept = default;
TermDictionaryBuilder::~TermDictionaryBuilder() = default;

IoResult<TermDictionaryBuilder> TermDictionaryBuilder::create(Write& sink) {
  auto b = fst::FstBuilder::create(sink);
  if (!b) return std::unexpected(fst_build_error(b.error()));
  return TermDictionaryBuilder(sink, std::move(*b));
}

// The ordinal is the number of keys accepted so far; a refused key uses none up. Needs
// takes_keys(), because a values_only builder has no FST to insert into.
IoResult<void> TermDictionaryBuilder::insert_key(std::span<const uint8_t> key) {
  if (auto r = fst_->insert(key, num_terms_); !r) return std::unexpected(fst_build_error(r.error()));
  ++num_terms_;
  return {};
}

IoResult<KeyFstBuilder> KeyFstBuilder::create() {
  KeyFstBuilder k;
  // The vector and the writer live on the heap so that their addresses survive a move of the
  // KeyFstBuilder; the writer refers to the vector and the FST builder to the writer.
  k.bytes_ = std::make_unique<std::vector<uint8_t>>();
  k.sink_ = std::make_unique<VecWriter>(*k.bytes_);
  auto b = fst::FstBuilder::create(*k.sink_);
  if (!b) return std::unexpected(fst_build_error(b.error()));
  k.fst_ = std::move(*b);
  return k;
}

IoResult<void> KeyFstBuilder::insert_key(std::span<const uint8_t> key) {
  if (auto r = fst_->insert(key, num_terms_); !r) return std::unexpected(fst_build_error(r.error()));
  ++num_terms_;
  return {};
}

IoResult<KeyFst> KeyFstBuilder::finish() && {
  // The FST must be finished before bytes_ is moved out, because its tail is still to be written
  // there.
  if (auto r = fst_->finish(); !r) return std::unexpected(fst_build_error(r.error()));
  return KeyFst{std::move(*bytes_), num_terms_};
}

IoResult<void> TermDictionaryBuilder::finish_with(const KeyFst& keys) && {
  // Compares with the store's count, not num_terms_, which counts inserted keys and stays 0
  // without an FST. A builder that takes its own keys stops here as well.
  if (fst_ || keys.num_terms != store_.num_terms()) {
    panic(fmt::format("a dictionary of {} values finished with {} keys", store_.num_terms(), keys.num_terms));
  }
  if (auto r = sink_->write_all(keys.bytes); !r) return r;
  if (auto r = write_store_and_version(); !r) return r;
  return write_kind(*sink_);
}

IoResult<void> TermDictionaryBuilder::finish_without_kind() && {
  if (auto r = fst_->finish(); !r) return std::unexpected(fst_build_error(r.error()));
  return write_store_and_version();
}

IoResult<void> TermDictionaryBuilder::write_store_and_version() {
  // Only the store passes through the counter, so N leaves out the FST before it and the footer
  // after it. A store without terms still counts its 16 header bytes.
  CountingWriter counter(*sink_);
  if (auto r = store_.serialize(counter); !r) return r;
  std::vector<uint8_t> footer;
  put_le(footer, counter.written_bytes(), 8);
  put_le(footer, FST_TERMDICT_VERSION, 4);
  return sink_->write_all(footer);
}

IoResult<void> TermDictionaryBuilder::finish() && {
  Write* sink = sink_;
  if (auto r = std::move(*this).finish_without_kind(); !r) return r;
  return write_kind(*sink);
}

IoResult<TermDictionary> TermDictionary::open(const FileSlice& slice) {
  if (slice.len() < 4) return std::unexpected(IoError::unexpected_eof(std::string(kFillWhole)));
  auto [rest, tail] = slice.split_from_end(4);
  auto kind_bytes = tail.read_bytes();
  if (!kind_bytes) return std::unexpected(kind_bytes.error());
  const auto kind = static_cast<uint32_t>(le(*kind_bytes, 0, 4));
  // The kind is settled before the rest is parsed, so a section of another kind is reported as
  // such and not as a damaged FST.
  if (kind == static_cast<uint32_t>(DictionaryKind::Fst)) return open_fst(rest);
  if (kind == static_cast<uint32_t>(DictionaryKind::SSTable)) {
    return std::unexpected(
        IoError::other(fmt::format("Unsupported dictionary type, compiled skarnel with {}, but got {}",
                                   kind_name(DictionaryKind::Fst), kind_name(DictionaryKind::SSTable))));
  }
  return std::unexpected(IoError::other(fmt::format("Unsupported dictionary type, found {}", kind)));
}

IoResult<TermDictionary> TermDictionary::open_fst(const FileSlice& slice) {
  // 12 bytes are the u64 store length and the u32 version.
  if (slice.len() < 12) return std::unexpected(IoError::unexpected_eof(std::string(kFillWhole)));
  auto [body, footer_slice] = slice.split_from_end(12);
  auto footer = footer_slice.read_bytes();
  if (!footer) return std::unexpected(footer.error());
  const uint64_t n = le(*footer, 0, 8);
  const auto version = static_cast<uint32_t>(le(*footer, 8, 4));
  if (version != FST_TERMDICT_VERSION) {
    return std::unexpected(IoError::other(
        fmt::format("Unsupported fst version, expected {}, found {}", FST_TERMDICT_VERSION, version)));
  }
  // N comes from the file, so it is checked before it is used to split the body.
  if (n > body.len()) {
    return std::unexpected(IoError::invalid_data(fmt::format(
        "term info store of {} bytes does not fit the {} bytes before the footer", n, body.len())));
  }
  auto [fst_part, store_part] = body.split_from_end(n);
  auto fst_bytes = fst_part.read_bytes();
  if (!fst_bytes) return std::unexpected(fst_bytes.error());
  auto reader = fst::FstReader::open(*fst_bytes);
  if (!reader) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("Fst data is corrupted: {}", fst::FstOrIoError(reader.error()).debug_string())));
  }
  auto store = TermInfoStore::open(store_part);
  if (!store) return std::unexpected(store.error());
  // Equal counts catch a section whose keys and values were not paired, such as one key with two
  // values. They do not bound the ordinals inside the FST; term_info_from_ord checks those.
  if (reader->len() != store->num_terms()) {
    return std::unexpected(IoError::invalid_data(fmt::format(
        "term dictionary FST holds {} keys but its store {} terms", reader->len(), store->num_terms())));
  }
  return TermDictionary(std::make_shared<const fst::FstReader>(std::move(*reader)), std::move(*store));
}

// The static is built once, on first use, and later calls share its bytes. They must go to
// open_fst: open would take the version word 1 for kind Fst, then read the upper half of N as
// version 0 and refuse.
FileSlice TermDictionary::empty_bytes() {
  static const SlabRef bytes = [] {
    std::vector<uint8_t> buf;
    VecWriter w(buf);
    auto b = TermDictionaryBuilder::create(w);
    if (!b) panic("building the empty term dictionary failed: " + b.error().message);
    if (auto r = std::move(*b).finish_without_kind(); !r)
      panic("building the empty term dictionary failed: " + r.error().message);
    return SlabRef::from_vector(std::move(buf));
  }();
  return FileSlice(bytes);
}

TermDictionary TermDictionary::empty() {
  auto d = open_fst(empty_bytes());
  if (!d) panic("opening the empty term dictionary failed: " + d.error().message);
  return std::move(*d);
}

IoResult<std::optional<uint64_t>> TermDictionary::term_ord(std::span<const uint8_t> key) const {
  auto r = fst_->get(key);
  if (!r)
    return std::unexpected(
        IoError::invalid_data(fmt::format("Fst data is corrupted: Fst({})", r.error().message())));
  return *r;
}

IoResult<TermInfo> TermDictionary::term_info_from_ord(uint64_t ord) const {
  // The ordinal may come from a damaged FST, so a bad one is returned as an error here before
  // store_.get would stop the program on it.
  if (ord >= store_.num_terms()) {
    return std::unexpected(
        IoError::invalid_data(fmt::format("term ordinal {} of {} terms", ord, store_.num_terms())));
  }
  return store_.get(ord);
}

IoResult<std::optional<TermInfo>> TermDictionary::get(std::span<const uint8_t> key) const {
  auto ord = term_ord(key);
  if (!ord) return std::unexpected(ord.error());
  // A missing key is a success holding no value, distinct from the error above.
  if (!*ord) return std::optional<TermInfo>();
  auto info = term_info_from_ord(**ord);
  if (!info) return std::unexpected(info.error());
  return std::optional<TermInfo>(*info);
}

TermStreamer TermDictionary::stream() const { return TermStreamer(*this, fst_->range().into_stream()); }

// The stream must be non-null and come from this dictionary's own FST, since its ordinals are
// looked up in this store. The streamer takes a copy of the dictionary, so it may outlive this
// one.
TermStreamer TermDictionary::streamer(std::unique_ptr<fst::FstStream> stream) const {
  return TermStreamer(*this, std::move(stream));
}

IoResult<bool> TermStreamer::advance() {
  auto item = stream_->next();
  if (!item)
    return std::unexpected(
        IoError::invalid_data(fmt::format("Fst data is corrupted: Fst({})", item.error().message())));
  // At the end the key, ordinal and info of the last term are left as they were.
  if (!*item) return false;
  // This overwrites the buffer behind key(), so a span taken earlier is not valid after another
  // advance.
  key_.assign((*item)->key.begin(), (*item)->key.end());
  ord_ = (*item)->output;
  // If this fails, key_ and ord_ already belong to the new term while info_ is still the previous
  // one.
  auto info = dict_.term_info_from_ord(ord_);
  if (!info) return std::unexpected(info.error());
  info_ = *info;
  return true;
}

}  // namespace skarnel::termdict
