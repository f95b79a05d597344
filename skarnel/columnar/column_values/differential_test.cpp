// Random columns against simple models: every codec decodes what it was given, every width-fixed
// reader equals the generic one, searches equal a filter, iterators equal get_val.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "skarnel/columnar/column_values/compact_space.h"
#include "skarnel/columnar/column_values/test_util.h"
#include "skarnel/columnar/column_values/u64_codecs.h"

namespace skarnel::columnar {
namespace {

using namespace testing;

// Writes random columns, opens them again and compares what the readers return with results worked
// out directly from the input vectors. expect_reads covers point, batch, range and iterator reads,
// and expect_search checks value-range searches against a plain filter; the round-trip,
// fixed-width and address tests use both. Mapped views and converting iterators go through
// expect_iter_equals instead. A test's helpers share one seeded generator by reference, so adding
// or reordering draws changes the data drawn after them. Values with a 64-bit mapping are compared
// by code, because NaN is unequal to itself and -0.0 equals 0.0.
template <class T>
bool same(const T& a, const T& b) {
  if constexpr (U64Mappable<T>) {
    return to_u64(a) == to_u64(b);
  } else {
    return a == b;
  }
}

// Codes spread over `bits` bits above `base`, in steps of `gcd`.
std::vector<uint64_t> random_codes(std::mt19937_64& rng, size_t n, uint32_t bits, uint64_t gcd,
                                   uint64_t base) {
  std::vector<uint64_t> out(n);
  // 64 bits needs its own case because shifting a 64-bit value by 64 is undefined. With 0 bits the
  // mask is 0 and each code equals base; with bits 3, gcd 5 and base 1000 the codes are 1000,
  // 1005, up to 1035.
  const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  for (auto& c : out) c = base + gcd * (rng() & mask);
  return out;
}

template <class T>
std::vector<T> as_values(const std::vector<uint64_t>& codes) {
  std::vector<T> out;
  for (uint64_t c : codes) out.push_back(from_u64<T>(c));
  return out;
}

// Every read path of `col` against the expected values.
template <class T>
void expect_reads(const ColumnValues<T>& col, const std::vector<T>& want, std::mt19937_64& rng,
                  const char* what, bool exact_bounds = true) {
  // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on
  // with its next check.
  ASSERT_EQ(col.num_vals(), want.size()) << what;
  for (uint32_t i = 0; i < want.size(); ++i)
    ASSERT_TRUE(same<T>(col.get_val(i), want[i])) << what << " " << i;
  // The random positions below are taken modulo want.size(), which must not be 0. An empty column
  // is therefore checked for its row count alone.
  if (want.empty()) return;
  std::vector<uint32_t> idx(37);
  for (auto& i : idx) i = static_cast<uint32_t>(rng() % want.size());
  auto out = std::make_unique<T[]>(idx.size());  // not std::vector: no span over vector<bool>
  std::vector<std::optional<T>> opt(idx.size());
  col.get_vals(idx, std::span<T>(out.get(), idx.size()));
  col.get_vals_opt(idx, opt);
  for (size_t k = 0; k < idx.size(); ++k) {
    ASSERT_TRUE(same<T>(out[k], want[idx[k]])) << what;
    ASSERT_TRUE(opt[k] && same<T>(*opt[k], want[idx[k]])) << what;
  }
  for (int rep = 0; rep < 8; ++rep) {
    const uint64_t start = rng() % want.size();
    // The first run goes right to the last row; the others have a length from 0 to the rows left,
    // so empty runs occur too.
    const size_t len = rep == 0 ? want.size() - start : rng() % (want.size() - start + 1);
    auto run = std::make_unique<T[]>(len);
    col.get_range(start, std::span<T>(run.get(), len));
    for (size_t k = 0; k < len; ++k)
      ASSERT_TRUE(same<T>(run[k], want[start + k])) << what << " " << start << "+" << k;
  }
  auto it = col.iter();
  std::vector<T> seen = drain(*it);
  ASSERT_EQ(seen.size(), want.size()) << what;
  for (size_t k = 0; k < seen.size(); ++k) ASSERT_TRUE(same<T>(seen[k], want[k])) << what;
  // The bounds are gathered as unsigned codes, the order the columns use, so NaN and signed zeros
  // have a definite place. Types without a 64-bit mapping skip this, and the address test compares
  // their bounds itself.
  uint64_t lo = UINT64_MAX, hi = 0;
  for (const T& v : want) {
    if constexpr (U64Mappable<T>) {
      lo = std::min(lo, to_u64(v));
      hi = std::max(hi, to_u64(v));
    }
  }
  if constexpr (U64Mappable<T>) {
    if (exact_bounds) {
      EXPECT_EQ(to_u64(col.min_value()), lo) << what;
      EXPECT_EQ(to_u64(col.max_value()), hi) << what;
    }
  }
}

// Derives the expected rows by filtering want on its codes and compares them with the column's
// search. Bounds come mostly from codes that are present, so that matches sit exactly on the edges
// of the range, where an inclusive comparison can go wrong.
template <class T>
void expect_search(const ColumnValues<T>& col, const std::vector<T>& want, std::mt19937_64& rng,
                   const char* what) {
  auto code = [](const T& v) {
    if constexpr (U64Mappable<T>) {
      return to_u64(v);
    } else {
      return to_u128(v);
    }
  };
  using Code = decltype(code(want.front()));
  // The two extreme codes keep the pool non-empty and allow ranges that are open at either end.
  std::vector<Code> pool = {0, ~Code{0}};
  for (const T& v : want) pool.push_back(code(v));
  for (int rep = 0; rep < 40; ++rep) {
    Code a = pool[rng() % pool.size()], b = pool[rng() % pool.size()];
    // Moves the lower bound just past a present code. The largest code wraps to 0 here, which is
    // well defined for unsigned types and merely gives another range to test.
    if (rep % 5 == 1) a += 1;
    if (rep % 5 == 2 && b != 0) b -= 1;
    if (rep % 7 == 3) std::swap(a, b);  // sometimes empty
    // start may lie up to two rows past the end and may also exceed the end chosen below; the
    // filter loop then yields no rows, and the search must do the same.
    const RowId start = static_cast<RowId>(rng() % (want.size() + 3));
    const RowId end = rep % 3 == 0 ? UINT32_MAX : static_cast<RowId>(rng() % (want.size() + 5));
    T low, high;
    if constexpr (U64Mappable<T>) {
      low = from_u64<T>(a);
      high = from_u64<T>(b);
    } else {
      low = from_u128(a);
      high = from_u128(b);
    }
    // The column receives the converted bounds, so the filter has to use the codes of those and
    // not the ones drawn.
    a = code(low);  // bool keeps only 0 and 1
    b = code(high);
    std::vector<RowId> expected;
    for (RowId p = start; p < std::min<uint64_t>(end, want.size()); ++p) {
      if (a <= code(want[p]) && code(want[p]) <= b) expected.push_back(p);
    }
    ASSERT_EQ(search<T>(col, low, high, start, end), expected) << what << " rep " << rep;
  }
}

// Input for random_codes: how many random bits a code has, the step between codes and the lowest
// possible code.
struct Shape {
  uint32_t bits;
  uint64_t gcd;
  uint64_t base;
};

// Converts random codes to T, writes them with each codec and checks reads and searches on the
// reopened column. No shape overflows 64 bits, so base stays the lower limit of the codes.
template <class T>
void round_trip_all_codecs(uint64_t seed) {
  std::mt19937_64 rng(seed);
  const Shape shapes[] = {{0, 1, 77},          {1, 1, 0},  {3, 5, 1000}, {7, 1, 0},
                          {8, 3, 1ull << 63},  {13, 1, 5}, {16, 1, 0},   {20, 1000, 0},
                          {24, 1, 1ull << 40}, {31, 7, 9}, {32, 1, 0},   {40, 1, 0},
                          {56, 1, 0},          {57, 1, 0}, {63, 1, 0},   {64, 1, 0}};
  for (const Shape& s : shapes) {
    // 512 rows fill exactly one block, while 1300 make two full blocks and a partial one of 276
    // rows. The sizes 1 and 9 stay below a full block.
    for (size_t n : {size_t{1}, size_t{9}, size_t{512}, size_t{1300}}) {
      const std::vector<uint64_t> codes = random_codes(rng, n, s.bits, s.gcd, s.base);
      const std::vector<T> values = as_values<T>(codes);
      for (CodecType codec : kAllCodecs) {
        if (codec == CodecType::Linear && n < 512) continue;  // no line below a full block
        auto col = open_column<T>(write_with(values, codec));
        ASSERT_NE(col, nullptr);
        const std::string what =
            fmt::format("codec {} bits {} gcd {} n {}", static_cast<int>(codec), s.bits, s.gcd, n);
        expect_reads<T>(*col, values, rng, what.c_str());
        expect_search<T>(*col, values, rng, what.c_str());
      }
    }
  }
}

TEST(Differential, EveryCodecDecodesU64) { round_trip_all_codecs<uint64_t>(1); }
TEST(Differential, EveryCodecDecodesI64) { round_trip_all_codecs<int64_t>(2); }
TEST(Differential, EveryCodecDecodesF64) { round_trip_all_codecs<double>(3); }
TEST(Differential, EveryCodecDecodesDateTime) { round_trip_all_codecs<DateTime>(4); }
// The values are drawn in their own type here, since bool and uint32_t cannot hold the wide codes
// of the shared shapes and would not come back as the same codes.
TEST(Differential, EveryCodecDecodesBoolAndRowId) {
  std::mt19937_64 rng(5);
  for (size_t n : {size_t{1}, size_t{100}, size_t{600}}) {
    std::vector<bool> bools(n);
    std::vector<uint32_t> rows(n);
    for (size_t i = 0; i < n; ++i) {
      bools[i] = rng() % 3 == 0;
      rows[i] = i == 0 ? 0 : rows[i - 1] + static_cast<uint32_t>(rng() % 4);  // start offsets
    }
    for (CodecType codec : kAllCodecs) {
      if (codec == CodecType::Linear && n < 512) continue;
      auto b = open_column<bool>(write_with(bools, codec));
      expect_reads<bool>(*b, bools, rng, "bool");
      expect_search<bool>(*b, bools, rng, "bool");
      auto r = open_column<uint32_t>(write_with(rows, codec));
      expect_reads<uint32_t>(*r, rows, rng, "row id");
      expect_search<uint32_t>(*r, rows, rng, "row id");
    }
  }
}

TEST(Differential, SpecialFloats) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values;
  for (int i = 0; i < 700; ++i) {
    const double pick[] = {0.0, -0.0, inf, -inf, 1.5, -2.25, 1e300, -1e-300, std::nan("")};
    // 7 and 9 share no factor, so any nine consecutive rows hold all nine values. +0.0 falls on
    // rows 0, 9, 18 and so on, -0.0 on rows 4, 13, 22 and so on.
    values.push_back(pick[(i * 7) % 9]);
  }
  std::mt19937_64 rng(6);
  for (CodecType codec : kAllCodecs) {
    auto col = open_column<double>(write_with(values, codec));
    expect_reads<double>(*col, values, rng, "special floats");
    // -0.0 and +0.0 are different codes: each range finds only its own.
    const auto neg = search<double>(*col, -0.0, -0.0);
    const auto pos = search<double>(*col, 0.0, 0.0);
    // -0.0 sits on rows 4 to 697 in steps of 9, which is 78 rows: 700 / 9 is 77, plus one from the
    // partial last round.
    EXPECT_EQ(neg.size(), 700u / 9 + 1);
    EXPECT_TRUE(std::find(neg.begin(), neg.end(), 0) == neg.end());
    EXPECT_EQ(pos.front(), 0u);
  }
}

// Compares the reader specialised for a bit width with the generic reader over the same record.
// The final loop checks the generic reader against the written codes, so a mistake common to both
// readers would still show.
template <class T>
void fixed_widths_equal_generic(uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (uint32_t w : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 16u, 20u, 24u, 32u, 64u}) {
    for (size_t n : {size_t{1}, size_t{5}, size_t{64}, size_t{67}, size_t{300}}) {
      // The full width: codes at both ends of the amplitude and one step above the bottom.
      const uint64_t gcd = w == 64 ? 1 : w % 3 + 1;
      // A width of 64 leaves no room for a step or a base, and its shift by 66 would be undefined.
      // For the other widths base stays below 2^(62 - w), so the largest code cannot overflow.
      const uint64_t base = w == 64 ? 0 : rng() >> (w + 2);
      const uint64_t mask = w == 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1;
      std::vector<uint64_t> codes = random_codes(rng, n, w, gcd, base);
      // These three codes pin the stored width. For w = 4 the step is 2, and base, base + 2 and
      // base + 30 give 15 steps of 2, which need exactly 4 bits; random codes alone could share a
      // larger step or span less.
      codes[0] = base;
      if (n > 2) {
        codes[1] = base + gcd;
        codes[n - 1] = base + gcd * mask;
      }
      // Written as uint64_t but opened as T, so the packed width does not depend on what T can
      // hold.
      auto col = open_column<T>(write_with(codes, CodecType::Bitpacked));
      const auto* reader = dynamic_cast<const BitpackedReaderBase*>(col.get());
      ASSERT_NE(reader, nullptr);
      // A single row has no amplitude, so its width says nothing about w.
      if (n > 2) {
        ASSERT_EQ(reader->fixed_width(), w) << n;
      }
      // Passing true selects the generic reader, which reports a fixed width of 0.
      auto generic = make_bitpacked_reader<T>(reader->record(), true);
      ASSERT_EQ(dynamic_cast<const BitpackedReaderBase*>(generic.get())->fixed_width(), 0u);
      const std::vector<T> want = all_values(*generic);
      const std::string what = fmt::format("width {} n {}", w, n);
      constexpr bool lossy = std::is_same_v<T, bool> || std::is_same_v<T, uint32_t>;
      expect_reads<T>(*col, want, rng, what.c_str(), !lossy);
      // bool and RowId keep only part of a wide code: their searches are compared to the generic reader only.
      if constexpr (!lossy) expect_search<T>(*col, want, rng, what.c_str());
      for (int rep = 0; rep < 20; ++rep) {
        // Adding 0 to 2 can put the lower bound between two steps, where it has to round up to the
        // next stored code.
        uint64_t a = codes[rng() % n] + rng() % 3, b = codes[rng() % n];
        if (rep % 4 == 0) std::swap(a, b);
        const RowId start = static_cast<RowId>(rng() % (n + 1));
        ASSERT_EQ(search<T>(*col, from_u64<T>(a), from_u64<T>(b), start),
                  search<T>(*generic, from_u64<T>(a), from_u64<T>(b), start))
            << what;
      }
      for (size_t i = 0; i < n; ++i) ASSERT_TRUE(same<T>(want[i], from_u64<T>(codes[i]))) << what;
    }
  }
}

TEST(Differential, FixedWidthReadersEqualGenericU64) { fixed_widths_equal_generic<uint64_t>(11); }
TEST(Differential, FixedWidthReadersEqualGenericI64) { fixed_widths_equal_generic<int64_t>(12); }
TEST(Differential, FixedWidthReadersEqualGenericF64) { fixed_widths_equal_generic<double>(13); }
TEST(Differential, FixedWidthReadersEqualGenericBool) { fixed_widths_equal_generic<bool>(14); }
TEST(Differential, FixedWidthReadersEqualGenericDateTime) { fixed_widths_equal_generic<DateTime>(15); }
TEST(Differential, FixedWidthReadersEqualGenericRowId) { fixed_widths_equal_generic<uint32_t>(16); }

TEST(Differential, CompactSpaceColumns) {
  std::mt19937_64 rng(21);
  for (int rep = 0; rep < 30; ++rep) {
    std::vector<Ipv6Addr> values;
    const size_t n = rng() % 300 + 1;
    const int clusters = static_cast<int>(rng() % 5) + 1;
    std::vector<u128> centres;
    for (int c = 0; c < clusters; ++c) centres.push_back((u128{rng()} << 64) | rng());
    if (rep % 4 == 0) centres.push_back(0);
    // Offsets above 3 wrap round to address 0, so this cluster can occupy both ends of the address
    // space at once.
    if (rep % 4 == 1) centres.push_back(~u128{0} - 3);
    for (size_t i = 0; i < n; ++i)
      values.push_back(from_u128(centres[rng() % centres.size()] + rng() % (rep % 3 == 0 ? 3 : 1000)));
    const Bytes block = write_ips(values);
    auto col = load_u128_based_column_values(SlabRef::from_vector(block));
    ASSERT_TRUE(col);
    expect_reads<Ipv6Addr>(**col, values, rng, "ip");
    expect_search<Ipv6Addr>(**col, values, rng, "ip");
    // expect_reads checks bounds only for types with a 64-bit mapping, so addresses are covered
    // here.
    EXPECT_EQ((*col)->min_value(), *std::min_element(values.begin(), values.end()));
    EXPECT_EQ((*col)->max_value(), *std::max_element(values.begin(), values.end()));
    // The code reader orders the codes as the addresses and searches them alike.
    auto codes = load_u128_compact_codes(SlabRef::from_vector(block));
    ASSERT_TRUE(codes);
    for (size_t i = 0; i + 1 < n; ++i) {
      ASSERT_EQ((*codes)->get_val(i) < (*codes)->get_val(i + 1), values[i] < values[i + 1]);
    }
    const uint64_t lo = (*codes)->min_value(), hi = (*codes)->max_value();
    for (int s = 0; s < 10; ++s) {
      // Both bounds lie within the column's own code range but need not be the code of any row.
      uint64_t a = lo + rng() % (hi - lo + 1), b = lo + rng() % (hi - lo + 1);
      if (a > b) std::swap(a, b);
      std::vector<RowId> want;
      for (RowId p = 0; p < n; ++p) {
        if (a <= (*codes)->get_val(p) && (*codes)->get_val(p) <= b) want.push_back(p);
      }
      ASSERT_EQ(search<uint64_t>(**codes, a, b), want);
    }
  }
}

// The converting iterators of every mapping view and codec reader equal the mapped get_val.
template <class It, class Col, class F>
void expect_iter_equals(It make_iter, const Col& col, F value_at, uint32_t n) {
  // nth(step) skips step values and returns the next one. With n = 23 and step 5 it yields
  // positions 5, 11 and 17, then nothing, because 23 is past the end. Each step size needs a fresh
  // iterator, as the previous one is used up.
  for (uint64_t step : {0u, 1u, 2u, 5u}) {
    auto it = make_iter();
    uint32_t pos = 0;
    while (true) {
      auto v = it->nth(step);
      pos += static_cast<uint32_t>(step);
      if (pos >= n) {
        ASSERT_FALSE(v.has_value());
        break;
      }
      ASSERT_TRUE(v.has_value());
      ASSERT_TRUE(same<std::decay_t<decltype(*v)>>(*v, value_at(pos))) << step << " " << pos;
      ++pos;
    }
  }
  auto it = make_iter();
  // advance returns how many steps it could not take: n + 3 requested over n rows leaves 3.
  EXPECT_EQ(it->advance(n + 3), 3u);
  EXPECT_FALSE(it->next().has_value());
}

// Checks a view that applies M::map on top of inner by iterator, by position and as one full
// range, each against mapping the inner value directly.
template <class M>
void mapped_view_matches(const ColumnValuesPtr<typename M::From>& inner) {
  auto view = map_column_values<M>(inner);
  const uint32_t n = inner->num_vals();
  expect_iter_equals([&] { return view->iter(); }, *view,
                     [&](uint32_t p) { return M::map(inner->get_val(p)); }, n);
  for (uint32_t p = 0; p < n; ++p)
    ASSERT_TRUE(same<typename M::To>(view->get_val(p), M::map(inner->get_val(p))));
  // A plain vector works as the output only while M::To is not bool, since vector<bool> cannot be
  // viewed as a span.
  std::vector<typename M::To> run(n);
  view->get_range(0, run);
  for (uint32_t p = 0; p < n; ++p) ASSERT_TRUE(same<typename M::To>(run[p], M::map(inner->get_val(p))));
}

TEST(Differential, ConvertingIteratorsEqualMappedGetVal) {
  std::mt19937_64 rng(31);
  std::vector<int64_t> i64s;
  std::vector<uint64_t> u64s;
  std::vector<double> f64s;
  std::vector<bool> bools;
  std::vector<DateTime> dates;
  for (int i = 0; i < 23; ++i) {
    i64s.push_back(static_cast<int64_t>(rng() % 2000) - 1000);
    u64s.push_back(rng() % 100000);
    f64s.push_back(static_cast<double>(static_cast<int64_t>(rng() % 200) - 100) / 8);
    bools.push_back(rng() % 2 == 0);
    // The shift leaves 62 random bits, so the timestamps run from -2^61 to 2^61 - 1 and fall on
    // both sides of zero.
    dates.push_back(DateTime::from_timestamp_nanos(static_cast<int64_t>(rng() >> 2) - (1ll << 61)));
  }
  auto i64 = open_column<int64_t>(write_with(i64s, CodecType::Bitpacked));
  auto u64 = open_column<uint64_t>(write_with(u64s, CodecType::BlockwiseLinear));
  mapped_view_matches<mapping::I64ToU64Code>(i64);
  mapped_view_matches<mapping::DateTimeToU64Code>(
      open_column<DateTime>(write_with(dates, CodecType::Bitpacked)));
  mapped_view_matches<mapping::F64ToU64Code>(
      open_column<double>(write_with(f64s, CodecType::BlockwiseLinear)));
  mapped_view_matches<mapping::BoolToU64Code>(open_column<bool>(write_with(bools, CodecType::Bitpacked)));
  mapped_view_matches<mapping::I64ToF64>(i64);
  mapped_view_matches<mapping::U64ToF64>(u64);
  mapped_view_matches<mapping::U64ToI64Bits>(u64);
  // Non-negative values only, for which the signed and unsigned readings of the same bits are the
  // same number.
  auto non_negative = open_column<int64_t>(write_with<int64_t>({0, 5, 1ll << 62}, CodecType::Bitpacked));
  mapped_view_matches<mapping::I64ToU64Bits>(non_negative);
  // Codec readers of mapped value types iterate through a converting step too.
  auto f = open_column<double>(write_with(f64s, CodecType::Bitpacked));
  expect_iter_equals([&] { return f->iter(); }, *f, [&](uint32_t p) { return f->get_val(p); }, f->num_vals());
  auto ips_col = *load_u128_based_column_values(SlabRef::from_vector(write_ips(ips({9, 3, 3, 700, 2}))));
  expect_iter_equals([&] { return ips_col->iter(); }, *ips_col,
                     [&](uint32_t p) { return ips_col->get_val(p); }, 5);
}

}  // namespace
}  // namespace skarnel::columnar
