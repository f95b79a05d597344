/*
 * Turns a range over a field's terms into a scorer for each segment, by one of two routes.
 * RangeQuery::weight picks the route: a fast field is scanned by column value, and other fields
 * are walked through the term dictionary into a bitset. Bounds travel as bytes that begin with a
 * type code; the dictionary route drops that code, while the column route uses it to decide how to
 * decode the rest. A segment without a suitable column gives an EmptyScorer. Failed reads and
 * unsupported input come back as errors, whereas broken preconditions panic.
 */
#include "skarnel/query/range_query/range_query.h"

#include <cstring>

#include <fmt/format.h>

#include "skarnel/common/panic.h"
#include "skarnel/indexer/segment_reader.h"
#include "skarnel/query/bitset/bitset.h"
#include "skarnel/query/bitset/term_docs.h"

namespace skarnel::query {

namespace {

template <class T>
using Result = std::expected<T, EngineError>;

using columnar::ColumnType;
using schema::FieldTypeKind;
using schema::Term;
using schema::Type;

// Gives the bound from which the type and the column name are read. At least one of the two must
// be bounded, or the result has no value bytes. The reference is to one of the arguments, so it
// lives no longer than they do.
const TermBound& first_bounded(const TermBound& lower, const TermBound& upper) {
  return lower.is_unbounded() ? upper : lower;
}

// The bound must not be unbounded, as its value supplies the term's type code and bytes.
Term term_of(schema::Field field, const TermBound& b) { return Term(field, b.value); }

// Runs the weight's scorer with a boost of 1.0 and seeks to the document. Landing anywhere else
// means that it does not match, which is reported as an error.
Result<Explanation> explain_const(const Weight& w, const indexer::SegmentReader& reader, DocId doc,
                                  const char* description) {
  auto s = w.scorer(reader, 1.0f);
  if (!s) return std::unexpected(std::move(s.error()));
  if ((*s)->seek(doc) != doc) {
    return std::unexpected(EngineError::invalid_argument(fmt::format("Document #({}) does not match", doc)));
  }
  // The description also picks the value: "RangeQuery" gives a fixed 1.0, and other texts give the
  // scorer's own score. Changing the text at a caller can therefore change the result.
  return Explanation(description, std::string_view(description) == "RangeQuery" ? 1.0f : (*s)->score());
}

// Reads the first eight bytes, most significant first, so bytes ending in 01 02 after six zeros
// give 258. The span must hold at least eight; callers check for nine bytes, the type code
// included, before they skip the code.
uint64_t read_be64(std::span<const uint8_t> b) {
  uint64_t v = 0;
  for (uint8_t x : b.first(8)) v = (v << 8) | x;
  return v;
}

// Bounds of the column's term ordinals for text or bytes bounds.
Result<std::pair<Bound<uint64_t>, Bound<uint64_t>>> ordinal_bounds(const columnar::BytesColumn& col,
                                                                   const Bound<std::vector<uint8_t>>& lower,
                                                                   const Bound<std::vector<uint8_t>>& upper) {
  // The dictionary has a BoundKind of its own. The kinds are mapped by name, so neither enum
  // depends on the order of the other's values.
  auto key = [](const Bound<std::vector<uint8_t>>& b) {
    return sstable::KeyBound{b.kind == BoundKind::Included   ? sstable::BoundKind::Included
                             : b.kind == BoundKind::Excluded ? sstable::BoundKind::Excluded
                                                             : sstable::BoundKind::Unbounded,
                             b.value};
  };
  auto ords = col.dictionary->term_bounds_to_ord(key(lower), key(upper));
  if (!ords) return std::unexpected(EngineError::from_io(std::move(ords.error())));
  // The kind is taken from the dictionary's answer and not from the requested bound, so the two
  // may differ.
  auto back = [](const sstable::OrdBound& o) {
    if (o.kind == sstable::BoundKind::Included) return Bound<uint64_t>::included(o.ord);
    if (o.kind == sstable::BoundKind::Excluded) return Bound<uint64_t>::excluded(o.ord);
    return Bound<uint64_t>::unbounded();
  };
  return std::pair{back(ords->first), back(ords->second)};
}

// An unbounded end returns early because it has no bytes to build a term from.
Bound<std::vector<uint8_t>> leaf_bound(schema::Field field, const TermBound& b) {
  if (b.is_unbounded()) return {};
  return {b.kind, term_of(field, b).leaf_value_bytes()};
}

// Scans the column of this name if it has one of the allowed types. A missing column is no error:
// no document of the segment has such a value, so the scorer is empty. The bounds must already be
// in the column's own 64-bit order.
Result<BoxedScorer> u64_column_range(const fastfield::FastFieldReaders& ff, const std::string& name,
                                     const std::vector<ColumnType>& allowed, Score boost,
                                     Bound<uint64_t> lower, Bound<uint64_t> upper) {
  auto col = ff.u64_lenient_column(&allowed, name);
  if (!col) return std::unexpected(std::move(col.error()));
  if (!*col) return BoxedScorer(std::make_unique<EmptyScorer>());
  return range_scorer_u64((*col)->first, boost, lower, upper);
}

// Text and bytes columns compare by term ordinal.
Result<BoxedScorer> dictionary_range(const fastfield::FastFieldReaders& ff, const std::string& name,
                                     const std::optional<columnar::BytesColumn>& dict, schema::Field field,
                                     const TermBound& lower, const TermBound& upper, Score boost,
                                     std::vector<ColumnType> allowed) {
  if (!dict) return BoxedScorer(std::make_unique<EmptyScorer>());
  auto ords = ordinal_bounds(*dict, leaf_bound(field, lower), leaf_bound(field, upper));
  if (!ords) return std::unexpected(std::move(ords.error()));
  // An empty list is passed on as null, so plain text and bytes fields ask for no particular type.
  // JSON strings pass Str, because other types of values can occur under the same path.
  auto col = ff.u64_lenient_column(allowed.empty() ? nullptr : &allowed, name);
  if (!col) return std::unexpected(std::move(col.error()));
  if (!*col) return BoxedScorer(std::make_unique<EmptyScorer>());
  return range_scorer_u64((*col)->first, boost, ords->first, ords->second);
}

}  // namespace

RangeQuery::RangeQuery(schema::Field field, TermBound lower, TermBound upper)
    : field_(field), lower_(std::move(lower)), upper_(std::move(upper)) {
  // With both ends open there would be no term to tell the type of the range. The checks read the
  // members, since the parameters have been moved from.
  if (lower_.is_unbounded() && upper_.is_unbounded()) panic("At least one bound must be set");
  const TermBound& b = first_bounded(lower_, upper_);
  if (b.value.empty()) panic("The term has an invalid type code");
}

std::string RangeQuery::debug_string() const {
  auto show = [&](const TermBound& b) -> std::string {
    if (b.is_unbounded()) return "Unbounded";
    // A term that cannot be shown as text is printed as the word Term, so this does not fail.
    auto text = term_of(field_, b).debug_string();
    return fmt::format("{}({})", b.kind == BoundKind::Included ? "Included" : "Excluded",
                       text ? *text : std::string("Term"));
  };
  return fmt::format("RangeQuery {{ lower_bound: {}, upper_bound: {} }}", show(lower_), show(upper_));
}

Result<std::unique_ptr<Weight>> RangeQuery::weight(const EnableScoring& scoring) const {
  const TermBound& b = first_bounded(lower_, upper_);
  const Term term = term_of(field_, b);
  const auto& entry = scoring.schema().get_field_entry(field_);
  if (entry.is_fast()) {
    const Type t = term.typ();
    // Custom and facet terms go on to the term dictionary even when the field is fast.
    if (t != Type::Custom && t != Type::Facet) {
      return std::make_unique<FastFieldRangeWeight>(field_, lower_, upper_);
    }
  }
  // Placed after the fast route, so it turns away JSON fields that have no fast columns.
  if (entry.field_type().kind() == FieldTypeKind::JsonObject) {
    return std::unexpected(
        EngineError::invalid_argument("RangeQuery on JSON is only supported for fast fields currently"));
  }
  // The type code is cut off because the dictionary is searched by the value bytes alone. For an
  // address, 'p' and 16 bytes become just the 16 bytes. FastFieldRangeWeight gets the bounds with
  // the code still in place.
  auto key = [](const TermBound& x) -> TermBound {
    if (x.is_unbounded()) return {};
    return {x.kind, std::vector<uint8_t>(x.value.begin() + 1, x.value.end())};
  };
  return std::make_unique<RangeWeight>(field_, key(lower_), key(upper_));
}

Result<BoxedScorer> RangeWeight::scorer(const indexer::SegmentReader& reader, Score boost) const {
  auto inverted = reader.inverted_index(field_);
  if (!inverted) return std::unexpected(std::move(inverted.error()));
  const auto& dict = (*inverted)->terms();
  // An unbounded end sets no limit on the builder, so the stream runs to that end of the
  // dictionary.
  auto builder = dict.range();
  if (lower_.kind == BoundKind::Included) builder.ge(lower_.value);
  if (lower_.kind == BoundKind::Excluded) builder.gt(lower_.value);
  if (upper_.kind == BoundKind::Included) builder.le(upper_.value);
  if (upper_.kind == BoundKind::Excluded) builder.lt(upper_.value);
  // The terms in the range are gathered into the bitset here, before the scorer is returned, so
  // the cost falls on its creation. A document with several terms in the range sets the same bit
  // and appears once.
  auto bits = term_docs_bitset(**inverted, dict.streamer(builder.into_stream()), reader.max_doc());
  if (!bits) return std::unexpected(EngineError::from_io(std::move(bits.error())));
  return std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet::from_bitset(std::move(*bits)), boost);
}

Result<Explanation> RangeWeight::explain(const indexer::SegmentReader& reader, DocId doc) const {
  return explain_const(*this, reader, doc, "RangeQuery");
}

Result<BoxedScorer> FastFieldRangeWeight::scorer(const indexer::SegmentReader& reader, Score boost) const {
  // This has to come first, because the code below needs a bounded end to read the type from.
  // RangeQuery refuses such a pair, but a weight can also be built directly.
  if (lower_.is_unbounded() && upper_.is_unbounded()) return std::make_unique<AllScorer>(reader.max_doc());
  const schema::Schema& schema = reader.segment().schema();
  const Term term = term_of(field_, first_bounded(lower_, upper_));
  const auto& type = schema.get_field_entry(field_).field_type();
  const Type code = term.typ();
  // The cases below decode the bytes by the field's type, so a term of another type would be
  // misread.
  if (code != type.value_type()) {
    panic(fmt::format("Field is of type {}, but got term of type {}", type.debug_string(),
                      schema::type_name(code)));
  }
  // The name comes from the term because a JSON term also carries a path. Only the first bounded
  // end is asked, so both ends must have the same path.
  const std::string name = term.field_display_name(schema);
  const auto& ff = reader.fast_fields();
  switch (type.kind()) {
    case FieldTypeKind::Str:
    case FieldTypeKind::Bytes: {
      std::optional<columnar::BytesColumn> dict;
      if (type.kind() == FieldTypeKind::Str) {
        auto c = ff.str_column(name);
        if (!c) return std::unexpected(std::move(c.error()));
        // Text and bytes columns are reduced to the same dictionary form, so one function serves
        // both.
        if (*c) dict = std::move((*c)->bytes);
      } else {
        auto c = ff.bytes_column(name);
        if (!c) return std::unexpected(std::move(c.error()));
        dict = std::move(*c);
      }
      return dictionary_range(ff, name, dict, field_, lower_, upper_, boost, {});
    }
    case FieldTypeKind::IpAddr: {
      auto addr = [&](const TermBound& b) -> Result<Bound<columnar::Ipv6Addr>> {
        if (b.is_unbounded()) return Bound<columnar::Ipv6Addr>{};
        // An address bound is 17 bytes long: the code 'p' and 16 octets. Each bounded end is
        // checked separately, and a bad one is an error for the caller and not a panic.
        if (b.value.size() != 17 || b.value[0] != 'p') {
          return std::unexpected(EngineError::invalid_argument("Expected ip address"));
        }
        columnar::Ipv6Addr a;
        std::memcpy(a.octets.data(), b.value.data() + 1, 16);
        return Bound<columnar::Ipv6Addr>{b.kind, a};
      };
      // Both ends are decoded before the column is opened, so a malformed bound is reported even
      // when the segment has no such column.
      auto lo = addr(lower_);
      if (!lo) return std::unexpected(std::move(lo.error()));
      auto hi = addr(upper_);
      if (!hi) return std::unexpected(std::move(hi.error()));
      auto col = ff.ip_addr_column(name);
      if (!col) return std::unexpected(std::move(col.error()));
      if (!*col) return BoxedScorer(std::make_unique<EmptyScorer>());
      return range_scorer_u128(**col, boost, *lo, *hi);
    }
    // The other cases return from inside the switch, so only JSON fields reach the code after it.
    case FieldTypeKind::JsonObject:
      break;
    default: {
      // Numbers, dates and other remaining types. No conversion between numeric kinds is made
      // here, as the check above has matched the term's type to the field's.
      auto fast = [&](const TermBound& b) -> Result<Bound<uint64_t>> {
        if (b.is_unbounded()) return Bound<uint64_t>{};
        auto v = term_of(field_, b).as_fast_value();
        if (!v) return std::unexpected(std::move(v.error()));
        return Bound<uint64_t>{b.kind, *v};
      };
      auto lo = fast(lower_);
      if (!lo) return std::unexpected(std::move(lo.error()));
      auto hi = fast(upper_);
      if (!hi) return std::unexpected(std::move(hi.error()));
      return u64_column_range(ff, name,
                              {ColumnType::U64, ColumnType::I64, ColumnType::F64, ColumnType::DateTime},
                              boost, *lo, *hi);
    }
  }

  // JSON: the value's own type code and bytes follow the path.
  const std::vector<uint8_t> value = term.json_value_bytes();
  // The switch below reads the first byte, so there must be one.
  if (value.empty()) panic("expected json type in term");
  auto json_value = [&](const TermBound& b) -> Bound<std::vector<uint8_t>> {
    if (b.is_unbounded()) return {};
    return {b.kind, term_of(field_, b).json_value_bytes()};
  };
  const auto lo = json_value(lower_);
  const auto hi = json_value(upper_);
  // The first bounded end decides the kind for the whole range.
  switch (value[0]) {
    case 's': {
      auto dict = ff.str_column(name);
      if (!dict) return std::unexpected(std::move(dict.error()));
      if (!*dict) return BoxedScorer(std::make_unique<EmptyScorer>());
      auto bytes = std::optional<columnar::BytesColumn>((*dict)->bytes);
      // The original bounds are passed, not lo and hi, because dictionary_range extracts the text
      // bytes itself.
      return dictionary_range(ff, name, bytes, field_, lower_, upper_, boost, {ColumnType::Str});
    }
    case 'd': {
      auto as_date = [](const Bound<std::vector<uint8_t>>& b) -> Bound<uint64_t> {
        if (b.is_unbounded()) return {};
        // A date is its code and eight bytes, which already hold the column's 64-bit order, so
        // only DateTime columns are accepted and nothing is coerced.
        if (b.value.size() != 9) panic("expected json type in term");
        return {b.kind, read_be64(std::span(b.value).subspan(1))};
      };
      return u64_column_range(ff, name, {ColumnType::DateTime}, boost, as_date(lo), as_date(hi));
    }
    case 'u':
    case 'i':
    case 'f': {
      const std::vector<ColumnType> allowed{ColumnType::F64, ColumnType::I64, ColumnType::U64};
      auto col = ff.u64_lenient_column(&allowed, name);
      if (!col) return std::unexpected(std::move(col.error()));
      if (!*col) return BoxedScorer(std::make_unique<EmptyScorer>());
      // The column's numeric kind belongs to the segment and may differ from the term's, so the
      // conversion is made here and not when the query is built.
      const ColumnType ct = (*col)->second;
      const NumericalType column_kind = ct == ColumnType::I64   ? NumericalType::I64
                                        : ct == ColumnType::U64 ? NumericalType::U64
                                                                : NumericalType::F64;
      const NumericalType term_kind = value[0] == 'u'   ? NumericalType::U64
                                      : value[0] == 'i' ? NumericalType::I64
                                                        : NumericalType::F64;
      // The side matters for the conversion: on a signed column, a float bound of 1.5 becomes 2 as
      // the lower end and 1 as the upper. Both ends must have the same code, since term_kind is
      // taken from only one of them.
      auto stored = [&](const Bound<std::vector<uint8_t>>& b, bool lower) -> Bound<uint64_t> {
        if (b.is_unbounded()) return {};
        if (b.value.size() != 9 || b.value[0] != value[0]) panic("the bounds of a JSON range differ in kind");
        return coerce_json_bound({b.kind, read_be64(std::span(b.value).subspan(1))}, term_kind, column_kind,
                                 lower);
      };
      return range_scorer_u64((*col)->first, boost, stored(lo, true), stored(hi, false));
    }
    // Other value codes in a JSON term are reported to the caller as an error.
    default:
      return std::unexpected(
          EngineError::invalid_argument("unsupported value bytes type in json term value_bytes Json"));
  }
}

// With this description the value is the scorer's own score and not the fixed 1.0 that RangeWeight
// gets.
Result<Explanation> FastFieldRangeWeight::explain(const indexer::SegmentReader& reader, DocId doc) const {
  return explain_const(*this, reader, doc, "Const");
}

}  // namespace skarnel::query
