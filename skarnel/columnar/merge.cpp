/*
 * Merges columnar files column by column: columns are grouped by name and type category, each
 * group gets one output type, and its values are brought to that type and written in merged row
 * order. Dictionary columns go to merge_bytes_or_str_columns; the others write a merged index,
 * then their values through MergedValues, then the index length. The row order comes from the
 * MergeOrder, either inputs stacked one after another or a shuffled list of input rows. Columns
 * are started and finished one at a time, and the output is finalized once after the last.
 */
#include "skarnel/columnar/merge.h"

#include <map>

#include "skarnel/columnar/column/column.h"
#include "skarnel/columnar/columnar_output.h"
#include "skarnel/columnar/dictionary/merge.h"
#include "skarnel/common/panic.h"

namespace skarnel::columnar {
namespace {

IoError invalid_input(std::string message) {
  return IoError{IoErrorKind::InvalidInput, std::nullopt, std::move(message)};
}

struct GroupKey {
  std::string name;
  ColumnTypeCategory category;
  // Orders by name bytes and then by category. The group map iterates in this order, so it is also
  // the order in which columns are written.
  bool operator<(const GroupKey& o) const {
    const int c = std::string_view(name).compare(o.name);
    return c != 0 ? c < 0 : category < o.category;
  }
};

// `handles` has one slot per input, unset where the input lacks the column. `required` is set only
// when the caller asked for the column.
struct Group {
  std::optional<ColumnType> required;
  std::vector<std::optional<DynamicColumnHandle>> handles;
};

template <class T>
const ColumnIndex& index_of(const Column<T>& c) {
  return c.index;
}

const ColumnIndex& column_index_of(const DynamicColumn& c) {
  return std::visit(
      [](const auto& col) -> const ColumnIndex& {
        using C = std::decay_t<decltype(col)>;
        if constexpr (std::is_same_v<C, BytesColumn>) {
          return col.term_ordinal_column.index;
        } else if constexpr (std::is_same_v<C, StrColumn>) {
          return col.bytes.term_ordinal_column.index;
        } else {
          return col.index;
        }
      },
      c);
}

uint32_t num_vals_of(const DynamicColumn& c) {
  return std::visit(
      [](const auto& col) -> uint32_t {
        using C = std::decay_t<decltype(col)>;
        if constexpr (std::is_same_v<C, BytesColumn>) {
          return col.term_ordinal_column.values->num_vals();
        } else if constexpr (std::is_same_v<C, StrColumn>) {
          return col.bytes.term_ordinal_column.values->num_vals();
        } else {
          return col.values->num_vals();
        }
      },
      c);
}

// Whether any value of the column survives the merge.
bool has_value_after_merge(const DynamicColumn& column, size_t input, const MergeOrder& order) {
  if (num_vals_of(column) == 0) return false;
  const ShuffledMergeOrder* s = order.shuffled();
  // Without a bitset for this input no row of it is deleted, so having any value at all is enough.
  if (!s || input >= s->alive_bitsets.size() || !s->alive_bitsets[input]) return true;
  const ReadOnlyBitSet& alive = *s->alive_bitsets[input];
  const ColumnIndex& index = column_index_of(column);
  switch (index.kind()) {
    case ColumnIndex::Kind::Empty:
      return false;
    // In a full column each row has a value, so a single surviving row settles it.
    case ColumnIndex::Kind::Full:
      return alive.len() > 0;
    case ColumnIndex::Kind::Optional:
    case ColumnIndex::Kind::Multivalued:
      // Stops at the first surviving row with a value; the whole bitset is scanned only when the
      // column's values are all deleted.
      for (uint32_t row : alive) {
        if (index.has_value(row)) return true;
      }
      return false;
  }
  return false;
}

// The values of a column as the codes of `to`.
template <class M1>
ColumnValuesPtr<uint64_t> map1(ColumnValuesPtr<typename M1::From> v) {
  return map_column_values<M1>(std::move(v));
}

// Converts to the target type first and then to its u64 code. Returns none when the values do not
// fit: a negative I64 for U64, a U64 above INT64_MAX for I64, or an F64 column for either integer
// type, even if its values are whole.
std::optional<ColumnValuesPtr<uint64_t>> numerical_codes(const DynamicColumn& c, NumericalType to) {
  using namespace mapping;
  if (const auto* i = std::get_if<Column<int64_t>>(&c)) {
    switch (to) {
      case NumericalType::I64:
        return map1<I64ToU64Code>(i->values);
      case NumericalType::U64:
        // The count is tested first because an empty column has no minimum to rely on.
        if (i->values->num_vals() > 0 && i->values->min_value() < 0) return std::nullopt;
        return map1<I64ToU64Bits>(i->values);
      case NumericalType::F64:
        return map1<F64ToU64Code>(map_column_values<I64ToF64>(i->values));
    }
  }
  if (const auto* u = std::get_if<Column<uint64_t>>(&c)) {
    switch (to) {
      case NumericalType::I64:
        if (u->values->num_vals() > 0 && u->values->max_value() > uint64_t{INT64_MAX}) return std::nullopt;
        return map1<I64ToU64Code>(map_column_values<U64ToI64Bits>(u->values));
      case NumericalType::U64:
        return u->values;
      case NumericalType::F64:
        return map1<F64ToU64Code>(map_column_values<U64ToF64>(u->values));
    }
  }
  if (const auto* f = std::get_if<Column<double>>(&c)) {
    if (to == NumericalType::F64) return map1<F64ToU64Code>(f->values);
  }
  return std::nullopt;
}

// Prefers I64, then U64, then F64. I64 -5 with U64 7 gives I64; I64 3 with U64 2^63 gives U64; I64
// -5 with U64 2^63 gives F64. Columns passed in must hold at least one value, since the ranges are
// read without a count test. Deletions are not considered, so a deleted row's value can still
// widen the type.
NumericalType merged_numerical_type(const std::vector<std::optional<DynamicColumn>>& columns) {
  bool i64_ok = true;
  bool u64_ok = true;
  for (const auto& c : columns) {
    if (!c) continue;
    if (const auto* i = std::get_if<Column<int64_t>>(&*c)) {
      if (!(i->values->min_value() >= 0 && i->values->max_value() >= 0)) u64_ok = false;
    } else if (const auto* u = std::get_if<Column<uint64_t>>(&*c)) {
      if (!(u->values->min_value() < uint64_t{INT64_MAX} && u->values->max_value() < uint64_t{INT64_MAX})) {
        i64_ok = false;
      }
    } else {
      // An F64 column rules out both integer types, whatever its values.
      i64_ok = false;
      u64_ok = false;
    }
  }
  return i64_ok ? NumericalType::I64 : u64_ok ? NumericalType::U64 : NumericalType::F64;
}

// Values of every input in merged row order, read on each pass from the inputs.
template <class T>
class MergedValues final : public Iterable<T> {
 public:
  // The indexes are viewed and the order is referenced, so both must outlive this object; the
  // values are owned. Each boxed_iter() call starts again from the first merged row.
  MergedValues(std::span<const ColumnIndex> indexes, std::vector<ColumnValuesPtr<T>> values,
               const MergeOrder& order)
      : indexes_(indexes), values_(std::move(values)), order_(order) {}
  std::unique_ptr<ValueIter<T>> boxed_iter() const override {
    class It final : public ValueIter<T> {
     public:
      explicit It(const MergedValues& m) : m_(m) {}
      std::optional<T> next() override {
        while (true) {
          if (current_ && pos_ < end_) return current_->get_val(pos_++);
          if (!step()) return std::nullopt;
        }
      }

     private:
      bool step() {
        // A shuffled merge advances one merged row at a time and uses that input's index to find
        // its values; a stacked merge advances one whole input and reads its values straight
        // through.
        if (const ShuffledMergeOrder* s = m_.order_.shuffled()) {
          if (row_ >= s->new_to_old_rows.size()) return false;
          const InputRow in = s->new_to_old_rows[row_++];
          if (in.segment_ord >= m_.values_.size() || in.segment_ord >= m_.indexes_.size()) {
            panic("merge row order names a missing input");
          }
          current_ = m_.values_[in.segment_ord].get();
          // A null entry means the input lacks the column, so its row yields an empty range and
          // next() moves on.
          const PositionRange r =
              current_ ? m_.indexes_[in.segment_ord].value_row_ids(in.row_id) : PositionRange{};
          pos_ = r.start;
          end_ = r.end;
          return true;
        }
        if (input_ >= m_.values_.size()) return false;
        current_ = m_.values_[input_++].get();
        pos_ = 0;
        end_ = current_ ? current_->num_vals() : 0;
        return true;
      }
      const MergedValues& m_;
      const ColumnValues<T>* current_ = nullptr;
      size_t input_ = 0;
      size_t row_ = 0;
      uint32_t pos_ = 0;
      uint32_t end_ = 0;
    };
    return std::make_unique<It>(*this);
  }

 private:
  std::span<const ColumnIndex> indexes_;
  std::vector<ColumnValuesPtr<T>> values_;
  const MergeOrder& order_;
};

IoResult<void> write_u32(uint32_t v, Write& out) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  return out.write_all(b);
}

}  // namespace

StackMergeOrder stack_merge_order(std::span<const ColumnarReader* const> inputs) {
  std::vector<uint32_t> counts;
  for (const ColumnarReader* r : inputs) counts.push_back(r->num_rows());
  return StackMergeOrder::stack(counts);
}

// The result keeps the column's index, as only the values change type. Integers convert to each
// other only if the whole column fits, and an F64 column never becomes an integer one. Any integer
// column can become F64, though values beyond 2^53 may lose exactness.
std::optional<DynamicColumn> coerce_numerical(const DynamicColumn& column, NumericalType to) {
  using namespace mapping;
  const auto* i = std::get_if<Column<int64_t>>(&column);
  const auto* u = std::get_if<Column<uint64_t>>(&column);
  const auto* f = std::get_if<Column<double>>(&column);
  switch (to) {
    case NumericalType::I64:
      if (i) return column;
      if (u && (u->values->num_vals() == 0 || u->values->max_value() <= uint64_t{INT64_MAX})) {
        return DynamicColumn(Column<int64_t>{u->index, map_column_values<U64ToI64Bits>(u->values)});
      }
      return std::nullopt;
    case NumericalType::U64:
      if (u) return column;
      if (i && (i->values->num_vals() == 0 || i->values->min_value() >= 0)) {
        return DynamicColumn(Column<uint64_t>{i->index, map_column_values<I64ToU64Bits>(i->values)});
      }
      return std::nullopt;
    case NumericalType::F64:
      if (f) return column;
      if (i) return DynamicColumn(Column<double>{i->index, map_column_values<I64ToF64>(i->values)});
      if (u) return DynamicColumn(Column<double>{u->index, map_column_values<U64ToF64>(u->values)});
      return std::nullopt;
  }
  return std::nullopt;
}

// Fails at the first error, by which time earlier columns may already be in `out`. `damaged` is
// set only when the fault can be tied to one input, not for conflicting types.
IoResult<void> merge_columnar(std::span<const ColumnarReader* const> inputs,
                              std::span<const std::pair<std::string, ColumnType>> required_columns,
                              const MergeOrder& order, Write& out, std::optional<size_t>* damaged) {
  ColumnarOutput output(out);
  auto input_failed = [&](size_t i, IoError e) {
    if (damaged) *damaged = i;
    return std::unexpected(std::move(e));
  };
  const size_t n = inputs.size();
  std::map<GroupKey, Group> groups;
  auto group_of = [&](const std::string& name, ColumnType type) -> Group& {
    Group& g = groups[GroupKey{name, category(type)}];
    // A new group starts with no slots; sizing it here lets later code index `handles` by input
    // even for a required column that no input has.
    if (g.handles.size() != n) g.handles.resize(n);
    return g;
  };
  for (const auto& [name, type] : required_columns) {
    Group& g = group_of(name, type);
    // Naming a column twice with the same type is harmless; two different types in one category
    // are refused because the group can be written with only one.
    if (!g.required) {
      g.required = type;
    } else if (*g.required != type) {
      return std::unexpected(invalid_input(std::string(kRequiredColumnConflict)));
    }
  }
  for (size_t i = 0; i < n; ++i) {
    auto columns = inputs[i]->list_columns();
    if (!columns) return input_failed(i, columns.error());
    // std::move is only a cast here; the handle is moved by the assignment, after column_type()
    // has been read from it.
    for (auto& [name, handle] : *columns) group_of(name, handle.column_type()).handles[i] = std::move(handle);
  }

  for (auto& [key, group] : groups) {
    std::vector<std::optional<DynamicColumn>> columns(n);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
      if (!group.handles[i]) continue;
      auto c = group.handles[i]->open();
      if (!c) return input_failed(i, c.error());
      // A column whose values are all deleted is treated as absent, so it does not influence the
      // output type.
      if (!has_value_after_merge(*c, i, order)) continue;
      columns[i] = std::move(*c);
      any = true;
    }
    // A required column is written even without values, while any other column with no surviving
    // value is left out of the merged file.
    if (!group.required && !any) continue;

    ColumnType type;
    if (group.required) {
      type = *group.required;
    } else {
      // At least one column is present on this path, since a group with neither a requirement nor
      // a value was skipped above; `same` is therefore set after the loop.
      std::optional<ColumnType> same;
      bool all_same = true;
      for (const auto& c : columns) {
        if (!c) continue;
        const ColumnType t = dynamic_column_type(*c);
        if (same && *same != t) all_same = false;
        same = t;
      }
      if (all_same) {
        type = *same;
      } else {
        // Differing types can be reconciled only among numbers, so one column of another kind
        // fails the merge before a numerical type is chosen.
        for (const auto& c : columns) {
          if (c && !numerical_type(dynamic_column_type(*c))) {
            return std::unexpected(IoError::other("All columns re required to be numerical"));
          }
        }
        type = to_column_type(merged_numerical_type(columns));
      }
    }

    std::vector<ColumnIndex> indexes;
    for (size_t i = 0; i < n; ++i) {
      // An absent column still stands for its input's rows. The empty index carries that row
      // count, so the rows of later inputs keep their place in a stacked merge.
      indexes.push_back(columns[i] ? column_index_of(*columns[i])
                                   : ColumnIndex::empty(inputs[i]->num_rows()));
    }
    std::vector<ColumnValuesPtr<uint64_t>> codes(n);
    std::vector<ColumnValuesPtr<Ipv6Addr>> ips(n);
    std::vector<const BytesColumn*> dictionaries(n, nullptr);
    for (size_t i = 0; i < n; ++i) {
      if (!columns[i]) continue;
      const DynamicColumn& c = *columns[i];
      const ColumnType from = dynamic_column_type(c);
      if (auto nt = numerical_type(type)) {
        auto mapped = numerical_codes(c, *nt);
        // Reached only with a required type, for example U64 over a column holding -1. An inferred
        // type was chosen so that the columns present all fit.
        if (!mapped) return std::unexpected(invalid_input(""));
        codes[i] = std::move(*mapped);
        continue;
      }
      // Outside the numerical types nothing is converted, so the input's type must match exactly.
      if (from != type) {
        return std::unexpected(invalid_input("Cannot coerce column of type `" +
                                             std::string(column_type_name(from)) + "` to `" +
                                             std::string(column_type_name(type)) + "`"));
      }
      if (const auto* b = std::get_if<Column<bool>>(&c))
        codes[i] = map_column_values<mapping::BoolToU64Code>(b->values);
      if (const auto* d = std::get_if<Column<DateTime>>(&c)) {
        codes[i] = map_column_values<mapping::DateTimeToU64Code>(d->values);
      }
      if (const auto* ip = std::get_if<Column<Ipv6Addr>>(&c)) ips[i] = ip->values;
      // These pointers refer into `columns`, which stays alive and unchanged until this group has
      // been written.
      if (const auto* by = std::get_if<BytesColumn>(&c)) dictionaries[i] = by;
      if (const auto* s = std::get_if<StrColumn>(&c)) dictionaries[i] = &s->bytes;
    }

    output.start_serialize_column(stacker::key_bytes(key.name), type);
    Write& col = output.output();
    auto merged_index = merge_column_index(indexes, order);
    IoResult<void> written;
    if (type == ColumnType::Bytes || type == ColumnType::Str) {
      // The merged index is passed on unwritten because in a dictionary column the dictionary
      // comes before it.
      written = merge_bytes_or_str_columns(merged_index->pending(), dictionaries, order, col, damaged);
    } else {
      // The length returned here is written after the values, so it has to be kept until then.
      auto l = serialize_column_index(merged_index->pending(), col);
      if (!l) return std::unexpected(l.error());
      if (type == ColumnType::IpAddr) {
        MergedValues<Ipv6Addr> values(indexes, std::move(ips), order);
        written = serialize_u128_based_column_values(values, col);
      } else {
        MergedValues<uint64_t> values(indexes, std::move(codes), order);
        written = serialize_u64_based_column_values<uint64_t>(values, kColumnCodecs, col);
      }
      // Skipped when the values failed, so that their error is the one returned below.
      if (written) written = write_u32(*l, col);
    }
    if (!written) return written;
    if (auto r = output.finish_column(); !r) return r;
  }
  // The row count comes from the merge order rather than from any column, so it is right even when
  // no column was written.
  return output.finalize(order.num_rows());
}

}  // namespace skarnel::columnar
