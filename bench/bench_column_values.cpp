// Column value codecs, per codec and bit width, on 2^20 values: get_val at random positions,
// get_vals batches, get_range runs and the value-range search (bit-packed also with the scalar and
// the AVX2 scan called directly); beside them a memcpy and a summing loop over the same stored
// bytes. Prints get_range and search time relative to those two after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "skarnel/columnar/column_values/column_values.h"
#include "skarnel/columnar/column_values/u64_codecs.h"

namespace {

using namespace skarnel;
using namespace skarnel::columnar;

// Measures how fast stored columns are read and searched, with plain passes over the same bytes as
// the yardstick. build_columns makes the data once from fixed seeds, register_column adds a set of
// closures for a column, and main runs them through RatioReporter. The closures hold pointers into
// main's vector of columns, so that vector must neither grow nor go away before the runs end.
// Results meet again by name: a benchmark is called after its operation and its column, such as
// "get_range/linear/w8", and the closing table looks times up that way.
constexpr size_t kRows = 1 << 20;
// Divides kRows evenly into 256 batches, so the get_range loop fills its whole buffer on every
// call.
constexpr size_t kBatch = 4096;

// Integer columns leave ip null, and register_column chooses between address and integer
// benchmarks by that. The address column has both readers, loaded from the same bytes.
struct Column {
  std::string name;
  std::vector<uint8_t> bytes;  // the stored block
  ColumnValuesPtr<uint64_t> u64;
  ColumnValuesPtr<Ipv6Addr> ip;
  uint64_t low = 0, high = 0;  // about an eighth of the values
  Ipv6Addr ip_low, ip_high;
};

// The fixed seed gives the same positions on each call, so columns are compared on one access
// pattern. Positions may repeat.
std::vector<uint32_t> random_positions() {
  std::mt19937_64 rng(9);
  std::vector<uint32_t> out(kBatch);
  for (auto& p : out) p = static_cast<uint32_t>(rng() % kRows);
  return out;
}

Column u64_column(std::string name, const std::vector<uint64_t>& values, CodecType codec) {
  Column c;
  c.name = std::move(name);
  VecWriter w(c.bytes);
  // With a single entry in the list the serializer has no other codec to pick, so the column's
  // name matches what is measured.
  const CodecType one[] = {codec};
  if (!serialize_u64_based_column_values<uint64_t>(SliceIterable<uint64_t>(values), one, w)) std::abort();
  c.u64 = *load_u64_based_column_values<uint64_t>(SlabRef::from_vector(c.bytes));
  const uint64_t lo = c.u64->min_value(), hi = c.u64->max_value();
  // The range starts at the middle of the value span and is an eighth of it wide. For values 0 to
  // 255 that gives low 127 and high 127 + 31 = 158; at width 1 the integer divisions leave both at
  // 0. Halving the difference instead of a sum cannot wrap, even at width 64.
  c.low = lo + (hi - lo) / 2;
  c.high = c.low + (hi - lo) / 8;
  return c;
}

std::vector<Column> build_columns() {
  std::mt19937_64 rng(1);
  std::vector<Column> cols;
  for (uint32_t w : {1u, 3u, 8u, 13u, 16u, 20u, 32u, 64u}) {
    // Width 64 needs its own case because shifting a 64-bit value by 64 is undefined. Width 3
    // gives 7.
    const uint64_t mask = w == 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1;
    std::vector<uint64_t> v(kRows);
    for (auto& x : v) x = rng() & mask;
    // Both extremes are planted after the random fill, so the span is exactly 0 to mask whatever
    // the generator drew.
    v[0] = 0;
    v[1] = mask;
    cols.push_back(u64_column("bitpacked/w" + std::to_string(w), v, CodecType::Bitpacked));
  }
  // Residual widths above a trend: one line for the column, or one per block with the slope changing.
  for (uint32_t w : {0u, 8u, 20u}) {
    // Width 0 gives mask 0, so these values follow their trend with no residual at all.
    const uint64_t mask = (uint64_t{1} << w) - 1;
    std::vector<uint64_t> line(kRows), blocks(kRows);
    uint64_t base = 1000, slope = 7;
    for (size_t i = 0; i < kRows; ++i) {
      line[i] = 1000000 + 7 * i + (rng() & mask);
      // Row 0 meets this condition too, so the initial slope of 7 is replaced before its first
      // use. Slopes run from 3 to 42 and hold for 512 rows, while base keeps accumulating, so the
      // trend bends but does not jump.
      if (i % 512 == 0) slope = 3 + rng() % 40;
      base += slope;
      blocks[i] = base + (rng() & mask);
    }
    cols.push_back(u64_column("linear/w" + std::to_string(w), line, CodecType::Linear));
    cols.push_back(u64_column("blockwise/w" + std::to_string(w), blocks, CodecType::BlockwiseLinear));
  }
  // Addresses in four clusters of a few thousand each.
  std::vector<Ipv6Addr> ips(kRows);
  // The last centre lies 100000 below the largest address, so adding an offset of up to 4999
  // cannot wrap round to zero.
  const u128 centres[] = {u128{0xFFFF} << 32, (u128{0x2001} << 112) | 77, (u128{0x2a00} << 112),
                          ~u128{0} - 100000};
  for (auto& a : ips) a = from_u128(centres[rng() % 4] + rng() % 5000);
  Column c;
  c.name = "compact_space/ipv6";
  VecWriter w(c.bytes);
  if (!serialize_u128_based_column_values(SliceIterable<Ipv6Addr>(ips), w)) std::abort();
  c.ip = *load_u128_based_column_values(SlabRef::from_vector(c.bytes));
  c.u64 = *load_u128_compact_codes(SlabRef::from_vector(c.bytes));
  // Covers about half of one cluster out of four, so about an eighth of the rows, in line with the
  // integer columns.
  c.ip_low = from_u128(centres[1]);
  c.ip_high = from_u128(centres[1] + 2500);
  cols.push_back(std::move(c));
  return cols;
}

void register_column(const Column& c) {
  // Shared ownership keeps the positions alive in the closures after this function returns.
  const auto positions = std::make_shared<std::vector<uint32_t>>(random_positions());
  const Column* col = &c;
  // The name built here is the key main uses for its table, so a change to the pattern must be
  // made in both places.
  auto reg = [&](const std::string& what, auto fn) {
    return benchmark::RegisterBenchmark((what + "/" + c.name).c_str(), fn);
  };
  if (c.ip) {
    reg("get_val", [col, positions](benchmark::State& s) {
      for (auto _ : s) {
        uint64_t sum = 0;
        // One octet per address is enough to make the result of each read count, without timing
        // 128-bit arithmetic.
        for (uint32_t p : *positions) sum += col->ip->get_val(p).octets[15];
        benchmark::DoNotOptimize(sum);
      }
      s.SetItemsProcessed(s.iterations() * kBatch);
    });
    reg("get_vals", [col, positions](benchmark::State& s) {
      std::vector<Ipv6Addr> out(kBatch);
      for (auto _ : s) {
        col->ip->get_vals(*positions, out);
        benchmark::DoNotOptimize(out.data());
      }
      s.SetItemsProcessed(s.iterations() * kBatch);
    });
    reg("search", [col](benchmark::State& s) {
      std::vector<RowId> hits;
      for (auto _ : s) {
        // Clearing keeps the capacity, so later iterations do not pay for growing the vector
        // again.
        hits.clear();
        col->ip->get_row_ids_for_value_range({col->ip_low, col->ip_high}, {0, kRows}, hits);
        benchmark::DoNotOptimize(hits.data());
      }
      // Items are the rows searched, not the hits found.
      s.SetItemsProcessed(s.iterations() * kRows);
    });
  } else {
    reg("get_val", [col, positions](benchmark::State& s) {
      for (auto _ : s) {
        uint64_t sum = 0;
        for (uint32_t p : *positions) sum += col->u64->get_val(p);
        benchmark::DoNotOptimize(sum);
      }
      s.SetItemsProcessed(s.iterations() * kBatch);
    });
    reg("get_vals", [col, positions](benchmark::State& s) {
      std::vector<uint64_t> out(kBatch);
      for (auto _ : s) {
        col->u64->get_vals(*positions, out);
        benchmark::DoNotOptimize(out.data());
      }
      s.SetItemsProcessed(s.iterations() * kBatch);
    });
    reg("search", [col](benchmark::State& s) {
      std::vector<RowId> hits;
      for (auto _ : s) {
        hits.clear();
        col->u64->get_row_ids_for_value_range({col->low, col->high}, {0, kRows}, hits);
        benchmark::DoNotOptimize(hits.data());
      }
      s.SetItemsProcessed(s.iterations() * kRows);
    });
  }
  // The compact codes stand in for the addresses in the range read.
  reg("get_range", [col](benchmark::State& s) {
    std::vector<uint64_t> out(kBatch);
    for (auto _ : s) {
      for (size_t start = 0; start < kRows; start += kBatch) {
        col->u64->get_range(start, out);
        benchmark::DoNotOptimize(out.data());
      }
    }
    s.SetItemsProcessed(s.iterations() * kRows);
    s.SetBytesProcessed(s.iterations() * col->bytes.size());
  });
  // The cast yields null for a reader that is not bit-packed, and such a column gets no direct
  // scan benchmarks.
  if (auto* packed = dynamic_cast<const BitpackedReaderBase*>(c.u64.get())) {
    const BitpackedRecord* rec = &packed->record();
    for (auto path : {bitpacker::FilterPath::Scalar, bitpacker::FilterPath::Avx2}) {
      // Running the AVX2 path on a processor without it would stop the program with an illegal
      // instruction.
      if (path == bitpacker::FilterPath::Avx2 && !bitpacker::detail::cpu_has_avx2()) continue;
      reg(path == bitpacker::FilterPath::Avx2 ? "scan_avx2" : "scan_scalar",
          [col, rec, path](benchmark::State& s) {
            const bitpacker::BitUnpacker unpacker(rec->num_bits);
            // The packed numbers are offsets from the column's minimum, so the bounds are shifted
            // the same way. The bit-packed columns built above have minimum 0, which leaves their
            // bounds unchanged.
            const uint64_t plo = col->low - rec->stats.min_value, phi = col->high - rec->stats.min_value;
            std::vector<uint32_t> hits;
            for (auto _ : s) {
              bitpacker::detail::get_ids_for_value_range_with(path, unpacker, plo, phi, 0, kRows,
                                                              rec->data.as_span(), hits);
              benchmark::DoNotOptimize(hits.data());
            }
            s.SetItemsProcessed(s.iterations() * kRows);
          });
    }
  }
  reg("memcpy", [col](benchmark::State& s) {
    std::vector<uint8_t> dst(col->bytes.size());
    for (auto _ : s) {
      std::memcpy(dst.data(), col->bytes.data(), col->bytes.size());
      benchmark::DoNotOptimize(dst.data());
    }
    s.SetItemsProcessed(s.iterations() * kRows);
    s.SetBytesProcessed(s.iterations() * col->bytes.size());
  });
  reg("sum", [col](benchmark::State& s) {
    // A tail of up to 7 bytes is left out of the sum, which does not matter at these sizes.
    const size_t words = col->bytes.size() / 8;
    for (auto _ : s) {
      uint64_t sum = 0;
      for (size_t i = 0; i < words; ++i) {
        uint64_t w;
        // Copying into a local reads the word without alignment or aliasing assumptions about the
        // byte buffer.
        std::memcpy(&w, col->bytes.data() + 8 * i, 8);
        sum += w;
      }
      benchmark::DoNotOptimize(sum);
    }
    s.SetItemsProcessed(s.iterations() * kRows);
    s.SetBytesProcessed(s.iterations() * col->bytes.size());
  });
}

// Console output plus the fastest real time per iteration of every benchmark, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // Aggregate rows such as mean and median are not runs of their own, and a run without
      // iterations would divide by zero.
      if (!r.aggregate_name.empty() || r.iterations <= 0) continue;
      const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
      // emplace leaves an existing entry alone, so a repeated run has to lower the stored time
      // explicitly.
      auto [it, fresh] = seconds.emplace(r.benchmark_name(), t);
      if (!fresh && t < it->second) it->second = t;
    }
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  // Complete and const before the first registration, which keeps the addresses taken by
  // register_column valid.
  const std::vector<Column> columns = build_columns();
  for (const Column& c : columns) register_column(c);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto t = [&](const std::string& name) {
    auto it = reporter.seconds.find(name);
    // Zero stands for a benchmark that did not run, for example because of a command-line filter.
    return it == reporter.seconds.end() ? 0.0 : it->second;
  };
  std::printf("\n%-22s %9s %12s %10s %12s %10s %12s\n", "column", "bytes", "get_range", "/memcpy", "/sum",
              "search", "/sum");
  for (const Column& c : columns) {
    const double range = t("get_range/" + c.name), mem = t("memcpy/" + c.name), sum = t("sum/" + c.name),
                 search = t("search/" + c.name);
    // mem and sum are divisors below, so a column lacking them gets no row. A missing search does
    // not drop the row and shows as 0.
    if (range <= 0 || mem <= 0 || sum <= 0) continue;
    std::printf("%-22s %9zu %9.2f ms %10.2f %12.2f %7.2f ms %12.2f\n", c.name.c_str(), c.bytes.size(),
                range * 1e3, range / mem, range / sum, search * 1e3, search / sum);
  }
  std::printf(
      "(ratios are times: get_range or search over the column divided by a memcpy or a summing loop "
      "over its stored bytes; above 1 is slower)\n");
  benchmark::Shutdown();
  return 0;
}
