#include "skarnel/indexer/segment_writer.h"

#include <algorithm>

#include "skarnel/common/utf8.h"
#include "skarnel/store/store_reader.h"

namespace skarnel::indexer {
namespace {

using schema::FieldTypeKind;
using VK = schema::ValueView::Kind;

constexpr size_t kArenaPage = 1 << 20;

store::Compressor store_compressor(index::Compressor c) {
  return c == index::Compressor::None ? store::Compressor::None : store::Compressor::Lz4;
}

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

std::string tokenizer_name(const schema::FieldEntry& e) {
  const auto& t = e.field_type();
  if (const auto* o = t.text_options(); o && o->indexing) return o->indexing->tokenizer;
  if (const auto* o = t.json_object_options(); o && o->indexing) return o->indexing->tokenizer;
  return "default";
}

}  // namespace

std::expected<size_t, EngineError> compute_initial_table_size(size_t budget) {
  const size_t table_limit = budget / 3;
  for (int k = 19; k >= 10; --k) {
    if (8 * (size_t{1} << k) < table_limit) return size_t{1} << k;
  }
  return std::unexpected(EngineError::invalid_argument(
      "per thread memory budget (=" + std::to_string(budget) +
      ") is too small. Raise the memory budget or lower the number of threads."));
}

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
  inverted_->ctx.term_index = stacker::SharedArenaHashMap::with_capacity(buckets);
  const auto& s = segment_.index().settings();
  temp_store_ = s.sort_by_field.has_value() || s.manual_doc_id_mapping;
  doc_opstamps_.reserve(1000);
}

std::expected<SegmentWriter, EngineError> SegmentWriter::for_segment(size_t memory_budget,
                                                                     index::Segment segment) {
  const auto& schema = segment.schema();
  std::vector<tokenizer::TextAnalyzer> analyzers;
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
  auto fast_sink = segment.open_write(index::SegmentComponent::fast_fields());
  if (!fast_sink) return std::unexpected(EngineError::from_open_write(std::move(fast_sink.error())));
  const auto& s = segment.index().settings();
  const bool temp = s.sort_by_field.has_value() || s.manual_doc_id_mapping;
  auto sink =
      segment.open_write(temp ? index::SegmentComponent::temp_store() : index::SegmentComponent::store());
  if (!sink) return std::unexpected(EngineError::from_open_write(std::move(sink.error())));
  auto store = temp ? store::StoreWriter::create(std::move(*sink), store::Compressor::None, 16000,
                                                 s.docstore_compress_dedicated_thread)
                    : store::StoreWriter::create(std::move(*sink), store_compressor(s.docstore_compression),
                                                 s.docstore_blocksize, s.docstore_compress_dedicated_thread);
  if (!store) return std::unexpected(EngineError::from_io(std::move(store.error())));
  return SegmentWriter(std::move(segment), std::move(analyzers), *buckets, std::move(*fast),
                       std::move(*fast_sink), std::move(*store));
}

std::expected<void, EngineError> SegmentWriter::index_document(uint32_t doc,
                                                               const schema::DefaultDocument& document) {
  auto values = document.field_values();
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
    if (!entry.is_indexed() || kind == FieldTypeKind::JsonObject || kind == FieldTypeKind::Facet) {
      // JSON and facet indexing are not built yet; their values are left out of the postings.
      i = end;
      continue;
    }
    auto& writer = *st.per_field[f];
    term_.set_field(f);
    uint32_t count = 0;
    if (kind == FieldTypeKind::Str) {
      TokenPositionState pos;
      for (size_t j = i; j < end; ++j) {
        const auto& v = values[j].second;
        if (v.kind() != VK::Str) continue;
        auto stream = analyzers_[f].token_stream(v.as_str());
        writer.index_text(doc, *stream, term_, st.ctx, pos);
      }
      count = pos.token_count;
    } else {
      for (size_t j = i; j < end; ++j) {
        const auto& v = values[j].second;
        if (v.kind() != accepted_kind(kind)) {
          return std::unexpected(EngineError::schema_error(std::string("Expected a ") +
                                                           value_type_name(kind) + " for field " +
                                                           utf8::debug_quote(entry.name())));
        }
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
            term_.set_i64(v.as_i64() / 1'000'000'000 * 1'000'000'000);
            break;
          case FieldTypeKind::Bytes:
            term_.set_bytes(v.as_bytes());
            break;
          default:
            term_.set_ip_addr(v.as_ip_addr());
            break;
        }
        writer.subscribe(doc, 0, term_, st.ctx);
        ++count;
      }
    }
    if (entry.has_fieldnorms()) st.fieldnorms.record(doc, f, count);
    i = end;
  }
  st.max_doc = doc + 1;
  return {};
}

std::expected<void, EngineError> SegmentWriter::add_document(const schema::DefaultDocument& document,
                                                             index::Opstamp opstamp) {
  const uint32_t doc = max_doc_;
  doc_opstamps_.push_back(opstamp);
  if (auto r = index_document(doc, document); !r) return r;
  if (auto r = fast_.add_document(document); !r) return r;
  if (auto r = store_->store(document, segment_.schema()); !r) {
    return std::unexpected(EngineError::internal_error(r.error().display()));
  }
  ++max_doc_;
  return {};
}

size_t SegmentWriter::mem_usage() const { return 8 * buckets_ + 2 * kArenaPage + fast_.mem_usage(); }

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
    m.new_to_old =
        fast_.columnar_writer().sort_order(sort->field, max_doc_, sort->order == index::Order::Desc);
    if (!m.new_to_old.empty()) {
      m.old_to_new.assign(*std::max_element(m.new_to_old.begin(), m.new_to_old.end()) + 1, 0);
      for (uint32_t i = 0; i < m.new_to_old.size(); ++i) m.old_to_new[m.new_to_old[i]] = i;
    }
    mapping = std::move(m);
  }
  const DocIdMapping* map = mapping ? &*mapping : nullptr;
  auto state = std::move(inverted_);
  if (auto r = serialize_postings(std::move(*state), segment_, map); !r) return std::unexpected(r.error());
  if (auto r = fast_.serialize(*fast_sink_, map ? &map->old_to_new : nullptr); !r) {
    return std::unexpected(EngineError::internal_error(r.error().display()));
  }
  if (auto r = fast_sink_->terminate(); !r)
    return std::unexpected(EngineError::from_io(std::move(r.error())));
  auto store = std::move(*store_);
  store_.reset();
  if (auto r = std::move(store).close(); !r)
    return std::unexpected(EngineError::from_io(std::move(r.error())));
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
    for (uint32_t old : map->new_to_old) {
      auto bytes = reader->get_document_bytes(old);
      if (!bytes) return std::unexpected(bytes.error());
      if (auto r = out->store_bytes(bytes->as_span()); !r)
        return std::unexpected(EngineError::from_io(std::move(r.error())));
    }
    if (auto r = std::move(*out).close(); !r)
      return std::unexpected(EngineError::from_io(std::move(r.error())));
    std::vector<index::Opstamp> ops;
    for (uint32_t old : map->new_to_old) ops.push_back(doc_opstamps_[old]);
    return ops;
  }
  return std::move(doc_opstamps_);
}

}  // namespace skarnel::indexer
