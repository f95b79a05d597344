// Documents and values: `OwnedValue` (an owned value tree) and `DefaultDocument`, the compact
// document whose value data all lives in one byte container, read back through borrowed
// `ValueView`s.
//
// Container layout (little-endian):
//   record    := field u16 | node-type u8 | address u32            (7 bytes, packed)
//   Null      := address 0, no bytes        Bool := address 0/1, no bytes
//   U64/I64/F64/Date := 8 bytes at the address     IpAddr := 16 octets (network order)
//   Str/Facet/Bytes/Custom/PreTokStr := vint(len) bytes   (PreTokStr: its JSON text)
//   Array     := vint(len) node-list;  node-list := (node-type u8 vint(address))*
//   Object    := vint(len) node-list of (key Str node, value node) pairs
// Children precede the node list that refers to them, so the container is only ever appended to.
//
// A document is built on one thread, then moved or read; views borrow the document (or the owned
// value) and must not outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "skarnel/common/datetime.h"
#include "skarnel/common/io_error.h"
#include "skarnel/common/json.h"
#include "skarnel/schema/schema.h"
#include "skarnel/tokenizer/tokenized_string.h"

namespace skarnel::schema {

using tokenizer::PreTokenizedString;

struct OwnedValue;

struct NullValue {
  friend bool operator==(const NullValue&, const NullValue&) = default;
};
struct FacetValue {
  std::string encoded;  // segments joined by 0x00; the root facet is empty
  friend bool operator==(const FacetValue&, const FacetValue&) = default;
};
struct BytesValue {
  std::vector<uint8_t> bytes;
  friend bool operator==(const BytesValue&, const BytesValue&) = default;
};
struct CustomValue {
  std::vector<uint8_t> bytes;
  friend bool operator==(const CustomValue&, const CustomValue&) = default;
};
struct IpAddrValue {
  std::array<uint8_t, 16> octets{};  // an IPv6 address in network order
  friend bool operator==(const IpAddrValue&, const IpAddrValue&) = default;
};
struct ArrayValue {
  std::vector<OwnedValue> items;
  friend bool operator==(const ArrayValue&, const ArrayValue&);
};
struct ObjectValue {
  std::vector<std::pair<std::string, OwnedValue>> entries;  // in order
  friend bool operator==(const ObjectValue&, const ObjectValue&);
};

struct OwnedValue {
  using Variant =
      std::variant<NullValue, std::string, PreTokenizedString, uint64_t, int64_t, double, bool, DateTime,
                   FacetValue, BytesValue, ArrayValue, ObjectValue, IpAddrValue, CustomValue>;
  Variant v;

  OwnedValue() = default;
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::decay_t<T>, OwnedValue>)OwnedValue(T&& x)
      : v(std::forward<T>(x)) {}  // NOLINT: implicit by design
  OwnedValue(const char* s) : v(std::string(s)) {}

  // null, booleans, numbers (0..2^63-1 and negatives → I64, larger → U64, others → F64), texts
  // (an RFC 3339 date-time that begins with a digit → Date), arrays and objects (in the JSON
  // value's key order). A date-time outside the representable range stays a text.
  static OwnedValue from_json(const json::Json& value);

  friend bool operator==(const OwnedValue&, const OwnedValue&) = default;
};

// How a value is held in the container.
enum class NodeType : uint8_t {
  Null = 0,
  Str = 1,
  U64 = 2,
  I64 = 3,
  F64 = 4,
  Date = 5,
  Facet = 6,
  Bytes = 7,
  IpAddr = 8,
  Bool = 9,
  PreTokStr = 10,
  Object = 11,
  Array = 12,
  Custom = 13,
};
inline constexpr uint8_t kMaxNodeType = 13;

struct ValueAddress {
  NodeType type = NodeType::Null;
  uint32_t addr = 0;
  friend bool operator==(const ValueAddress&, const ValueAddress&) = default;
};

class DefaultDocument;
class ValueView;

// Elements of an array view. A damaged node list ends the iteration (the items before stay valid).
class ArrayIter {
 public:
  std::optional<ValueView> next();

 private:
  friend class ValueView;
  friend class DefaultDocument;
  friend struct ValueViewAccess;
  const DefaultDocument* doc_ = nullptr;
  std::span<const uint8_t> list_;  // node list in the document
  const std::vector<OwnedValue>* owned_ = nullptr;
  size_t pos_ = 0;
};

class ObjectIter {
 public:
  std::optional<std::pair<std::string_view, ValueView>> next();

 private:
  friend class ValueView;
  friend class DefaultDocument;
  friend struct ValueViewAccess;
  const DefaultDocument* doc_ = nullptr;
  std::span<const uint8_t> list_;
  const std::vector<std::pair<std::string, OwnedValue>>* owned_ = nullptr;
  size_t pos_ = 0;
};

// A borrowed view of one value: a leaf (texts and byte strings as views; a pre-tokenized leaf as
// its own copy), or an array or object as an iterator over its items.
class ValueView {
 public:
  enum class Kind : uint8_t {
    Null,
    Str,
    PreTokStr,
    U64,
    I64,
    F64,
    Bool,
    Date,
    Facet,
    Bytes,
    IpAddr,
    Custom,
    Array,
    Object
  };

  Kind kind() const { return kind_; }
  std::string_view as_str() const { return text_; }             // Str, Facet
  std::span<const uint8_t> as_bytes() const { return bytes_; }  // Bytes, Custom
  uint64_t as_u64() const { return u64_; }
  int64_t as_i64() const { return static_cast<int64_t>(u64_); }
  double as_f64() const;
  bool as_bool() const { return u64_ != 0; }
  DateTime as_date() const { return DateTime::from_timestamp_nanos(as_i64()); }
  const std::array<uint8_t, 16>& as_ip_addr() const { return ip_; }
  const PreTokenizedString& as_pre_tok_str() const { return *pretok_; }
  ArrayIter array_iter() const { return array_; }
  ObjectIter object_iter() const { return object_; }

  // An owned copy (arrays and objects walked through).
  OwnedValue to_owned() const;

 private:
  friend class DefaultDocument;
  friend struct ValueViewAccess;
  Kind kind_ = Kind::Null;
  std::string_view text_;
  std::span<const uint8_t> bytes_;
  uint64_t u64_ = 0;
  std::array<uint8_t, 16> ip_{};
  std::shared_ptr<const PreTokenizedString> pretok_;
  ArrayIter array_;
  ObjectIter object_;
};

// The view of an owned value (texts and byte strings borrowed; a pre-tokenized value copied).
ValueView as_value_view(const OwnedValue& value);

inline constexpr std::string_view kFieldIdTooLarge = "support only up to u16::MAX field ids";
inline constexpr uint64_t kMaxContainerBytes = uint64_t{1} << 32;

class DefaultDocument {
 public:
  // One field value, 7 bytes packed as in the layout above.
  struct __attribute__((packed)) Record {
    uint16_t field;
    uint8_t node_type;
    uint32_t addr;
    ValueAddress address() const { return {static_cast<NodeType>(node_type), addr}; }
  };
  static_assert(sizeof(Record) == 7);

  DefaultDocument();
  // A document whose container may hold at most `max_container_bytes` (tests of the limit).
  static DefaultDocument with_container_limit(uint64_t max_container_bytes);

  // Appends a value of `field`. Fails (and changes nothing) for a field id above 65535 (kind
  // invalid input, kFieldIdTooLarge), a container that would grow past its limit (4 GiB, whose
  // addresses are 32-bit), or a pre-tokenized value that cannot be written as JSON.
  IoResult<void> add_field_value(Field field, const OwnedValue& value);
  // Appends a value to the container (no record) and gives its address; fails as above and leaves
  // the container as it was.
  IoResult<ValueAddress> add_value(const OwnedValue& value);

  std::optional<ValueAddress> get_first(Field field) const;
  // REQUIRES: `address` was given by this document.
  ValueView resolve_value(ValueAddress address) const;

  std::span<const Record> records() const { return records_; }
  std::span<const uint8_t> container() const { return container_; }
  size_t len() const { return records_.size(); }

  // The (field, view) pairs in record order.
  std::vector<std::pair<Field, ValueView>> field_values() const;

 private:
  friend class ArrayIter;
  friend class ObjectIter;
  IoResult<ValueAddress> add_value_unchecked(const OwnedValue& value);
  IoResult<uint32_t> offset_for(uint64_t extra) const;

  std::vector<uint8_t> container_;
  std::vector<Record> records_;
  uint64_t max_container_bytes_ = kMaxContainerBytes;
};

}  // namespace skarnel::schema
