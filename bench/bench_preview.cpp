// Milliseconds per point-cloud preview (read, draw, encode) for a 1M-point LAS, a 1M-record E57, a
// 10M-point binary and a 1M-point ASCII PLY and 64 MiB and 1 GiB XYZ files, beside the readers'
// time budgets; for the 64 MiB XYZ also
// the ratio to awk reading the same file whole. The files are written next to this executable
// before the run and deleted after it; the 1 GiB one only when the disk has room for it.
#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "preview/cloud.h"
#include "preview/e57_testing.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
using tolvenar::preview::points::read_preview;

// Taken from the executable's own path, so the working directory does not matter. main deletes
// this whole directory at the end, so nothing else should be kept in it.
fs::path data_dir() {
  static const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "preview-bench-data";
  return dir;
}

// Copies the value in the host's byte order, which must be little-endian for LAS. Callers name T
// to fix the field width: a plain 227 would write four bytes, not two. The string must already
// reach at + sizeof v, as nothing is checked here.
template <class T>
void put(std::string& s, size_t at, T v) {
  std::memcpy(s.data() + at, &v, sizeof v);
}

// LAS 1.2, point format 0, raw coordinates on a 1000 × 1000 grid with a wavy height.
void write_las(const fs::path& p, uint32_t n) {
  std::string h(227, '\0');
  std::memcpy(h.data(), "LASF", 4);
  h[24] = 1, h[25] = 2;
  // Header size and offset to the points are both 227, because no variable-length records stand
  // between them.
  put<uint16_t>(h, 94, 227);
  put<uint32_t>(h, 96, 227);
  h[104] = 0;
  put<uint16_t>(h, 105, 20);
  put<uint32_t>(h, 107, n);
  // Scales of 0.01 turn the raw integers into coordinates; the offsets stay zero from the fill.
  // Point 12,345 has raw x 345, y 12 and z 55, so it lies at 3.45, 0.12, 0.55.
  for (int i = 0; i < 3; ++i) put<double>(h, 131 + 8 * i, 0.01);
  // Must match the loop below: raw x ends at 999 and z at 99, and for 1,000,000 points the integer
  // division gives y 999, so 9.99. n must be at least 1,000 for the x bound to be reached, and n =
  // 0 would wrap.
  double bounds[] = {9.99, 0, (n - 1) / 1000 * 0.01, 0, 0.99, 0};  // max x, min x, max y, min y, max z, min z
  for (int i = 0; i < 6; ++i) put<double>(h, 179 + 8 * i, bounds[i]);
  std::ofstream out(p, std::ios::binary);
  out << h;
  std::string rec(20, '\0');
  for (uint32_t i = 0; i < n; ++i) {
    put<int32_t>(rec, 0, int32_t(i % 1000));
    put<int32_t>(rec, 4, int32_t(i / 1000));
    // The 32-bit product wraps for large i, but the remainder stays within 0 to 99 and so inside
    // the bounds in the header.
    put<int32_t>(rec, 8, int32_t((i * 7919) % 100));
    // Byte 15 is the classification in point format 0, here 0 to 4. The bytes never set, such as
    // intensity, stay zero in the reused record.
    rec[15] = char(i % 5);
    out << rec;
  }
}

void write_ply(const fs::path& p, uint64_t n) {
  std::ofstream out(p, std::ios::binary);
  out << "ply\nformat binary_little_endian 1.0\nelement vertex " << n
      << "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
  std::string block;
  for (uint64_t i = 0; i < n; ++i) {
    // 3163 squared is 10,004,569, just above 10 million, so the file main asks for is a nearly
    // square grid. The floats go out as they lie in memory, 12 bytes a point, which fits the
    // header only on a little-endian host.
    float v[3] = {float(i % 3163), float(i / 3163), float((i * 7919) % 100)};
    block.append(reinterpret_cast<const char*>(v), sizeof v);
    // Writes in pieces of about 1 MiB, so memory use does not grow with n; the comma keeps the
    // clear under the same condition. What remains goes out after the loop.
    if (block.size() > (1 << 20)) out << block, block.clear();
  }
  out << block;
}

// Point 1,300 becomes the line "75 0.25 0 20 128 235": column 300 and row 1 times 0.25, then
// height, red, green and blue.
void write_ascii_ply(const fs::path& p, uint64_t n) {
  std::ofstream out(p, std::ios::binary);
  out << "ply\nformat ascii 1.0\nelement vertex " << n
      << "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
         "property uchar blue\nend_header\n";
  for (uint64_t i = 0; i < n; ++i)
    out << (i % 1000) * 0.25 << ' ' << (i / 1000) * 0.25 << ' ' << (i * 7919) % 100 << ' ' << i % 256
        << " 128 " << 255 - i % 256 << '\n';
}

// One cloud of scaled-integer coordinates with 8-bit colour, as scanners write them.
void write_e57(const fs::path& p, uint64_t n) {
  namespace t = tolvenar::preview::testing;
  // Each remainder keeps a value below two to the power of the number given with its field: 65,536
  // for 16, 4,096 for 12 and 256 for 8.
  t::Cloud cloud{n,
                 {t::scaled("cartesianX", 16, [](uint64_t r) { return r % 1000; }),
                  t::scaled("cartesianY", 16, [](uint64_t r) { return r / 1000 % 65'536; }),
                  t::scaled("cartesianZ", 12, [](uint64_t r) { return (r * 7919) % 4096; }),
                  t::integer("colorRed", 0, 255, 8, [](uint64_t r) { return r % 256; }),
                  t::integer("colorGreen", 0, 255, 8, [](uint64_t) { return 128; }),
                  t::integer("colorBlue", 0, 255, 8, [](uint64_t r) { return 255 - r % 256; })},
                 ""};
  std::ofstream(p, std::ios::binary) << t::write_e57({cloud}, "");
}

// Fixes the file's size in bytes, not its number of points; written also counts what is still in
// the block.
void write_xyz(const fs::path& p, uint64_t bytes) {
  std::ofstream out(p, std::ios::binary);
  std::string block;
  uint64_t written = 0;
  for (uint64_t i = 0; written < bytes; ++i) {
    char line[64];
    // At the sizes used here a line has at most 36 characters, so it fits the buffer and len is
    // the length really stored.
    int len = std::snprintf(line, sizeof line, "%.3f %.3f %.3f %u %u %u\n", double(i % 4099) * 0.25,
                            double(i / 4099) * 0.25, double((i * 7919) % 1000) * 0.01, unsigned(i % 256),
                            128u, unsigned(255 - i % 256));
    // Cuts the last line to hit the size exactly: with 20 bytes left, only the first 20 characters
    // of a line are kept, so the file may end in the middle of a point.
    len = int(std::min<uint64_t>(uint64_t(len), bytes - written));
    block.append(line, size_t(len));
    written += uint64_t(len);
    if (block.size() > (1 << 20)) out << block, block.clear();
  }
  out << block;
}

// A missing file means main had no room for it, so only this benchmark is skipped. A budget of 0
// means none; a positive one is shown as a counter and does not fail the run.
void preview(benchmark::State& state, const char* name, double budget_ms) {
  const std::string path = (data_dir() / name).string();
  if (!fs::exists(path)) {
    state.SkipWithError("file not written (disk space)");
    return;
  }
  uint64_t sampled = 0;
  for (auto _ : state) {
    auto r = read_preview(path, 768);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    sampled = r->sampled;
  }
  state.counters["sampled"] = double(sampled);
  if (budget_ms > 0) state.counters["budget_ms"] = budget_ms;
}

// The file names here must match those main writes, or the benchmark reports its file as not
// written.
void BM_LasPreview1M(benchmark::State& s) { preview(s, "cloud-1m.las", 5'000); }
void BM_E57Preview1M(benchmark::State& s) { preview(s, "cloud-1m.e57", 2'500); }
void BM_PlyBinaryPreview10M(benchmark::State& s) { preview(s, "cloud-10m.ply", 0); }
void BM_PlyAsciiPreview1M(benchmark::State& s) { preview(s, "cloud-1m-ascii.ply", 2'500); }
void BM_XyzPreview64MiB(benchmark::State& s) { preview(s, "cloud-64m.xyz", 0); }
void BM_XyzPreview1GiB(benchmark::State& s) { preview(s, "cloud-1g.xyz", 0); }

void BM_AwkReads64MiB(benchmark::State& state) {
  // Adding up three columns makes awk split the lines and convert the numbers. An empty or missing
  // file gives a non-zero exit status, which the loop reports as an error.
  const std::string cmd = "awk '{ n++; x += $1; y += $2; z += $3 } END { if (n == 0) exit 1 }' '" +
                          (data_dir() / "cloud-64m.xyz").string() + "'";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("awk failed");
}

BENCHMARK(BM_LasPreview1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_E57Preview1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_PlyAsciiPreview1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_PlyBinaryPreview10M)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_XyzPreview64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_AwkReads64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_XyzPreview1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::error_code ec;
  fs::create_directories(data_dir(), ec);
  struct statvfs vfs {};
  // Counts the blocks open to ordinary users. If the call fails the result is 0, so no file is
  // written and the previews skip themselves.
  const uint64_t free_bytes =
      ::statvfs(data_dir().c_str(), &vfs) == 0 ? uint64_t(vfs.f_bavail) * vfs.f_frsize : 0;
  // 300 MiB is the allowance for the five smaller files together; the binary PLY takes 120 MB of
  // it, the XYZ 64 MiB and the LAS 20 MB.
  constexpr uint64_t kSmall = (uint64_t{1} << 20) * 300, kLarge = uint64_t{1} << 30;
  std::printf("preview bench: %.1f GiB free in %s\n", double(free_bytes) / (1 << 30), data_dir().c_str());
  if (free_bytes > kSmall + (uint64_t{512} << 20)) {
    write_las(data_dir() / "cloud-1m.las", 1'000'000);
    write_ply(data_dir() / "cloud-10m.ply", 10'000'000);
    write_ascii_ply(data_dir() / "cloud-1m-ascii.ply", 1'000'000);
    write_e57(data_dir() / "cloud-1m.e57", 1'000'000);
    write_xyz(data_dir() / "cloud-64m.xyz", uint64_t{64} << 20);
  }
  // free_bytes was read before the smaller files were written, so their allowance is added again:
  // 300 + 1,024 + 512 = 1,836 MiB must have been free.
  if (free_bytes > kSmall + kLarge + (uint64_t{512} << 20))
    write_xyz(data_dir() / "cloud-1g.xyz", kLarge);
  else
    std::printf("preview bench: not enough free space for the 1 GiB file, skipped\n");
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_XyzPreview64MiB", "BM_AwkReads64MiB");
  fs::remove_all(data_dir(), ec);
  benchmark::Shutdown();
  return 0;
}
