// The stored document form: the byte string that the document store keeps per document, its
// writer and its reader.
//
//   document := vint(n) (field u32le value){n}          only values of stored fields
//   value    := code payload
//     0 String vint(L) utf8     1 U64 8le     2 I64 8le     3 Facet vint(L) path
//     4 Bytes vint(L) bytes     5 DateTime 8le (ns; µs in a store of version 1)
//     6 F64 8le order-preserving image        7 0 PreTokStr vint(L) json
//     8 JSONObject (read only: one JSON object text, no length)
//     9 Bool 1 byte 0/1         10 IpAddr 16 octets reversed       11 Null
//     12 Array vint(c) value{c}                  13 Object vint(2e) (0 key value){e}
// A field's own pre-tokenized value is written as a String of its text; code 7 occurs only inside
// arrays and objects. Example: field 0 = "hi", field 3 = U64 300 is the 22 bytes
//   82 | 00 00 00 00 | 00 82 68 69 | 03 00 00 00 | 01 2C 01 00 00 00 00 00 00
//
// Reading is bounded: at most kMaxStoredValueDepth levels of nesting, no reservation beyond what
// the remaining bytes can fill, a text longer than the remaining bytes is an error. Every failure
// is a `DeserializeError` (I/O failures as CorruptedValue).
//
// Stateless free functions; any number of threads may read documents at once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "skarnel/common/vint.h"
#include "skarnel/schema/document.h"
#include "skarnel/schema/error.h"
#include "skarnel/schema/schema.h"

namespace skarnel::schema {

inline constexpr uint32_t kStoreVersion = 2;
inline constexpr int kMaxStoredValueDepth = 128;

namespace stored_code {
inline constexpr uint8_t kString = 0;
inline constexpr uint8_t kU64 = 1;
inline constexpr uint8_t kI64 = 2;
inline constexpr uint8_t kFacet = 3;
inline constexpr uint8_t kBytes = 4;
inline constexpr uint8_t kDateTime = 5;
inline constexpr uint8_t kF64 = 6;
inline constexpr uint8_t kExtended = 7;
inline constexpr uint8_t kExtPreTokStr = 0;
inline constexpr uint8_t kJsonObject = 8;
inline constexpr uint8_t kBool = 9;
inline constexpr uint8_t kIpAddr = 10;
inline constexpr uint8_t kNull = 11;
inline constexpr uint8_t kArray = 12;
inline constexpr uint8_t kObject = 13;
}  // namespace stored_code

template <class T>
using DeResult = std::expected<T, DeserializeError>;

// ---- writing ----

// Appends the stored form of the document's stored values. On failure `out` is cut back to its
// length before the call and the error is returned (kind other for the texts of the format, kind
// invalid input for a field that is not in the schema).
IoResult<void> serialize_default_document(std::vector<uint8_t>& out, const Schema& schema,
                                          const DefaultDocument& doc);
// One typed value (code and payload). On failure bytes appended before it stay in `out`.
IoResult<void> serialize_value(std::vector<uint8_t>& out, const OwnedValue& value);
IoResult<void> serialize_compact_value(std::vector<uint8_t>& out, const ValueView& value);

// The store step for one document: records the block's length as the document's start offset,
// then appends the document. On failure both the offset list and the block are as before.
IoResult<void> store_default_document(std::vector<uint8_t>& block, std::vector<uint32_t>& doc_offsets,
                                      const Schema& schema, const DefaultDocument& doc);

// ---- reading ----

DeResult<ValueType> read_value_type_code(ByteCursor& cursor);
DeResult<OwnedValue> deserialize_any(ByteCursor& cursor, ValueType type, uint32_t store_version);
// The VInt of the stored form as a CorruptedValue error when cut short.
DeResult<uint64_t> read_stored_vint(ByteCursor& cursor);

// The entries of one stored document after its count.
class StoredDocument {
 public:
  StoredDocument(ByteCursor cursor, uint64_t count, uint32_t store_version)
      : cursor_(cursor), count_(count), version_(store_version) {}
  // The next (field id, value), none after the last one, or the error.
  DeResult<std::optional<std::pair<uint32_t, OwnedValue>>> next_field_value();

 private:
  ByteCursor cursor_;
  uint64_t count_;
  uint64_t position_ = 0;
  uint32_t version_;
};

// All entries into a new document; a field id above 65535 is CorruptedValue (kFieldIdTooLarge).
DeResult<DefaultDocument> deserialize_document(ByteCursor cursor, uint64_t count, uint32_t store_version);
// A whole stored document: the count, then the entries.
DeResult<DefaultDocument> read_stored_document(std::span<const uint8_t> bytes, uint32_t store_version);

}  // namespace skarnel::schema
