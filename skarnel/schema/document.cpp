/*
 * Turns JSON into owned value trees, packs such trees into a document's byte container and reads
 * them back as views. Adding a value appends its bytes, children first, and yields a (type,
 * address) pair, which a record or a parent's node list then stores. Reading goes the other way:
 * resolve_value decodes one address, and arrays and objects resolve their items only as their
 * iterators advance. The same view and iterator types also walk owned trees, so to_owned works on
 * either source. Document views point into the container, and adding more values may reallocate
 * it, so take views after the last add.
 */
#include "skarnel/schema/document.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "skarnel/common/panic.h"
#include "skarnel/common/vint.h"

namespace skarnel::schema {

// Both comparisons recurse through OwnedValue's own equality and depend on order: objects with the
// same entries in a different sequence are unequal.
bool operator==(const ArrayValue& a, const ArrayValue& b) { return a.items == b.items; }
bool operator==(const ObjectValue& a, const ObjectValue& b) { return a.entries == b.entries; }

namespace {

// Starting capacities only; both vectors grow beyond them as needed.
constexpr size_t kInitialContainerCapacity = 1024;
constexpr size_t kInitialRecordCapacity = 4;

// Lowest byte first whatever the host's byte order, so 5 is written as 05 followed by seven zero
// bytes. get_le64 is the exact inverse.
void put_le64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads b[0] to b[7], so the caller must pass at least eight bytes.
uint64_t get_le64(std::span<const uint8_t> b) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[static_cast<size_t>(i)];
  return v;
}

// ---- RFC 3339 ----

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  // The bounds check comes before any read, so callers may probe past the end of the text. On
  // failure `out` may be untouched or hold a partial number.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// 2000 and 2024 are leap years, 1900 is not.
bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table directly.
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)".
std::optional<DateTime> parse_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The size test must precede the direct indexing of s[4] to s[16]; the || chain stops at the
  // first failure. Once past it, all six numbers are set and at least 19 characters exist.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return std::nullopt;
  // The month is tested before days_in_month uses it as an index. A leap second, written as 60, is
  // refused.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    return std::nullopt;
  // 19 is the length of "YYYY-MM-DDTHH:MM:SS", so this is where a fraction or the zone begins.
  size_t pos = 19;
  uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first fraction digit counts tenths of a second: ".5" gives 5 * 100'000'000 ns. After
    // nine digits the scale reaches 0, so further digits are accepted but add nothing, and `nanos`
    // stays below one second.
    uint32_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += static_cast<uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A point with no digit after it is not a fraction.
    if (pos == start) return std::nullopt;
  }
  CalendarDateTime at;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // s[pos + 3] is read only after its index is checked; digits checks its own range.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    // The sign goes on both parts, so "-05:30" becomes -5 hours and -30 minutes.
    int sign = s[pos] == '-' ? -1 : 1;
    at.offset_hours = static_cast<int8_t>(sign * oh);
    at.offset_minutes = static_cast<int8_t>(sign * om);
    pos += 6;
  } else {
    // A zone is required; a local time without one is not a date-time here.
    return std::nullopt;
  }
  // Text left after the zone makes the whole string invalid.
  if (pos != s.size()) return std::nullopt;
  // Day of the year, counted from 1: 1 March 2024 is 1 + 31 + 29 = 61.
  int ordinal = day;
  for (int m = 1; m < month; ++m) ordinal += days_in_month(year, m);
  at.year = year;
  at.ordinal = static_cast<uint16_t>(ordinal);
  at.hour = static_cast<uint8_t>(hour);
  at.minute = static_cast<uint8_t>(minute);
  at.second = static_cast<uint8_t>(second);
  at.nanosecond = nanos;
  // An instant that DateTime can't represent gives no value, which from_json treats like any other
  // parse failure.
  return DateTime::from_utc_checked(at);
}

}  // namespace

OwnedValue OwnedValue::from_json(const json::Json& v) {
  using json::Json;
  switch (v.type()) {
    case Json::value_t::null:
      return NullValue{};
    case Json::value_t::boolean:
      return v.get<bool>();
    // Non-negative integers arrive here. Those up to 2^63 - 1 become I64, so 5 and -5 share a
    // type; 2^63 and above stay U64 because they don't fit.
    case Json::value_t::number_unsigned: {
      uint64_t x = v.get<uint64_t>();
      if (x <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(x);
      return x;
    }
    case Json::value_t::number_integer:
      return v.get<int64_t>();
    case Json::value_t::number_float:
      return v.get<double>();
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      // The digit test spares most ordinary texts the parse. A text that starts with a digit but
      // isn't a full date-time, such as "2024", falls through and is kept as it is.
      if (!s.empty() && s[0] >= '0' && s[0] <= '9') {
        if (auto d = parse_rfc3339(s)) return *d;
      }
      return s;
    }
    case Json::value_t::array: {
      ArrayValue a;
      a.items.reserve(v.size());
      for (const auto& e : v) a.items.push_back(from_json(e));
      return a;
    }
    case Json::value_t::object: {
      ObjectValue o;
      o.entries.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) o.entries.emplace_back(it.key(), from_json(it.value()));
      return o;
    }
    // A JSON type with no counterpart among the owned values is turned into null.
    default:
      return NullValue{};
  }
}

double ValueView::as_f64() const { return std::bit_cast<double>(u64_); }

// Copies borrowed texts and bytes into owning storage and recurses through arrays and objects, so
// the result no longer depends on the document or value behind the view.
OwnedValue ValueView::to_owned() const {
  switch (kind_) {
    case Kind::Null:
      return NullValue{};
    case Kind::Str:
      return std::string(text_);
    case Kind::PreTokStr:
      return *pretok_;
    case Kind::U64:
      return u64_;
    case Kind::I64:
      return as_i64();
    case Kind::F64:
      return as_f64();
    case Kind::Bool:
      return as_bool();
    case Kind::Date:
      return as_date();
    case Kind::Facet:
      return FacetValue{std::string(text_)};
    case Kind::Bytes:
      return BytesValue{{bytes_.begin(), bytes_.end()}};
    case Kind::Custom:
      return CustomValue{{bytes_.begin(), bytes_.end()}};
    case Kind::IpAddr:
      return IpAddrValue{ip_};
    case Kind::Array: {
      ArrayValue a;
      // next() advances the iterator, so a copy is walked and this const view can be read again
      // from its start.
      auto it = array_;
      while (auto e = it.next()) a.items.push_back(e->to_owned());
      return a;
    }
    case Kind::Object: {
      ObjectValue o;
      auto it = object_;
      while (auto e = it.next()) o.entries.emplace_back(std::string(e->first), e->second.to_owned());
      return o;
    }
  }
  return NullValue{};
}

// Builds views over owned values. It is a friend of ValueView and both iterators because it fills
// their private fields directly.
struct ValueViewAccess {
  static ValueView of(const OwnedValue& value) {
    ValueView w;
    using K = ValueView::Kind;
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, NullValue>) {
            w.kind_ = K::Null;
          } else if constexpr (std::is_same_v<T, std::string>) {
            w.kind_ = K::Str;
            // Borrowed, not copied: `value` must outlive the view. The same holds for facets, byte
            // strings, arrays and objects below.
            w.text_ = x;
          } else if constexpr (std::is_same_v<T, PreTokenizedString>) {
            w.kind_ = K::PreTokStr;
            // Held by shared_ptr, so copying the view later shares this one copy of the tokens.
            w.pretok_ = std::make_shared<const PreTokenizedString>(x);
          } else if constexpr (std::is_same_v<T, uint64_t>) {
            w.kind_ = K::U64;
            w.u64_ = x;
          } else if constexpr (std::is_same_v<T, int64_t>) {
            w.kind_ = K::I64;
            // All scalars share the one 64-bit slot. The cast keeps the bits, so -7 comes back as
            // -7 through as_i64.
            w.u64_ = static_cast<uint64_t>(x);
          } else if constexpr (std::is_same_v<T, double>) {
            w.kind_ = K::F64;
            w.u64_ = std::bit_cast<uint64_t>(x);
          } else if constexpr (std::is_same_v<T, bool>) {
            w.kind_ = K::Bool;
            w.u64_ = x ? 1 : 0;
          } else if constexpr (std::is_same_v<T, DateTime>) {
            w.kind_ = K::Date;
            w.u64_ = static_cast<uint64_t>(x.into_timestamp_nanos());
          } else if constexpr (std::is_same_v<T, FacetValue>) {
            w.kind_ = K::Facet;
            w.text_ = x.encoded;
          } else if constexpr (std::is_same_v<T, BytesValue>) {
            w.kind_ = K::Bytes;
            w.bytes_ = x.bytes;
          } else if constexpr (std::is_same_v<T, CustomValue>) {
            w.kind_ = K::Custom;
            w.bytes_ = x.bytes;
          } else if constexpr (std::is_same_v<T, IpAddrValue>) {
            w.kind_ = K::IpAddr;
            w.ip_ = x.octets;
          } else if constexpr (std::is_same_v<T, ArrayValue>) {
            w.kind_ = K::Array;
            // Setting owned_ and leaving doc_ null is what makes next() walk the vector instead of
            // a node list.
            w.array_.owned_ = &x.items;
          } else if constexpr (std::is_same_v<T, ObjectValue>) {
            w.kind_ = K::Object;
            w.object_.owned_ = &x.entries;
          }
        },
        value.v);
    return w;
  }
};

ValueView as_value_view(const OwnedValue& value) { return ValueViewAccess::of(value); }

namespace {

// One node (type, address) of a node list at `pos`, or none when the list is damaged or ends.
std::optional<ValueAddress> read_node(std::span<const uint8_t> list, size_t& pos) {
  if (pos >= list.size()) return std::nullopt;
  uint8_t type = list[pos];
  // Checked before the cast to NodeType. Moving `pos` to the end makes each later call on this
  // list stop as well.
  if (type > kMaxNodeType) {
    pos = list.size();
    return std::nullopt;
  }
  // `pos` is below the size here, so pos + 1 is at most the size and the subspan is valid, if
  // perhaps empty.
  auto addr = read_u32_vint_no_advance(list.subspan(pos + 1));
  if (!addr) {
    pos = list.size();
    return std::nullopt;
  }
  // One type byte plus the address's length: the bytes 02 88 read as a U64 at address 8 and move
  // `pos` by 2.
  pos += 1 + addr->len;
  return ValueAddress{static_cast<NodeType>(type), addr->value};
}

}  // namespace

// pos_ counts elements when walking an owned vector, but bytes when walking a document's node
// list.
std::optional<ValueView> ArrayIter::next() {
  if (owned_) {
    if (pos_ >= owned_->size()) return std::nullopt;
    return as_value_view((*owned_)[pos_++]);
  }
  // With neither source set, as for the iterator of a view that isn't an array, the iteration is
  // empty.
  if (!doc_) return std::nullopt;
  auto node = read_node(list_, pos_);
  if (!node) return std::nullopt;
  return doc_->resolve_value(*node);
}

std::optional<std::pair<std::string_view, ValueView>> ObjectIter::next() {
  if (owned_) {
    if (pos_ >= owned_->size()) return std::nullopt;
    const auto& e = (*owned_)[pos_++];
    return std::pair<std::string_view, ValueView>(e.first, as_value_view(e.second));
  }
  if (!doc_) return std::nullopt;
  auto key = read_node(list_, pos_);
  if (!key) return std::nullopt;
  // A key without a readable value ends the iteration, so half a pair is never returned.
  auto value = read_node(list_, pos_);
  if (!value) return std::nullopt;
  // The text points into the container, not into the temporary view, so it stays valid after this
  // statement.
  std::string_view key_text = doc_->resolve_value(*key).as_str();
  return std::pair<std::string_view, ValueView>(key_text, doc_->resolve_value(*value));
}

// ---- DefaultDocument ----

DefaultDocument::DefaultDocument() {
  container_.reserve(kInitialContainerCapacity);
  records_.reserve(kInitialRecordCapacity);
}

DefaultDocument DefaultDocument::with_container_limit(uint64_t max_container_bytes) {
  DefaultDocument d;
  // The cap keeps a caller from raising the limit beyond what 32-bit addresses can reach.
  d.max_container_bytes_ = std::min(max_container_bytes, kMaxContainerBytes);
  return d;
}

// Gives the address the next `extra` bytes will have, without writing them. The callers ask for at
// least one byte, so even at the full limit of 2^32 the offset is at most 2^32 - 1 and the cast
// loses nothing.
IoResult<uint32_t> DefaultDocument::offset_for(uint64_t extra) const {
  if (container_.size() + extra > max_container_bytes_) {
    return std::unexpected(
        IoError{IoErrorKind::InvalidInput, std::nullopt,
                fmt::format("document value data would exceed {} bytes", max_container_bytes_)});
  }
  return static_cast<uint32_t>(container_.size());
}

IoResult<void> DefaultDocument::add_field_value(Field field, const OwnedValue& value) {
  // Record keeps the id in 16 bits. Testing it before the value is added leaves the container
  // untouched on failure.
  if (field.id > UINT16_MAX)
    return std::unexpected(IoError{IoErrorKind::InvalidInput, std::nullopt, std::string(kFieldIdTooLarge)});
  auto addr = add_value(value);
  if (!addr) return std::unexpected(addr.error());
  // The record goes in last, so a value that failed to add leaves no record behind.
  records_.push_back(Record{static_cast<uint16_t>(field.id), static_cast<uint8_t>(addr->type), addr->addr});
  return {};
}

IoResult<ValueAddress> DefaultDocument::add_value(const OwnedValue& value) {
  // A nested value may fail after some children were appended. Cutting back to the old size
  // removes them all, which is why outside calls go through this method rather than the unchecked
  // one.
  size_t before = container_.size();
  auto r = add_value_unchecked(value);
  if (!r) container_.resize(before);
  return r;
}

// Appends the value and returns its address, but may leave partial data behind on failure. It
// recurses into itself so that only the outermost add_value does the rollback.
IoResult<ValueAddress> DefaultDocument::add_value_unchecked(const OwnedValue& value) {
  auto fixed = [&](NodeType t, uint64_t bits) -> IoResult<ValueAddress> {
    auto off = offset_for(8);
    if (!off) return std::unexpected(off.error());
    put_le64(container_, bits);
    return ValueAddress{t, *off};
  };
  auto prefixed = [&](NodeType t, std::span<const uint8_t> bytes) -> IoResult<ValueAddress> {
    // The prefix counts toward the limit: "hi" takes three bytes, 82 'h' 'i'.
    auto off = offset_for(VInt::encoded_len(bytes.size()) + bytes.size());
    if (!off) return std::unexpected(off.error());
    serialize_length_prefixed_bytes(bytes, container_);
    return ValueAddress{t, *off};
  };
  auto text_bytes = [](std::string_view s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  return std::visit(
      [&](const auto& x) -> IoResult<ValueAddress> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, NullValue>) {
          return ValueAddress{NodeType::Null, 0};
        } else if constexpr (std::is_same_v<T, bool>) {
          // The value itself sits in the address field, so no container bytes are used.
          return ValueAddress{NodeType::Bool, x ? 1u : 0u};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return prefixed(NodeType::Str, text_bytes(x));
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          return fixed(NodeType::U64, x);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return fixed(NodeType::I64, static_cast<uint64_t>(x));
        } else if constexpr (std::is_same_v<T, double>) {
          return fixed(NodeType::F64, std::bit_cast<uint64_t>(x));
        } else if constexpr (std::is_same_v<T, DateTime>) {
          return fixed(NodeType::Date, static_cast<uint64_t>(x.into_timestamp_nanos()));
        } else if constexpr (std::is_same_v<T, FacetValue>) {
          return prefixed(NodeType::Facet, text_bytes(x.encoded));
        } else if constexpr (std::is_same_v<T, BytesValue>) {
          return prefixed(NodeType::Bytes, x.bytes);
        } else if constexpr (std::is_same_v<T, CustomValue>) {
          return prefixed(NodeType::Custom, x.bytes);
        } else if constexpr (std::is_same_v<T, IpAddrValue>) {
          auto off = offset_for(16);
          if (!off) return std::unexpected(off.error());
          container_.insert(container_.end(), x.octets.begin(), x.octets.end());
          return ValueAddress{NodeType::IpAddr, *off};
        } else if constexpr (std::is_same_v<T, PreTokenizedString>) {
          auto text = tokenizer::to_json_text(x);
          if (!text) return std::unexpected(text.error());
          return prefixed(NodeType::PreTokStr, text_bytes(*text));
        } else if constexpr (std::is_same_v<T, ArrayValue>) {
          // The list is gathered in its own buffer because the children are being appended to the
          // container meanwhile. For U64 values 1 and 2 in an empty document, the children land at
          // 0 and 8, the list is 02 80 02 88, and the array's address is 16.
          std::vector<uint8_t> list;
          for (const auto& item : x.items) {
            auto a = add_value_unchecked(item);
            if (!a) return a;
            list.push_back(static_cast<uint8_t>(a->type));
            VInt::write_u64_to_vec(a->addr, list);
          }
          return prefixed(NodeType::Array, list);
        } else if constexpr (std::is_same_v<T, ObjectValue>) {
          std::vector<uint8_t> list;
          for (const auto& [key, item] : x.entries) {
            // Each key is stored as a text of its own, ahead of its value. Repeated keys are
            // neither merged nor refused, and entries keep their order.
            auto k = prefixed(NodeType::Str, text_bytes(key));
            if (!k) return k;
            list.push_back(static_cast<uint8_t>(NodeType::Str));
            VInt::write_u64_to_vec(k->addr, list);
            auto a = add_value_unchecked(item);
            if (!a) return a;
            list.push_back(static_cast<uint8_t>(a->type));
            VInt::write_u64_to_vec(a->addr, list);
          }
          return prefixed(NodeType::Object, list);
        }
      },
      value.v);
}

// Linear scan in insertion order. Further values of the same field can be found through
// field_values or records.
std::optional<ValueAddress> DefaultDocument::get_first(Field field) const {
  for (const auto& r : records_)
    if (r.field == field.id) return r.address();
  return std::nullopt;
}

ValueView DefaultDocument::resolve_value(ValueAddress address) const {
  // The container is written only by this document; a broken address is our own bug.
  auto at = [&](size_t n) -> std::span<const uint8_t> {
    // Comparing the address first keeps the subtraction from wrapping below zero.
    if (address.addr > container_.size() || container_.size() - address.addr < n)
      panic("document value address outside its container");
    return std::span(container_).subspan(address.addr, n);
  };
  auto prefixed = [&]() -> std::span<const uint8_t> {
    // Clamping keeps subspan within its precondition even for an address past the end.
    ByteCursor c = std::span(container_).subspan(std::min<size_t>(address.addr, container_.size()));
    auto body = read_length_prefixed_bytes(c);
    if (!body) panic("document value address outside its container");
    return *body;
  };
  ValueView w;
  using K = ValueView::Kind;
  switch (address.type) {
    case NodeType::Null:
      w.kind_ = K::Null;
      break;
    case NodeType::Bool:
      w.kind_ = K::Bool;
      w.u64_ = address.addr != 0;
      break;
    case NodeType::Str:
    case NodeType::Facet: {
      auto b = prefixed();
      w.kind_ = address.type == NodeType::Str ? K::Str : K::Facet;
      w.text_ = std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
      break;
    }
    case NodeType::Bytes:
    case NodeType::Custom:
      w.kind_ = address.type == NodeType::Bytes ? K::Bytes : K::Custom;
      w.bytes_ = prefixed();
      break;
    case NodeType::U64:
    case NodeType::I64:
    case NodeType::F64:
    case NodeType::Date: {
      // Indexed by the distance from U64, so this table depends on U64, I64, F64 and Date having
      // consecutive NodeType values: Date is 5 - 2 = 3.
      static constexpr K kinds[] = {K::U64, K::I64, K::F64, K::Date};
      w.kind_ = kinds[static_cast<size_t>(address.type) - static_cast<size_t>(NodeType::U64)];
      w.u64_ = get_le64(at(8));
      break;
    }
    case NodeType::IpAddr: {
      auto b = at(16);
      w.kind_ = K::IpAddr;
      std::memcpy(w.ip_.data(), b.data(), 16);
      break;
    }
    case NodeType::PreTokStr: {
      auto b = prefixed();
      // Stored as JSON text, so each resolve parses it again and the view owns the result rather
      // than borrowing it.
      auto p = tokenizer::from_json_text(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      if (!p) panic(tokenizer::kPreTokParseFailed);
      w.kind_ = K::PreTokStr;
      w.pretok_ = std::make_shared<const PreTokenizedString>(std::move(*p));
      break;
    }
    case NodeType::Array:
      w.kind_ = K::Array;
      // Only the list's bytes are located here; children are resolved by next(). The iterator
      // keeps a pointer to this document, so the document must not be moved or destroyed while it
      // is in use.
      w.array_.doc_ = this;
      w.array_.list_ = prefixed();
      break;
    case NodeType::Object:
      w.kind_ = K::Object;
      w.object_.doc_ = this;
      w.object_.list_ = prefixed();
      break;
  }
  return w;
}

// One pair per record, so a field with several values appears several times. The views borrow from
// this document.
std::vector<std::pair<Field, ValueView>> DefaultDocument::field_values() const {
  std::vector<std::pair<Field, ValueView>> out;
  out.reserve(records_.size());
  for (const auto& r : records_) out.emplace_back(Field{r.field}, resolve_value(r.address()));
  return out;
}

}  // namespace skarnel::schema
