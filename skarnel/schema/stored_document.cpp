/*
 * Turns documents into the byte form of the document store and back. write_value and read_any are
 * the two recursive halves and must agree on each code and payload. Writing goes from
 * serialize_default_document through write_value into the caller's vector. Reading starts at
 * read_stored_document, steps through the entries with StoredDocument and descends through
 * read_any, moving a shared cursor forward. A payload reader expects its code to have been
 * consumed already, so reads must follow the exact order of the writes.
 */
#include "skarnel/schema/stored_document.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "skarnel/common/json.h"
#include "skarnel/schema/term.h"

namespace skarnel::schema {

namespace {

using namespace stored_code;

constexpr std::string_view kFillBuffer = "failed to fill whole buffer";
constexpr std::string_view kCustomUnsupported = "the store does not support custom field types";
constexpr std::string_view kInvalidBool = "invalid bool value on deserialization, data corrupted";

// Least significant byte first, whatever the byte order of the machine. `bytes` may be at most 8,
// as a shift by 64 bits or more is undefined.
void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes the code as well as the text, unlike its counterpart take_str, which starts at the
// length. Object keys go through here too, and read_entries insists on that code.
void put_str(std::vector<uint8_t>& out, std::string_view s) {
  out.push_back(kString);
  serialize_length_prefixed_str(s, out);
}

// Appends the code, then the payload, and calls itself for the members of arrays and objects. An
// error leaves in `out` what was appended so far; serialize_default_document undoes it.
IoResult<void> write_value(std::vector<uint8_t>& out, const ValueView& v) {
  using K = ValueView::Kind;
  switch (v.kind()) {
    case K::Null:
      out.push_back(kNull);
      return {};
    case K::Str:
      put_str(out, v.as_str());
      return {};
    case K::PreTokStr: {
      // Converted before the code bytes are pushed, so a failed conversion adds nothing for this
      // value.
      auto text = tokenizer::to_json_text(v.as_pre_tok_str());
      if (!text) return std::unexpected(text.error());
      out.push_back(kExtended);
      out.push_back(kExtPreTokStr);
      serialize_length_prefixed_str(*text, out);
      return {};
    }
    case K::U64:
      out.push_back(kU64);
      put_le(out, v.as_u64(), 8);
      return {};
    case K::I64:
      out.push_back(kI64);
      put_le(out, static_cast<uint64_t>(v.as_i64()), 8);
      return {};
    case K::F64:
      out.push_back(kF64);
      put_le(out, f64_to_sortable_u64(v.as_f64()), 8);
      return {};
    case K::Bool:
      out.push_back(kBool);
      out.push_back(v.as_bool() ? 1 : 0);
      return {};
    case K::Date:
      out.push_back(kDateTime);
      // Written in nanoseconds, which read_any takes unchanged unless the store version is 1.
      put_le(out, static_cast<uint64_t>(v.as_date().into_timestamp_nanos()), 8);
      return {};
    case K::Facet:
      out.push_back(kFacet);
      serialize_length_prefixed_str(v.as_str(), out);
      return {};
    case K::Bytes:
      out.push_back(kBytes);
      serialize_length_prefixed_bytes(v.as_bytes(), out);
      return {};
    case K::IpAddr: {
      out.push_back(kIpAddr);
      const auto& o = v.as_ip_addr();
      out.insert(out.end(), o.rbegin(), o.rend());
      return {};
    }
    case K::Custom:
      return std::unexpected(IoError::other(std::string(kCustomUnsupported)));
    case K::Array: {
      out.push_back(kArray);
      // The count stands before the elements but the iterator yields them one by one, so they are
      // gathered first to learn it.
      std::vector<ValueView> items;
      auto it = v.array_iter();
      while (auto e = it.next()) items.push_back(std::move(*e));
      VInt::write_u64_to_vec(items.size(), out);
      uint64_t written = 0;
      for (const auto& e : items) {
        if (auto r = write_value(out, e); !r) return r;
        ++written;
      }
      return check_serialized_entry_count({items.size(), written}, {items.size(), written});
    }
    case K::Object: {
      out.push_back(kObject);
      std::vector<std::pair<std::string_view, ValueView>> entries;
      auto it = v.object_iter();
      while (auto e = it.next()) entries.push_back(std::move(*e));
      // Counts keys and values separately: three entries give 6, and read_entries counts in the
      // same unit.
      VInt::write_u64_to_vec(2 * entries.size(), out);
      uint64_t written = 0, values = 0;
      for (const auto& [key, value] : entries) {
        put_str(out, key);
        ++values;
        if (auto r = write_value(out, value); !r) return r;
        ++values;
        ++written;
      }
      return check_serialized_entry_count({entries.size(), written}, {2 * entries.size(), values});
    }
  }
  return {};
}

DeserializeError corrupted_invalid(std::string text) {
  return DeserializeError::from_io(IoError::invalid_data(std::move(text)));
}
DeserializeError fill_buffer() {
  return DeserializeError::from_io(IoError::unexpected_eof(std::string(kFillBuffer)));
}

// Checks the length first, since first() and subspan() require it. Short input moves the cursor to
// the end, so nothing is left to read after a failure. The result points into the caller's bytes
// and copies nothing.
DeResult<std::span<const uint8_t>> take(ByteCursor& c, size_t n) {
  if (c.size() < n) {
    c = c.subspan(c.size());
    return std::unexpected(fill_buffer());
  }
  auto b = c.first(n);
  c = c.subspan(n);
  return b;
}

DeResult<uint64_t> take_le64(ByteCursor& c) {
  auto b = take(c, 8);
  if (!b) return std::unexpected(b.error());
  uint64_t v = 0;
  // Starts at the last byte, the most significant one. For 2C 01 and six zeros, v stays 0 until 01
  // makes it 1, then 2C gives 256 + 44 = 300.
  for (int i = 7; i >= 0; --i) v = (v << 8) | (*b)[static_cast<size_t>(i)];
  return v;
}

DeResult<std::string> take_str(ByteCursor& c) {
  auto s = read_length_prefixed_str(c);
  if (!s) return std::unexpected(DeserializeError::from_io(std::move(s.error())));
  return std::move(*s);
}

// The bytes of one JSON object text at the start of `c` (leading white space skipped), up to and
// including its closing brace; the rest of the cursor when the text ends first.
size_t json_object_extent(ByteCursor c) {
  // This form carries no length, so its end must be found by scanning. Only nesting and strings
  // are tracked; whether the text is valid JSON is left to the parser. In {"a":"}"} the brace
  // inside the string is passed over and the result is 9.
  size_t i = 0;
  while (i < c.size() && (c[i] == ' ' || c[i] == '\t' || c[i] == '\n' || c[i] == '\r')) ++i;
  // Text that does not start with a brace is handed over whole, so that the parser or the object
  // check after it reports the error.
  if (i >= c.size() || c[i] != '{') return c.size();
  int depth = 0;
  bool in_string = false, escaped = false;
  for (; i < c.size(); ++i) {
    uint8_t ch = c[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (ch == '\\')
        escaped = true;
      else if (ch == '"')
        in_string = false;
      continue;
    }
    if (ch == '"')
      in_string = true;
    else if (ch == '{' || ch == '[')
      ++depth;
    else if (ch == '}' || ch == ']') {
      // Both bracket kinds share one counter. It is 1 after the opening brace, so in well-formed
      // text it returns to 0 at the matching one.
      if (--depth == 0) return i + 1;
    }
  }
  return c.size();
}

DeResult<OwnedValue> read_any(ByteCursor& c, ValueType type, uint32_t version, int depth);

// Reads an object's body, starting at the count. A repeated key stays as a separate entry, in
// stored order.
DeResult<OwnedValue> read_entries(ByteCursor& c, uint32_t version, int depth) {
  auto count = read_stored_vint(c);
  if (!count) return std::unexpected(count.error());
  ObjectValue o;
  // Each entry takes at least four bytes (two codes, two payload bytes or more).
  o.entries.reserve(std::min<uint64_t>(*count / 2, c.size() / 4));
  // Counts keys and values, as the writer does. With a count of 3 the first pair brings it to 2
  // and the next key to 3, which leaves no room for that key's value and is reported as
  // corruption.
  uint64_t pos = 0;
  while (pos < *count) {
    auto key_type = read_value_type_code(c);
    if (!key_type) return std::unexpected(key_type.error());
    if (*key_type != ValueType::String)
      return std::unexpected(DeserializeError::type_mismatch(ValueType::String, *key_type));
    auto key = take_str(c);
    if (!key) return std::unexpected(key.error());
    ++pos;
    if (pos == *count)
      return std::unexpected(corrupted_invalid("stored object ends with a key without a value"));
    auto value_type = read_value_type_code(c);
    if (!value_type) return std::unexpected(value_type.error());
    auto value = read_any(c, *value_type, version, depth + 1);
    if (!value) return std::unexpected(value.error());
    ++pos;
    o.entries.emplace_back(std::move(*key), std::move(*value));
  }
  return OwnedValue(std::move(o));
}

DeResult<OwnedValue> read_legacy_json_object(ByteCursor& c, uint32_t version, int depth) {
  size_t n = json_object_extent(c);
  std::string_view text(reinterpret_cast<const char*>(c.data()), n);
  c = c.subspan(n);
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(DeserializeError::custom(parsed.error()));
  if (!parsed->is_object())
    return std::unexpected(DeserializeError::custom(json::invalid_type(*parsed, "a map")));
  // Re-encoded as an object body and read back, so dates pass through the store version's rule.
  std::vector<uint8_t> body;
  // Same layout as the Object case of write_value but without its code, because read_entries
  // starts at the count.
  VInt::write_u64_to_vec(2 * parsed->size(), body);
  uint64_t written = 0, values = 0;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    put_str(body, it.key());
    ++values;
    OwnedValue member = OwnedValue::from_json(it.value());
    if (auto r = write_value(body, as_value_view(member)); !r)
      return std::unexpected(DeserializeError::from_io(r.error()));
    ++values;
    ++written;
  }
  if (auto r = check_serialized_entry_count({parsed->size(), written}, {2 * parsed->size(), values}); !r)
    return std::unexpected(DeserializeError::from_io(r.error()));
  ByteCursor bc(body);
  // Depth is passed on unchanged: the rebuilt body stands for the object at this level, and
  // read_entries adds one for its members.
  return read_entries(bc, version, depth);
}

DeResult<OwnedValue> read_any(ByteCursor& c, ValueType type, uint32_t version, int depth) {
  // Stops the recursion before damaged bytes can drive it arbitrarily deep. The outermost value
  // has depth 0, so depth 128 is still read; an array at that depth can only be empty, since its
  // element would have depth 129.
  if (depth > kMaxStoredValueDepth)
    return std::unexpected(
        corrupted_invalid(fmt::format("stored value nested deeper than {} levels", kMaxStoredValueDepth)));
  switch (type) {
    case ValueType::Null:
      return OwnedValue(NullValue{});
    case ValueType::String: {
      auto s = take_str(c);
      if (!s) return std::unexpected(s.error());
      return OwnedValue(std::move(*s));
    }
    case ValueType::Facet: {
      auto s = take_str(c);
      if (!s) return std::unexpected(s.error());
      return OwnedValue(FacetValue{std::move(*s)});
    }
    case ValueType::U64: {
      auto v = take_le64(c);
      if (!v) return std::unexpected(v.error());
      return OwnedValue(*v);
    }
    case ValueType::I64: {
      auto v = take_le64(c);
      if (!v) return std::unexpected(v.error());
      return OwnedValue(static_cast<int64_t>(*v));
    }
    case ValueType::F64: {
      auto v = take_le64(c);
      if (!v) return std::unexpected(v.error());
      return OwnedValue(sortable_u64_to_f64(*v));
    }
    case ValueType::DateTime: {
      auto v = take_le64(c);
      if (!v) return std::unexpected(v.error());
      int64_t stored = static_cast<int64_t>(*v);
      int64_t nanos = stored;
      // Version 1 holds microseconds: 5 becomes 5000. The multiplication runs for that version
      // only; otherwise nanos keeps the stored value. A product outside 64 bits is an error
      // instead of a wrapped date.
      if (version == 1 && __builtin_mul_overflow(stored, int64_t{1000}, &nanos))
        return std::unexpected(corrupted_invalid(fmt::format("stored date {} µs is out of range", stored)));
      return OwnedValue(DateTime::from_timestamp_nanos(nanos));
    }
    case ValueType::Bytes: {
      auto b = read_length_prefixed_bytes(c);
      if (!b) return std::unexpected(DeserializeError::from_io(std::move(b.error())));
      return OwnedValue(BytesValue{{b->begin(), b->end()}});
    }
    case ValueType::IpAddr: {
      auto b = take(c, 16);
      if (!b) return std::unexpected(b.error());
      IpAddrValue ip;
      std::reverse_copy(b->begin(), b->end(), ip.octets.begin());
      return OwnedValue(ip);
    }
    case ValueType::Bool: {
      auto b = take(c, 1);
      if (!b) return std::unexpected(b.error());
      // Without this check a byte such as 2 would read as false.
      if ((*b)[0] > 1) return std::unexpected(corrupted_invalid(std::string(kInvalidBool)));
      return OwnedValue((*b)[0] == 1);
    }
    case ValueType::PreTokStr: {
      auto s = take_str(c);
      if (!s) return std::unexpected(s.error());
      auto p = tokenizer::from_json_text(*s);
      if (!p) return std::unexpected(DeserializeError::from_io(std::move(p.error())));
      return OwnedValue(std::move(*p));
    }
    case ValueType::Array: {
      auto count = read_stored_vint(c);
      if (!count) return std::unexpected(count.error());
      ArrayValue a;
      a.items.reserve(std::min<uint64_t>(*count, c.size()));  // each element takes a byte or more
      for (uint64_t i = 0; i < *count; ++i) {
        auto t = read_value_type_code(c);
        if (!t) return std::unexpected(t.error());
        auto v = read_any(c, *t, version, depth + 1);
        if (!v) return std::unexpected(v.error());
        a.items.push_back(std::move(*v));
      }
      return OwnedValue(std::move(a));
    }
    case ValueType::Object:
      return read_entries(c, version, depth);
    case ValueType::JSONObject:
      return read_legacy_json_object(c, version, depth);
  }
  return std::unexpected(DeserializeError::custom("unknown value type"));
}

}  // namespace

IoResult<void> serialize_value(std::vector<uint8_t>& out, const OwnedValue& value) {
  return write_value(out, as_value_view(value));
}

IoResult<void> serialize_compact_value(std::vector<uint8_t>& out, const ValueView& value) {
  return write_value(out, value);
}

IoResult<void> serialize_default_document(std::vector<uint8_t>& out, const Schema& schema,
                                          const DefaultDocument& doc) {
  // The vector may already hold earlier documents, so a failure cuts back to this length instead
  // of clearing it.
  size_t before = out.size();
  auto fail = [&](IoError e) -> IoResult<void> {
    out.resize(before);
    return std::unexpected(std::move(e));
  };
  // The count precedes the entries, so a first pass finds it: three records with one in an
  // unstored field give n = 2. The pass also checks the field id of each record, stored or not,
  // which lets the second pass look fields up without a test.
  uint64_t n = 0;
  for (const auto& r : doc.records()) {
    if (r.field >= schema.num_fields())
      return fail(IoError{IoErrorKind::InvalidInput, std::nullopt,
                          fmt::format("field {} of the document is not in the schema", r.field)});
    if (schema.get_field_entry(Field{r.field}).is_stored()) ++n;
  }
  VInt::write_u64_to_vec(n, out);
  uint64_t written = 0;
  for (const auto& r : doc.records()) {
    if (!schema.get_field_entry(Field{r.field}).is_stored()) continue;
    put_le(out, r.field, 4);
    ValueView v = doc.resolve_value(r.address());
    // A field's own pre-tokenized value keeps only its text and reads back as a plain string. One
    // nested in an array or object goes through write_value and keeps its tokens.
    if (v.kind() == ValueView::Kind::PreTokStr) {
      put_str(out, v.as_pre_tok_str().text);
    } else if (auto w = write_value(out, v); !w) {
      return fail(std::move(w.error()));
    }
    ++written;
  }
  if (auto c = check_serialized_entry_count({n, written}, {n, written}); !c)
    return fail(std::move(c.error()));
  return {};
}

IoResult<void> store_default_document(std::vector<uint8_t>& block, std::vector<uint32_t>& doc_offsets,
                                      const Schema& schema, const DefaultDocument& doc) {
  // Offsets are 32 bits wide, and the start of the new document must fit. The test comes before
  // any change, so this return has nothing to undo.
  if (block.size() > UINT32_MAX)
    return std::unexpected(
        IoError{IoErrorKind::InvalidInput, std::nullopt, "document store block exceeds 4 GiB"});
  doc_offsets.push_back(static_cast<uint32_t>(block.size()));
  auto r = serialize_default_document(block, schema, doc);
  if (!r) doc_offsets.pop_back();  // the block was cut back by the serializer
  return r;
}

DeResult<uint64_t> read_stored_vint(ByteCursor& cursor) {
  auto v = read_vint_from_byte_slice(cursor);
  if (!v) return std::unexpected(DeserializeError::from_io(std::move(v.error())));
  return *v;
}

// Consumes one byte, or two for the extended code, and on success leaves the cursor at the
// payload.
DeResult<ValueType> read_value_type_code(ByteCursor& c) {
  auto code = take(c, 1);
  if (!code) return std::unexpected(code.error());
  switch ((*code)[0]) {
    case kString:
      return ValueType::String;
    case kU64:
      return ValueType::U64;
    case kI64:
      return ValueType::I64;
    case kFacet:
      return ValueType::Facet;
    case kBytes:
      return ValueType::Bytes;
    case kDateTime:
      return ValueType::DateTime;
    case kF64:
      return ValueType::F64;
    case kExtended: {
      auto ext = take(c, 1);
      if (!ext) return std::unexpected(ext.error());
      if ((*ext)[0] == kExtPreTokStr) return ValueType::PreTokStr;
      return std::unexpected(
          corrupted_invalid(fmt::format("No extended field type is associated with code {}", (*ext)[0])));
    }
    case kJsonObject:
      return ValueType::JSONObject;
    case kBool:
      return ValueType::Bool;
    case kIpAddr:
      return ValueType::IpAddr;
    case kNull:
      return ValueType::Null;
    case kArray:
      return ValueType::Array;
    case kObject:
      return ValueType::Object;
    default:
      return std::unexpected(
          corrupted_invalid(fmt::format("No field type is associated with code {}", (*code)[0])));
  }
}

DeResult<OwnedValue> deserialize_any(ByteCursor& cursor, ValueType type, uint32_t store_version) {
  // Depth starts at 0 for each call, so the nesting limit applies to each field value on its own.
  return read_any(cursor, type, store_version, 0);
}

// position_ advances only after a whole entry was read, but the cursor moves earlier. After an
// error it may stand inside an entry, so the caller must stop, as deserialize_document does.
DeResult<std::optional<std::pair<uint32_t, OwnedValue>>> StoredDocument::next_field_value() {
  using Entry = std::optional<std::pair<uint32_t, OwnedValue>>;
  if (position_ >= count_) return Entry();
  auto id = take(cursor_, 4);
  if (!id) return std::unexpected(id.error());
  uint32_t field = 0;
  for (int i = 3; i >= 0; --i) field = (field << 8) | (*id)[static_cast<size_t>(i)];
  auto type = read_value_type_code(cursor_);
  if (!type) return std::unexpected(type.error());
  auto value = deserialize_any(cursor_, *type, version_);
  if (!value) return std::unexpected(value.error());
  ++position_;
  return Entry(std::pair{field, std::move(*value)});
}

// Builds the document entry by entry; an error discards what was read so far. The count reserves
// no memory, so one that is too large ends in an error when the bytes run out.
DeResult<DefaultDocument> deserialize_document(ByteCursor cursor, uint64_t count, uint32_t store_version) {
  StoredDocument stored(cursor, count, store_version);
  DefaultDocument doc;
  while (true) {
    auto next = stored.next_field_value();
    if (!next) return std::unexpected(next.error());
    if (!*next) return doc;
    auto& [field, value] = **next;
    // Compared while the id is still 32 bits wide, before a Field is made from it and handed to
    // the document.
    if (field > UINT16_MAX) return std::unexpected(corrupted_invalid(std::string(kFieldIdTooLarge)));
    if (auto r = doc.add_field_value(Field{field}, value); !r)
      return std::unexpected(DeserializeError::from_io(std::move(r.error())));
  }
}

DeResult<DefaultDocument> read_stored_document(std::span<const uint8_t> bytes, uint32_t store_version) {
  ByteCursor c = bytes;
  // Leaves the cursor at the first entry. Bytes after the last counted entry are not looked at.
  auto count = read_stored_vint(c);
  if (!count) return std::unexpected(count.error());
  return deserialize_document(c, *count, store_version);
}

}  // namespace skarnel::schema
