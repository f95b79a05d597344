/*
 * Builds one segment in memory and on disk from documents added one at a time. `for_segment`
 * checks the settings, registers the file names and opens the sinks; `add_document` then gives
 * each document the next id and feeds it to the postings, the fast fields, the store and the
 * custom plugins, which must all see the same documents in the same order. Indexed values become
 * terms in one shared buffer, `term_`, so it has to be set to the right field before each use.
 * `finalize` uses the writer up: it works out a new document order if the index is sorted, writes
 * every part in that order and returns the opstamps to match.
 */
#include "skarnel/indexer/segment_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <future>

#include "skarnel/common/processors.h"
#include "skarnel/common/utf8.h"
#include "skarnel/store/store_reader.h"
#include "skarnel/tokenizer/tokenized_string.h"

namespace skarnel::indexer {
namespace {

using schema::FieldTypeKind;
using VK = schema::ValueView::Kind;

constexpr size_t kArenaPage = 1 << 20;
// Bytes counted for one bucket of the term table. The first table of 16384 buckets thus takes 128
// KiB, where the largest a budget can ask for, 524288 buckets, takes 4 MiB.
constexpr size_t kBucketBytes = 8;
constexpr size_t kFirstTableBuckets = 16384;

// Names the types that `wrong_type` can be asked about. Text and JSON fields skip values they
// cannot index instead of reporting them, so they need no name here.
const char* value_type_name(FieldTypeKind k) {
  switch (k) {
    case FieldTypeKind::U64:
      return "U64";
    case FieldTypeKind::I64:
      return "I64";
    case FieldTypeKind::F64:
      return "F64";
    case FieldTypeKind::Bool:
      return "Bool";
    case FieldTypeKind::Date:
      return "Date";
    case FieldTypeKind::Facet:
      return "Facet";
    case FieldTypeKind::Bytes:
      return "Bytes";
    case FieldTypeKind::IpAddr:
      return "IpAddr";
    default:
      return "";
  }
}

EngineError wrong_type(const schema::FieldEntry& entry) {
  return EngineError::schema_error(std::string("Expected a ") + value_type_name(entry.field_type().kind()) +
                                   " for field " + utf8::debug_quote(entry.name()));
}

// The one kind of value a typed field takes. There is no conversion: an I64 value in a U64 field
// is an error even when it is positive. The default stands for addresses, since text and JSON
// fields are handled before this is asked.
VK accepted_kind(FieldTypeKind k) {
  switch (k) {
    case FieldTypeKind::U64:
      return VK::U64;
    case FieldTypeKind::I64:
      return VK::I64;
    case FieldTypeKind::F64:
      return VK::F64;
    case FieldTypeKind::Bool:
      return VK::Bool;
    case FieldTypeKind::Date:
      return VK::Date;
    case FieldTypeKind::Facet:
      return VK::Facet;
    case FieldTypeKind::Bytes:
      return VK::Bytes;
    default:
      return VK::IpAddr;
  }
}

// Fields that are not text or JSON, or are not indexed, get "default" too, so that `analyzers_`
// has an entry for each field and can be subscripted by field id. "default" must therefore be
// registered even where no field is text.
std::string tokenizer_name(const schema::FieldEntry& e) {
  const auto& t = e.field_type();
  if (const auto* o = t.text_options(); o && o->indexing) return o->indexing->tokenizer;
  if (const auto* o = t.json_object_options(); o && o->indexing) return o->indexing->tokenizer;
  return "default";
}

}  // namespace

store::Compressor store_compressor(index::Compressor c) {
  return c == index::Compressor::None ? store::Compressor::None : store::Compressor::Lz4;
}

// The largest power of two from 2^10 to 2^19 whose buckets, at 8 bytes each, stay strictly below a
// third of the budget. A budget of 3,000,000 gives a limit of 1,000,000: 2^17 buckets need
// 1,048,576 bytes and are too many, so the answer is 65536. The smallest budget accepted is
// 24,579, whose third, 8193, is just above the 8192 bytes of 2^10 buckets.
std::expected<size_t, EngineError> compute_initial_table_size(size_t budget) {
  const size_t table_limit = budget / 3;
  for (int k = 19; k >= 10; --k) {
    if (8 * (size_t{1} << k) < table_limit) return size_t{1} << k;
  }
  return std::unexpected(EngineError::invalid_argument(
      "per thread memory budget (=" + std::to_string(budget) +
      ") is too small. Raise the memory budget or lower the number of threads."));
}

// `inverted_` takes the schema from `segment_` because the parameter has been moved from by then;
// `segment_` must stay declared before it.
SegmentWriter::SegmentWriter(index::Segment segment, std::vector<tokenizer::TextAnalyzer> analyzers,
                             size_t buckets, fastfield::FastFieldsWriter fast,
                             std::unique_ptr<directory::BufferedFileSink> fast_sink, store::StoreWriter store)
    : segment_(std::move(segment)),
      inverted_(std::make_unique<InvertedIndexWriterState>(segment_.schema())),
      analyzers_(std::move(analyzers)),
      buckets_(buckets),
      fast_(std::move(fast)),
      fast_sink_(std::move(fast_sink)),
      store_(std::move(store)) {
  // Most segments bring far fewer terms than the budget's table holds: it starts small and doubles
  // as they come, counted as the budget's table all the same (`mem_usage`), so a segment ends where
  // it would with the whole table made at once.
  inverted_->ctx.term_index =
      stacker::SharedArenaHashMap::with_capacity(std::min(buckets, kFirstTableBuckets));
  // Has to follow the assignment above, which replaces the whole map along with its settings.
  inverted_->ctx.term_index.keep_insertion_order();
  const auto& s = segment_.index().settings();
  // The same condition by which `for_segment` chose the store's file; the two must be changed
  // together.
  temp_store_ = s.sort_by_field.has_value() || s.manual_doc_id_mapping;
  doc_opstamps_.reserve(1000);
}

// Registers the names of all the segment's files in one call, before the first of them is created.
// A file left behind by a writer that died halfway is then known to the directory and can be
// collected.
std::expected<void, EngineError> register_segment_files(const index::Segment& segment, bool temp_store) {
  std::vector<std::string> paths;
  for (const auto& group : index::builtin_plugin_extensions())
    for (auto ext : group) paths.push_back(segment.relative_path(index::SegmentComponent::custom(std::string(ext))));
  for (const auto& p : segment.index().custom_plugins())
    for (auto ext : p->extensions())
      paths.push_back(segment.relative_path(index::SegmentComponent::custom(std::string(ext))));
  // Listed just when the index is sorted or mapped by hand, as otherwise no temporary store is
  // written.
  if (temp_store) paths.push_back(segment.relative_path(index::SegmentComponent::temp_store()));
  // Reported as the failure to open the first file, as when each file was listed on its own.
  if (auto r = segment.index().directory().register_files_as_managed(paths); !r)
    return std::unexpected(EngineError::from_open_write(OpenWriteError::io_error(
        std::move(r.error()), segment.relative_path(index::SegmentComponent::fast_fields()))));
  return {};
}

// The tokenizers, the memory budget and the fast field setup are checked before the files are
// registered and opened, so a bad setting leaves nothing behind on disk. The fast field file is
// opened first, which is the path that a failed registration reports.
std::expected<SegmentWriter, EngineError> SegmentWriter::for_segment(size_t memory_budget,
                                                                     index::Segment segment) {
  const auto& schema = segment.schema();
  std::vector<tokenizer::TextAnalyzer> analyzers;
  // Goes through the fields by id, so that position f in `analyzers` belongs to field f.
  for (uint32_t f = 0; f < schema.num_fields(); ++f) {
    const auto& entry = schema.get_field_entry(schema::Field{f});
    auto a = segment.index().tokenizers().get(tokenizer_name(entry));
    if (!a)
      return std::unexpected(EngineError::schema_error("Error getting tokenizer for field: " + entry.name()));
    analyzers.push_back(std::move(*a));
  }
  auto buckets = compute_initial_table_size(memory_budget);
  if (!buckets) return std::unexpected(buckets.error());
  auto fast = fastfield::FastFieldsWriter::from_schema(schema, segment.index().fast_field_tokenizers());
  if (!fast) return std::unexpected(fast.error());
  const auto& s = segment.index().settings();
  const bool temp = s.sort_by_field.has_value() || s.manual_doc_id_mapping;
  if (auto r = register_segment_files(segment, temp); !r) return std::unexpected(r.error());
  auto fast_sink = segment.open_write(index::SegmentComponent::fast_fields());
  if (!fast_sink) return std::unexpected(EngineError::from_open_write(std::move(fast_sink.error())));
  auto sink =
      segment.open_write(temp ? index::SegmentComponent::temp_store() : index::SegmentComponent::store());
  if (!sink) return std::unexpected(EngineError::from_open_write(std::move(sink.error())));
  // The temporary store is written uncompressed: `finalize` reads it back and copies the documents
  // into the final store, where the index's compression and block size apply.
  auto store = temp ? store::StoreWriter::create(std::move(*sink), store::Compressor::None, 16000,
                                                 s.docstore_compress_dedicated_thread)
                    : store::StoreWriter::create(std::move(*sink), store_compressor(s.docstore_compression),
                                                 s.docstore_blocksize, s.docstore_compress_dedicated_thread);
  if (!store) return std::unexpected(EngineError::from_io(std::move(store.error())));
  std::vector<std::unique_ptr<index::SegmentPluginWriter>> plugin_writers;
  // The plugin writers are made while `segment` is still whole; it is moved into the writer below.
  for (const auto& p : segment.index().custom_plugins()) {
    auto w = p->create_writer(segment);
    if (!w) return std::unexpected(w.error());
    plugin_writers.push_back(std::move(*w));
  }
  SegmentWriter w(std::move(segment), std::move(analyzers), *buckets, std::move(*fast), std::move(*fast_sink),
                  std::move(*store));
  w.plugin_writers_ = std::move(plugin_writers);
  return w;
}

// Starts a JSON term: the field, the path id in four bytes with the highest first, then the type
// code. Path id 258 with code 's' gives the bytes 00 00 01 02 73. Terms of one path thus share a
// prefix, and within it those of one type lie together.
void SegmentWriter::json_leaf(uint32_t field, uint32_t path_id, char code) {
  term_.set_field(field);
  const std::array<uint8_t, 5> head = {
      static_cast<uint8_t>(path_id >> 24), static_cast<uint8_t>(path_id >> 16),
      static_cast<uint8_t>(path_id >> 8), static_cast<uint8_t>(path_id), static_cast<uint8_t>(code)};
  term_.append_bytes(head);
}

void SegmentWriter::json_number(uint32_t field, uint32_t path_id, char code, uint64_t be) {
  json_leaf(field, path_id, code);
  std::array<uint8_t, 8> bytes;
  // Highest byte first, so that comparing terms byte by byte gives the same order as comparing the
  // encoded numbers.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(be >> (56 - 8 * i));
  term_.append_bytes(bytes);
}

// Walks a JSON value and indexes each leaf under its path, kept in `json_path_`. Array elements
// share the path of the array, so {"a": [1, 2]} gives two terms under "a". A null gives no term.
void SegmentWriter::index_json_value(uint32_t doc, uint32_t field, const schema::ValueView& value,
                                     PostingsWriter& writer) {
  auto& ctx = inverted_->ctx;
  constexpr uint64_t kSign = uint64_t{1} << 63;
  // Asked for when a leaf is about to be indexed and not on entry, so a path that yields no term,
  // such as one with just a null, is given no id.
  auto path_id = [&] { return ctx.path_to_unordered_id.get_or_allocate_unordered_id(json_path_.as_str()); };
  auto subscribe_number = [&](char code, uint64_t encoded) {
    json_number(field, path_id(), code, encoded);
    writer.subscribe(doc, 0, term_, ctx);
  };
  switch (value.kind()) {
    case VK::Null:
      return;
    case VK::Array: {
      auto it = value.array_iter();
      while (auto e = it.next()) index_json_value(doc, field, *e, writer);
      return;
    }
    case VK::Object: {
      auto it = value.object_iter();
      while (auto entry = it.next()) {
        // A key with a zero byte is left out together with everything below it.
        if (entry->first.find('\0') != std::string_view::npos) continue;
        json_path_.push(entry->first);
        index_json_value(doc, field, entry->second, writer);
        // Every push is paired with this pop, so the caller finds the path as it was.
        json_path_.pop();
      }
      return;
    }
    case VK::U64:
      // An unsigned number that fits a signed one gets the signed form, so 5 makes the same term
      // whether it came as U64 or I64. Flipping the top bit puts negative numbers first in byte
      // order: -1 becomes 7FFFFFFFFFFFFFFF and 5 becomes 8000000000000005.
      if (value.as_u64() < kSign) return subscribe_number('i', value.as_u64() ^ kSign);
      return subscribe_number('u', value.as_u64());
    case VK::I64:
      return subscribe_number('i', static_cast<uint64_t>(value.as_i64()) ^ kSign);
    case VK::F64: {
      const double v = value.as_f64();
      // Infinities and NaN get no term.
      if (!std::isfinite(v)) return;
      constexpr double k63 = 9223372036854775808.0, k64 = 18446744073709551616.0;
      // A whole number is indexed as an integer, so 3.0 and 3 make the same term.
      if (v == std::trunc(v)) {
        if (std::fabs(v) <= k63) {
          // 2^63 itself passes the test above but does not fit an int64_t, and casting it would be
          // undefined, so it becomes the largest one. -2^63 fits exactly.
          const int64_t i = v >= k63 ? INT64_MAX : static_cast<int64_t>(v);
          return subscribe_number('i', static_cast<uint64_t>(i) ^ kSign);
        }
        if (v > k63 && v <= k64)
          return subscribe_number('u', v >= k64 ? UINT64_MAX : static_cast<uint64_t>(v));
      }
      // Fractions, and whole numbers out of integer range, keep their bits in a form that sorts as
      // the numbers do: a positive one gets the top bit set, a negative one has all bits inverted.
      // 1.5 becomes BFF8000000000000 and -1.5 becomes 4007FFFFFFFFFFFF, which sorts before it.
      const uint64_t bits = std::bit_cast<uint64_t>(v);
      return subscribe_number('f', (bits >> 63) ? ~bits : bits | kSign);
    }
    case VK::Date:
      // Cut to whole seconds from nanoseconds, towards zero: 1,500,000,000 becomes 1,000,000,000.
      // Dates within the same second share a term.
      return subscribe_number('d',
                              static_cast<uint64_t>(value.as_i64() / 1'000'000'000 * 1'000'000'000) ^ kSign);
    case VK::Bool:
      return subscribe_number('o', value.as_bool() ? 1 : 0);
    case VK::Str: {
      const uint32_t id = path_id();
      json_leaf(field, id, 's');
      auto stream = analyzers_[field].token_stream(value.as_str());
      // The position state is kept per path id, so several strings under one path in a document
      // continue one another's positions instead of each starting anew.
      writer.index_text(doc, *stream, term_, ctx, json_positions_[id]);
      return;
    }
    default:
      // Facets, byte strings, addresses, pre-tokenized and custom values have no JSON term form.
      return;
  }
}

std::expected<void, EngineError> SegmentWriter::index_document(uint32_t doc,
                                                               const schema::DefaultDocument& document) {
  auto values = document.field_values();
  // Brings the values of a field together. The sort is stable because the order of a field's
  // values decides the positions of their tokens.
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.first.id < b.first.id; });
  const auto& schema = segment_.schema();
  auto& st = *inverted_;
  for (size_t i = 0; i < values.size();) {
    const schema::Field field = values[i].first;
    size_t end = i;
    while (end < values.size() && values[end].first.id == field.id) ++end;
    const auto& entry = schema.get_field_entry(field);
    const auto kind = entry.field_type().kind();
    const uint32_t f = field.id;
    // A field that is not indexed is passed over here along with its length; the fast fields and
    // the store get the whole document separately in `add_document`.
    if (!entry.is_indexed()) {
      i = end;
      continue;
    }
    auto& writer = *st.per_field[f];
    term_.set_field(f);
    uint32_t count = 0;
    if (kind == FieldTypeKind::Str) {
      // One state for all values of the field, so positions run on from one value to the next and
      // the token count covers them all.
      TokenPositionState pos;
      for (size_t j = i; j < end; ++j) {
        const auto& v = values[j].second;
        std::unique_ptr<tokenizer::TokenStream> stream;
        if (v.kind() == VK::Str) {
          stream = analyzers_[f].token_stream(v.as_str());
        } else if (v.kind() == VK::PreTokStr) {
          stream = std::make_unique<tokenizer::PreTokenizedStream>(v.as_pre_tok_str());
        } else {
          // A text field ignores values that are neither strings nor pre-tokenized, where the
          // typed fields below report an error.
          continue;
        }
        writer.index_text(doc, *stream, term_, st.ctx, pos);
      }
      count = pos.token_count;
    } else if (kind == FieldTypeKind::JsonObject) {
      // Path ids outlive the document, positions must not: without this a path's text would
      // continue from the previous document or field.
      json_positions_.clear();
      json_path_.clear();
      json_path_.set_expand_dots(entry.field_type().json_object_options()->expand_dots_enabled);
      for (size_t j = i; j < end; ++j) index_json_value(doc, f, values[j].second, writer);
      // The JSON leaves left their path and value in the buffer; this brings it back to the bare
      // field.
      term_.set_field(f);
    } else if (kind == FieldTypeKind::Facet) {
      for (size_t j = i; j < end; ++j) {
        const auto& v = values[j].second;
        if (v.kind() != VK::Facet) return std::unexpected(wrong_type(entry));
        // Each facet starts with its own positions. `count` is not raised for facets, nor for
        // JSON, so a norm recorded for such a field is 0.
        TokenPositionState pos;
        auto stream = facet_tokenizer_.token_stream(v.as_str());
        writer.index_text(doc, *stream, term_, st.ctx, pos);
      }
    } else {
      for (size_t j = i; j < end; ++j) {
        const auto& v = values[j].second;
        if (v.kind() != accepted_kind(kind)) return std::unexpected(wrong_type(entry));
        switch (kind) {
          case FieldTypeKind::U64:
            term_.set_u64(v.as_u64());
            break;
          case FieldTypeKind::I64:
            term_.set_i64(v.as_i64());
            break;
          case FieldTypeKind::F64:
            term_.set_f64(v.as_f64());
            break;
          case FieldTypeKind::Bool:
            term_.set_bool(v.as_bool());
            break;
          case FieldTypeKind::Date:
            // The same cut to whole seconds as for dates inside JSON.
            term_.set_i64(v.as_i64() / 1'000'000'000 * 1'000'000'000);
            break;
          case FieldTypeKind::Bytes:
            term_.set_bytes(v.as_bytes());
            break;
          default:
            term_.set_ip_addr(v.as_ip_addr());
            break;
        }
        // Typed values have no positions, so all go in at 0. Each counts as one towards the
        // field's length: a document with three numbers in the field records 3.
        writer.subscribe(doc, 0, term_, st.ctx);
        ++count;
      }
    }
    if (entry.has_fieldnorms()) st.fieldnorms.record(doc, f, count);
    i = end;
  }
  // The id of the last document plus one, since ids start at 0.
  st.max_doc = doc + 1;
  return {};
}

std::expected<void, EngineError> SegmentWriter::add_document(const schema::DefaultDocument& document,
                                                             index::Opstamp opstamp) {
  // The id is the number of documents added so far, and it moves on only after every part has
  // taken the document. The fast fields and the store are given no id and go by their own count,
  // so each must be handed every document once.
  const uint32_t doc = max_doc_;
  doc_opstamps_.push_back(opstamp);
  if (auto r = index_document(doc, document); !r) return r;
  if (auto r = fast_.add_document(document); !r) return r;
  if (auto r = store_->store(document, segment_.schema()); !r) {
    return std::unexpected(EngineError::internal_error(r.error().display()));
  }
  for (auto& p : plugin_writers_) {
    if (auto r = p->add_document(doc, document, segment_.schema()); !r) return r;
  }
  ++max_doc_;
  return {};
}

size_t SegmentWriter::mem_usage() const {
  // Keys live in the postings arena here; its first page stands for the key arena's.
  const size_t table = std::max(inverted_->ctx.term_index.mem_usage(), buckets_ * kBucketBytes);
  size_t n = inverted_->fieldnorms.mem_usage() + table + inverted_->ctx.arena.mem_usage() + kArenaPage +
             fast_.mem_usage();
  // Empty once `finalize` has moved the store out.
  if (store_) n += store_->mem_usage();
  for (const auto& p : plugin_writers_) n += p->mem_usage();
  return n;
}

std::expected<std::vector<index::Opstamp>, EngineError> SegmentWriter::finalize() && {
  const auto& settings = segment_.index().settings();
  if (settings.manual_doc_id_mapping) {
    return std::unexpected(EngineError::invalid_argument(
        "IndexSettings::manual_doc_id_mapping must be set to false. With manual_doc_id_mapping, you need to "
        "call finalize_with_doc_id_mapping"));
  }
  std::optional<DocIdMapping> mapping;
  if (const auto& sort = settings.sort_by_field) {
    if (!segment_.schema().find_field(sort->field)) {
      return std::unexpected(EngineError::invalid_argument("field to sort index by not found: " +
                                                           utf8::debug_quote(sort->field)));
    }
    DocIdMapping m;
    // `new_to_old` gives, for each place in the sorted segment, the id the document was added
    // under.
    m.new_to_old =
        fast_.columnar_writer().sort_order(sort->field, max_doc_, sort->order == index::Order::Desc);
    if (!m.new_to_old.empty()) {
      // The inverse table: {2, 0, 1} turns into {1, 2, 0}, as old document 2 comes first, 0 second
      // and 1 third. The enclosing test keeps `max_element` from being read on an empty list.
      m.old_to_new.assign(*std::max_element(m.new_to_old.begin(), m.new_to_old.end()) + 1, 0);
      for (uint32_t i = 0; i < m.new_to_old.size(); ++i) m.old_to_new[m.new_to_old[i]] = i;
    }
    mapping = std::move(m);
  }
  const DocIdMapping* map = mapping ? &*mapping : nullptr;
  // The postings state and the store leave the writer here, so that each of the two threads below
  // works on data of its own; they share `map`, which both just read.
  auto state = std::move(inverted_);
  auto store = std::move(*store_);
  store_.reset();
  // The fast fields and the store (its last blocks still with the compressor) are closed beside
  // the postings when another processor can take them: a commit waits for all three. Errors are
  // told in the order they would be met one after another.
  const auto close_rest = [&]() -> std::expected<void, EngineError> {
    if (auto r = fast_.serialize(*fast_sink_, map ? &map->old_to_new : nullptr); !r) {
      return std::unexpected(EngineError::internal_error(r.error().display()));
    }
    if (auto r = fast_sink_->terminate(); !r)
      return std::unexpected(EngineError::from_io(std::move(r.error())));
    if (auto r = std::move(store).close(); !r)
      return std::unexpected(EngineError::from_io(std::move(r.error())));
    return {};
  };
  if (skarnel::affinity_processors() > 1) {
    auto rest = std::async(std::launch::async, close_rest);
    auto posted = serialize_postings(std::move(*state), segment_, map);
    // Waited for before either result is looked at, because `close_rest` refers to locals of this
    // function and must be done before an early return.
    auto closed = rest.get();
    if (!posted) return std::unexpected(posted.error());
    if (!closed) return std::unexpected(closed.error());
  } else {
    if (auto r = serialize_postings(std::move(*state), segment_, map); !r) return std::unexpected(r.error());
    if (auto r = close_rest(); !r) return std::unexpected(r.error());
  }
  // A mapping exists exactly when the index is sorted, since the manual kind was refused at the
  // top, and that is also when the documents went to the temporary store. That store was closed
  // above, which must come before it is read.
  if (map) {
    // Rewrite the temporary store in the new order with the index's compression.
    auto temp = segment_.open_read(index::SegmentComponent::temp_store());
    if (!temp) return std::unexpected(EngineError::from_open_read(std::move(temp.error())));
    auto reader = store::StoreReader::open(std::move(*temp), 1);
    if (!reader) return std::unexpected(EngineError::from_io(std::move(reader.error())));
    auto sink = segment_.open_write(index::SegmentComponent::store());
    if (!sink) return std::unexpected(EngineError::from_open_write(std::move(sink.error())));
    auto out =
        store::StoreWriter::create(std::move(*sink), store_compressor(settings.docstore_compression),
                                   settings.docstore_blocksize, settings.docstore_compress_dedicated_thread);
    if (!out) return std::unexpected(EngineError::from_io(std::move(out.error())));
    // The new store numbers documents by the order they arrive in, so they are fetched by old id
    // in the new order: for {2, 0, 1} old document 2 is written first. The bytes are copied
    // without being decoded into documents.
    for (uint32_t old : map->new_to_old) {
      auto bytes = reader->get_document_bytes(old);
      if (!bytes) return std::unexpected(bytes.error());
      if (auto r = out->store_bytes(bytes->as_span()); !r)
        return std::unexpected(EngineError::from_io(std::move(r.error())));
    }
    if (auto r = std::move(*out).close(); !r)
      return std::unexpected(EngineError::from_io(std::move(r.error())));
  }
  for (auto& p : plugin_writers_) {
    // The plugins come last, when the other files of the segment are finished, and get the same
    // mapping or null.
    if (auto r = p->serialize(segment_, map); !r) return std::unexpected(r.error());
  }
  plugin_writers_.clear();
  if (map) {
    std::vector<index::Opstamp> ops;
    // Reordered like the documents, so that entry i is the opstamp of document i in the finished
    // segment; otherwise a later delete would be weighed against the wrong document's stamp.
    for (uint32_t old : map->new_to_old) ops.push_back(doc_opstamps_[old]);
    return ops;
  }
  // Without a mapping the ids are unchanged and the list is already in order; it can be moved out
  // because the writer is used up.
  return std::move(doc_opstamps_);
}

}  // namespace skarnel::indexer
