/*
 * Collects typed column values in memory and writes them out as one columnar file. Each record
 * call finds or creates a small writer in the hash map for its type family and appends to that
 * column's log in the shared arena; Str and Bytes values first become dictionary ids. serialize()
 * gathers the writers, sorts them by name and type, replays each log into scratch buffers and
 * writes the columns in that order. sort_order() replays one log to rank the rows. Rows must reach
 * a column in non-decreasing order, because the log stores a row id once and attaches the values
 * after it to that row.
 */
#include "skarnel/columnar/columnar_writer.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "skarnel/columnar/column/column.h"
#include "skarnel/columnar/columnar_output.h"
#include "skarnel/common/panic.h"

namespace skarnel::columnar {

using stacker::key_bytes;
using stacker::MemoryArena;

// ---- column writers ----------------------------------------------------------------------------

void ColumnWriter::record(RowId row, std::span<const uint8_t> value_record, MemoryArena& arena) {
  // The next row that would leave no gap. It is computed in 64 bits so that adding one to the
  // largest row id does not wrap to 0.
  const uint64_t expected = has_last_row ? uint64_t{last_row} + 1 : 0;
  uint8_t buf[kMaxOpLen];
  if (row >= expected) {
    // Only Full is weakened to Optional; Multivalued has to stick. With rows 0 and 2, the second
    // call expects 1, sees 2 and records the gap.
    if (row > expected && index_kind == IndexKind::Full) index_kind = IndexKind::Optional;
    last_row = row;
    has_last_row = true;
    values.extend_from_slice({buf, encode_new_row(row, buf)}, arena);
  } else {
    // No row marker is written here, so the value joins the last recorded row. A row id lower than
    // that one would land in the wrong row.
    index_kind = IndexKind::Multivalued;
  }
  values.extend_from_slice(value_record, arena);
}

// Adds what record() cannot know, namely rows missing at the end. With rows 0 to 2 recorded, 3
// rows give Full and 4 give Optional. A column without values is Full only for zero rows.
IndexKind ColumnWriter::get_index_kind(uint32_t num_rows) const {
  const uint64_t expected = has_last_row ? uint64_t{last_row} + 1 : 0;
  if (expected < num_rows && index_kind != IndexKind::Multivalued) return IndexKind::Optional;
  return index_kind;
}

// Copies the log into the buffer, replacing its contents, and with a mapping rewrites it in new
// row order. With the mapping {1, 0}, the log "row 0: 1, 2; row 1: 3" becomes "row 0: 3; row 1: 1,
// 2". The mapping must give each row a new id of its own, or the values of two rows would run
// together.
void ColumnWriter::operation_bytes(const MemoryArena& arena, const std::vector<RowId>* old_to_new_row_ids,
                                   std::vector<uint8_t>& buffer) const {
  buffer.clear();
  values.read_to_end(arena, buffer);
  if (old_to_new_row_ids == nullptr) return;
  struct Entry {
    RowId row;
    bool new_row;
    std::span<const uint8_t> payload;
  };
  std::vector<Entry> entries;
  std::span<const uint8_t> cursor(buffer);
  ColumnOperation op;
  // Value records carry no row id, so each one takes over the row of the last marker seen.
  RowId current = 0;
  while (next_operation(cursor, op)) {
    if (op.new_row) {
      const RowId old = op.row();
      if (old >= old_to_new_row_ids->size()) panic("row mapping has no entry for a recorded row");
      current = (*old_to_new_row_ids)[old];
    }
    entries.push_back({current, op.new_row, op.payload});
  }
  // Stability matters twice: a marker must stay ahead of its values, and the values of one row
  // must keep their recorded order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.row < b.row; });
  // The payload spans still point into the buffer, so the new log is built separately and swapped
  // in at the end.
  std::vector<uint8_t> out;
  out.reserve(buffer.size());
  uint8_t buf[kMaxOpLen];
  for (const Entry& e : entries) {
    if (e.new_row) {
      // Markers are encoded anew because their length depends on the id: row 255 takes two bytes
      // with the header, row 256 takes three.
      const size_t n = encode_new_row(e.row, buf);
      out.insert(out.end(), buf, buf + n);
    } else {
      out.push_back(static_cast<uint8_t>(0x40 | e.payload.size()));
      out.insert(out.end(), e.payload.begin(), e.payload.end());
    }
  }
  buffer.swap(out);
}

// Narrows the integer types that can still hold the whole column, then logs the value in the type
// it came with; conversion to the final type waits until serialize(). The flags are only ever
// cleared, so the outcome does not depend on the order of the values. A forced column skips the
// narrowing and panics on any other type.
void NumericalColumnWriter::record_numerical_value(RowId row, const TypedNumber& v, MemoryArena& arena) {
  if (forced) {
    if (v.type != forced_type) {
      panic("assertion `left == right` failed: Input type forbidden. This column has been forced to type " +
            std::string(numerical_type_name(forced_type)) + ", received " + v.debug_string());
    }
  } else if (v.type == NumericalType::I64) {
    if (v.as_i64() < 0) u64_possible = false;
  } else if (v.type == NumericalType::U64) {
    // The bound is inclusive, so INT64_MAX itself already excludes I64, while INT64_MAX - 1 keeps
    // it.
    if (v.bits >= uint64_t{INT64_MAX}) i64_possible = false;
  } else {
    i64_possible = false;
    u64_possible = false;
  }
  uint8_t buf[kMaxOpLen];
  column.record(row, {buf, encode_value_number(v, buf)}, arena);
}

// Without a forced type F64 is accepted whatever was recorded, while an integer type must have
// survived the values seen so far.
bool NumericalColumnWriter::is_type_accepted(NumericalType t) const {
  if (forced) return t == forced_type;
  if (t == NumericalType::I64) return i64_possible;
  if (t == NumericalType::U64) return u64_possible;
  return true;
}

// May come after values were recorded as long as they fit the type. Forcing the same type again is
// harmless; forcing a different one panics.
void NumericalColumnWriter::force_numerical_type(NumericalType t) {
  if (!is_type_accepted(t))
    panic("assertion failed: self.compatible_numerical_types.is_type_accepted(numerical_type)");
  forced = true;
  forced_type = t;
}

// The order of the checks is the preference. A column without values still has both flags set and
// resolves to I64, while one holding both -1 and 2^63 has lost both and becomes F64.
NumericalType NumericalColumnWriter::numerical_type() const {
  if (forced) return forced_type;
  if (i64_possible) return NumericalType::I64;
  if (u64_possible) return NumericalType::U64;
  return NumericalType::F64;
}

// ---- recording -----------------------------------------------------------------------------------

namespace {

// One generator per thread, so seed_tie_breaker_generator() affects only columns serialized on the
// calling thread.
thread_local std::mt19937_64 tie_breaker_rng{std::random_device{}()};

// Reads the writer stored under the name, or starts a default one, lets f change that copy and
// hands it back to the map to store. A change reaches the map only through the returned copy. Even
// an f that does nothing creates the entry, which is how columns are declared without values.
template <class W, class F>
void update_writer(stacker::ArenaHashMap& map, std::string_view name, F&& f) {
  map.mutate_or_create<W>(key_bytes(name), [&](std::optional<W> present) {
    W w = present.value_or(W{});
    f(w);
    return w;
  });
}

}  // namespace

void seed_tie_breaker_generator(uint64_t seed) { tie_breaker_rng.seed(seed); }

void ColumnarWriter::record_numerical(RowId row, std::string_view column_name, const TypedNumber& v) {
  update_writer<NumericalColumnWriter>(numerical_columns_, column_name, [&](NumericalColumnWriter& w) {
    w.record_numerical_value(row, v, arena_);
  });
}

void ColumnarWriter::record_datetime(RowId row, std::string_view column_name, DateTime v) {
  uint8_t buf[kMaxOpLen];
  // Dates are logged as signed nanosecond counts in the number encoding, so sort_order() and
  // serialize() decode them the same way as numbers.
  const size_t n = encode_value_number(TypedNumber::i64(v.into_timestamp_nanos()), buf);
  update_writer<ColumnWriter>(datetime_columns_, column_name, [&](ColumnWriter& w) {
    w.record(row, {buf, n}, arena_);
  });
}

void ColumnarWriter::record_bool(RowId row, std::string_view column_name, bool v) {
  uint8_t buf[kMaxOpLen];
  const size_t n = encode_value_bool(v, buf);
  update_writer<ColumnWriter>(bool_columns_, column_name, [&](ColumnWriter& w) {
    w.record(row, {buf, n}, arena_);
  });
}

void ColumnarWriter::record_ip_addr(RowId row, std::string_view column_name, const Ipv6Addr& v) {
  uint8_t buf[kMaxOpLen];
  const size_t n = encode_value_ip(v, buf);
  update_writer<ColumnWriter>(ip_addr_columns_, column_name, [&](ColumnWriter& w) {
    w.record(row, {buf, n}, arena_);
  });
}

// Shared by text and bytes columns. The first use of a name gives the column its own dictionary,
// referred to by its index, which stays valid when the vector grows and moves its elements. The
// log stores the arrival id of the term, because its sorted position is unknown until all terms
// have been seen.
void ColumnarWriter::record_term(stacker::ArenaHashMap& map, RowId row, std::string_view name,
                                 std::span<const uint8_t> term) {
  map.mutate_or_create<TermColumnWriter>(key_bytes(name), [&](std::optional<TermColumnWriter> present) {
    TermColumnWriter w = present.value_or(TermColumnWriter{});
    if (!present) {
      w.dictionary_id = static_cast<uint32_t>(dictionaries_.size());
      dictionaries_.emplace_back();
    }
    const ArrivalId id = dictionaries_[w.dictionary_id].get_or_allocate_id(term, arena_);
    uint8_t buf[kMaxOpLen];
    w.column.record(row, {buf, encode_value_u32(id, buf)}, arena_);
    return w;
  });
}

void ColumnarWriter::record_str(RowId row, std::string_view column_name, std::string_view text) {
  record_term(text_columns_, row, column_name, key_bytes(text));
}

void ColumnarWriter::record_bytes(RowId row, std::string_view column_name, std::span<const uint8_t> bytes) {
  record_term(bytes_columns_, row, column_name, bytes);
}

// Declares a column so that it appears in the file even without values. For numbers it also fixes
// the type, and it panics if recorded values already rule that type out. For Str and Bytes a later
// call overwrites the sorting flag, while values already recorded stay.
void ColumnarWriter::record_column_type(std::string_view column_name, ColumnType type,
                                        bool sort_values_within_row) {
  if (sort_values_within_row && type != ColumnType::Bytes && type != ColumnType::Str) {
    panic("sort_values_within_row is only allowed for Bytes and Str columns");
  }
  switch (type) {
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64:
      update_writer<NumericalColumnWriter>(numerical_columns_, column_name, [&](NumericalColumnWriter& w) {
        w.force_numerical_type(*numerical_type(type));
      });
      return;
    case ColumnType::Bool:
      update_writer<ColumnWriter>(bool_columns_, column_name, [](ColumnWriter&) {});
      return;
    case ColumnType::IpAddr:
      update_writer<ColumnWriter>(ip_addr_columns_, column_name, [](ColumnWriter&) {});
      return;
    case ColumnType::DateTime:
      update_writer<ColumnWriter>(datetime_columns_, column_name, [](ColumnWriter&) {});
      return;
    case ColumnType::Bytes:
    case ColumnType::Str: {
      auto& map = type == ColumnType::Str ? text_columns_ : bytes_columns_;
      map.mutate_or_create<TermColumnWriter>(
          key_bytes(column_name), [&](std::optional<TermColumnWriter> present) {
            TermColumnWriter w = present.value_or(TermColumnWriter{});
            // Declaring first must set up the dictionary just as record_term() does, since that
            // function creates one only for a name it has not met.
            if (!present) {
              w.dictionary_id = static_cast<uint32_t>(dictionaries_.size());
              dictionaries_.emplace_back();
            }
            w.sort_values_within_row = sort_values_within_row;
            return w;
          });
      return;
    }
  }
}

// Forces the column to I64 and remembers its name. serialize() then generates the values, so
// anything recorded under this name is not written.
void ColumnarWriter::record_tie_breaker_column(std::string_view column_name) {
  record_column_type(column_name, ColumnType::I64, false);
  tie_breaker_columns_.emplace(column_name);
}

std::optional<NumericalType> ColumnarWriter::numerical_column_type(std::string_view column_name) const {
  auto w = numerical_columns_.get<NumericalColumnWriter>(key_bytes(column_name));
  if (!w) return std::nullopt;
  return w->numerical_type();
}

// Dictionaries are added on top of the arena and the six maps; the scratch buffers that
// serialize() reuses are not counted.
uint64_t ColumnarWriter::mem_usage() const {
  uint64_t total = arena_.mem_usage();
  for (const auto* m : {&numerical_columns_, &datetime_columns_, &bool_columns_, &ip_addr_columns_,
                        &bytes_columns_, &text_columns_}) {
    total += m->mem_usage();
  }
  for (const auto& d : dictionaries_) total += d.mem_usage();
  return total;
}

// ---- sort order ------------------------------------------------------------------------------------

std::vector<RowId> ColumnarWriter::sort_order(std::string_view sort_field, uint32_t num_rows,
                                              bool reversed) const {
  const auto key = key_bytes(sort_field);
  // Points into one of the optionals below, which therefore have to live until the log has been
  // read.
  const ColumnWriter* column = nullptr;
  std::optional<NumericalColumnWriter> numerical;
  std::optional<ColumnWriter> date;
  std::optional<TermColumnWriter> term;
  if ((numerical = numerical_columns_.get<NumericalColumnWriter>(key))) {
    column = &numerical->column;
  } else if ((date = datetime_columns_.get<ColumnWriter>(key))) {
    column = &*date;
  } else if ((term = text_columns_.get<TermColumnWriter>(key)) ||
             (term = bytes_columns_.get<TermColumnWriter>(key))) {
    column = &term->column;
  } else {
    // Reached for unknown names as well as for bool and address columns, whose maps are not
    // searched. An empty list thus means that there is no order, unless num_rows is 0.
    return {};
  }
  std::vector<uint32_t> ordinals;
  // Arrival ids say nothing about term order, so each is translated to the rank of its term before
  // comparing.
  if (term) ordinals = dictionaries_[term->dictionary_id].unordered_to_ordinal(arena_);
  std::vector<std::optional<uint64_t>> keys(num_rows);
  std::vector<uint8_t> log;
  column->operation_bytes(arena_, nullptr, log);
  std::span<const uint8_t> cursor(log);
  ColumnOperation op;
  std::optional<RowId> pending;
  while (next_operation(cursor, op)) {
    if (op.new_row) {
      pending = op.row();
      continue;
    }
    // The pending row is cleared after its first value, so further values of the same row are
    // skipped and the first one recorded decides the position.
    if (!pending) continue;
    uint64_t k;
    if (term) {
      const uint32_t id = decode_u32(op.payload);
      if (id >= ordinals.size()) panic("dictionary id outside the table");
      k = ordinals[id];
    } else {
      const TypedNumber n = decode_number(op.payload);
      k = n.type == NumericalType::F64 ? to_u64(n.as_f64())
                                       : (n.type == NumericalType::I64 ? to_u64(n.as_i64()) : n.bits);
    }
    if (*pending < num_rows) keys[*pending] = k;
    pending.reset();
  }
  std::vector<RowId> rows(num_rows);
  for (uint32_t i = 0; i < num_rows; ++i) rows[i] = i;
  // An empty optional compares below any value, which puts rows without a value first in ascending
  // order. Swapping the operands, rather than reversing the list, keeps tied rows in row order for
  // both directions.
  std::stable_sort(rows.begin(), rows.end(), [&](RowId a, RowId b) {
    const auto& ka = keys[a];
    const auto& kb = keys[b];
    if (reversed) return kb < ka;  // none is below every value: inverted, it comes last
    return ka < kb;
  });
  // Position i holds the old id of the row that comes i-th, while serialize() takes the opposite
  // direction. The order {1, 2, 0, 3} corresponds to the mapping {2, 0, 1, 3}.
  return rows;
}

// ---- serialisation ---------------------------------------------------------------------------------

namespace {

// Tells which map an entry's address belongs to. The column type alone does not name the map
// directly, because I64, U64 and F64 share one.
enum class Family : uint8_t { Numerical, Bytes, Str, Bool, IpAddr, DateTime };

struct ColumnEntry {
  std::string name;
  ColumnType type;
  Family family;
  stacker::Addr addr;
};

// Signed integers x, x + 1, ... as codes; never stored.
class TieBreakerCodes final : public Iterable<uint64_t> {
 public:
  TieBreakerCodes(int64_t first, uint32_t count) : first_(first), count_(count) {}
  // Each iterator starts again at the first value, so the codes can be walked more than once
  // without being held in memory.
  std::unique_ptr<ValueIter<uint64_t>> boxed_iter() const override {
    class It final : public ValueIter<uint64_t> {
     public:
      It(int64_t first, uint32_t count) : next_(first), left_(count) {}
      std::optional<uint64_t> next() override {
        if (left_ == 0) return std::nullopt;
        --left_;
        return to_u64(next_++);
      }
      SizeHint size_hint() const override { return {left_, left_}; }

     private:
      int64_t next_;
      uint32_t left_;
    };
    return std::make_unique<It>(first_, count_);
  }

 private:
  int64_t first_;
  uint32_t count_;
};

IoResult<void> write_u32(uint32_t v, Write& out) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  return out.write_all(b);
}

}  // namespace

// Writes each column in turn, then the closing table and footer. Recorded data is left as it is,
// so the call can be repeated, but the scratch buffers are members and two calls on one writer
// must not overlap. The first failed write ends the call and leaves partial output behind.
IoResult<void> ColumnarWriter::serialize(uint32_t num_rows, const std::vector<RowId>* old_to_new_row_ids,
                                         Write& out) {
  ColumnarOutput output(out);
  std::vector<ColumnEntry> entries;
  auto collect = [&](const stacker::ArenaHashMap& map, Family family, auto type_of) {
    auto it = map.iter();
    while (auto e = it.next()) {
      entries.push_back({std::string(reinterpret_cast<const char*>(e->key.data()), e->key.size()),
                         type_of(map, e->value_addr), family, e->value_addr});
    }
  };
  auto fixed = [](ColumnType t) { return [t](const stacker::ArenaHashMap&, stacker::Addr) { return t; }; };
  collect(numerical_columns_, Family::Numerical, [](const stacker::ArenaHashMap& m, stacker::Addr a) {
    return to_column_type(m.read<NumericalColumnWriter>(a).numerical_type());
  });
  collect(bytes_columns_, Family::Bytes, fixed(ColumnType::Bytes));
  collect(text_columns_, Family::Str, fixed(ColumnType::Str));
  collect(bool_columns_, Family::Bool, fixed(ColumnType::Bool));
  collect(ip_addr_columns_, Family::IpAddr, fixed(ColumnType::IpAddr));
  collect(datetime_columns_, Family::DateTime, fixed(ColumnType::DateTime));
  // Matches the byte order of the keys, which are name, zero byte and type code: zero sorts below
  // any other byte, so "a" precedes "a.b" either way. The type decides when one name was used in
  // several families.
  std::sort(entries.begin(), entries.end(), [](const ColumnEntry& a, const ColumnEntry& b) {
    const int c = std::string_view(a.name).compare(b.name);
    return c != 0 ? c < 0 : code(a.type) < code(b.type);
  });

  for (const ColumnEntry& entry : entries) {
    // A zero byte in the name could not be told apart from the separator in the key, so the column
    // is dropped without an error.
    if (entry.name.find('\0') != std::string::npos) continue;
    output.start_serialize_column(key_bytes(entry.name), entry.type);
    Write& col_out = output.output();
    ColumnWriter column;
    const stacker::ArenaHashMap* map = nullptr;
    std::optional<TermColumnWriter> term;
    NumericalType num_type = NumericalType::I64;
    switch (entry.family) {
      case Family::Numerical: {
        const auto w = numerical_columns_.read<NumericalColumnWriter>(entry.addr);
        column = w.column;
        num_type = w.numerical_type();
        map = &numerical_columns_;
        break;
      }
      case Family::Bytes:
      case Family::Str:
        map = entry.family == Family::Str ? &text_columns_ : &bytes_columns_;
        term = map->read<TermColumnWriter>(entry.addr);
        column = term->column;
        break;
      case Family::Bool:
        column = bool_columns_.read<ColumnWriter>(entry.addr);
        break;
      case Family::IpAddr:
        column = ip_addr_columns_.read<ColumnWriter>(entry.addr);
        break;
      case Family::DateTime:
        column = datetime_columns_.read<ColumnWriter>(entry.addr);
        break;
    }

    if (entry.family == Family::Numerical && tie_breaker_columns_.contains(entry.name)) {
      const int64_t lo = INT32_MIN;
      // Leaves room for the whole run: with 3 rows the last value is at most INT32_MAX - 1. In 64
      // bits the bound never drops below lo, since even the largest 32-bit row count brings it
      // exactly to INT32_MIN.
      const int64_t hi = int64_t{INT32_MAX} - num_rows;
      const int64_t x = std::uniform_int_distribution<int64_t>(lo, hi)(tie_breaker_rng);
      TieBreakerCodes codes(x, num_rows);
      if (auto r = serialize_column(PendingColumnIndex{}, codes, kAllCodecs, col_out); !r) return r;
      if (auto r = output.finish_column(); !r) return r;
      continue;
    }

    std::vector<uint32_t> ordinals;
    uint64_t dictionary_bytes = 0;
    // The dictionary has to come first, because writing it yields the table from arrival id to
    // sorted ordinal that the codes below need. The counter measures its size for the trailing
    // length field.
    if (term) {
      CountingWriter counting(col_out);
      auto table = dictionaries_[term->dictionary_id].serialize(arena_, counting);
      if (!table) return std::unexpected(table.error());
      ordinals = std::move(*table);
      dictionary_bytes = counting.written();
    }

    // Taken from the recorded rows, before any mapping. Renumbering the rows does not change how
    // many have a value, so the kind still holds.
    const IndexKind kind = column.get_index_kind(num_rows);
    column.operation_bytes(arena_, old_to_new_row_ids, log_buffer_);
    rows_buffer_.clear();
    offsets_buffer_.clear();
    codes_buffer_.clear();
    ips_buffer_.clear();
    uint32_t total = 0;
    RowId current_row = 0;
    bool current_has_value = false;
    std::span<const uint8_t> cursor(log_buffer_);
    ColumnOperation op;
    while (next_operation(cursor, op)) {
      if (op.new_row) {
        current_row = op.row();
        current_has_value = false;
        // A marker is logged together with a value, so in an Optional column each marker stands
        // for a row that has one. A Full column needs no row list.
        if (kind == IndexKind::Optional) rows_buffer_.push_back(current_row);
        continue;
      }
      // Only the first value of a row opens an entry. If row 0 has two values and row 2 has one,
      // the rows become {0, 2} and the offsets {0, 2}, and the total of 3 is added after the loop.
      if (kind == IndexKind::Multivalued && !current_has_value) {
        current_has_value = true;
        rows_buffer_.push_back(current_row);
        offsets_buffer_.push_back(total);
      }
      ++total;
      switch (entry.family) {
        case Family::Numerical:
          // Values were logged in their own types and are brought to the common column type here,
          // so -1 becomes a double if the column ended as F64.
          codes_buffer_.push_back(decode_number(op.payload).coerce_to_code(num_type));
          break;
        case Family::DateTime:
          codes_buffer_.push_back(to_u64(decode_number(op.payload).as_i64()));
          break;
        case Family::Bool:
          codes_buffer_.push_back(decode_bool(op.payload) ? 1 : 0);
          break;
        case Family::IpAddr:
          ips_buffer_.push_back(decode_ip(op.payload));
          break;
        case Family::Bytes:
        case Family::Str: {
          const uint32_t id = decode_u32(op.payload);
          if (id >= ordinals.size()) panic("dictionary id outside the table");
          codes_buffer_.push_back(ordinals[id]);
          break;
        }
      }
    }
    // Closes the last row, so that row k spans offsets k to k + 1 without a special case at the
    // end.
    if (kind == IndexKind::Multivalued) offsets_buffer_.push_back(total);
    // Codes are ordinals in term order, so sorting the numbers sorts the terms. Duplicates within
    // a row are kept. The other index kinds have at most one value per row and need no sorting.
    if (term && term->sort_values_within_row && kind == IndexKind::Multivalued) {
      for (size_t k = 0; k + 1 < offsets_buffer_.size(); ++k) {
        std::sort(codes_buffer_.begin() + offsets_buffer_[k], codes_buffer_.begin() + offsets_buffer_[k + 1]);
      }
    }
    SliceIterable<RowId> rows(rows_buffer_);
    SliceIterable<RowId> offsets(offsets_buffer_);
    // The index holds pointers to the two iterables above, so they must outlive the write. The
    // same row list serves the Optional and the Multivalued form.
    PendingColumnIndex index{kind, &rows, num_rows, {&rows, num_rows, &offsets}};
    IoResult<void> written;
    if (entry.family == Family::IpAddr) {
      SliceIterable<Ipv6Addr> ips(ips_buffer_);
      written = serialize_column_ip_addr(index, ips, col_out);
    } else {
      SliceIterable<uint64_t> codes(codes_buffer_);
      written = serialize_column(index, codes, kColumnCodecs, col_out);
    }
    if (!written) return written;
    // The length goes last, so a reader can start from the end of the column's range and find
    // where the dictionary stops and the values begin.
    if (term) {
      if (auto r = write_u32(static_cast<uint32_t>(dictionary_bytes), col_out); !r) return r;
    }
    // Comes after the length field, so that those four bytes still belong to this column's range.
    if (auto r = output.finish_column(); !r) return r;
    (void)map;
  }
  return output.finalize(num_rows);
}

}  // namespace skarnel::columnar
