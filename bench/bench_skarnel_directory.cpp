// Index folder benchmarks on a real disk folder (beside the working directory, not a RAM file
// system, so the syncs cost what they cost): opening a folder of 1,000 segment files through the
// managed directory (maps, footer checks and the map cache), the atomic write of a meta.json, and
// writing 100 MB through a managed sink (CRC and footer, fsync at the end) beside plain write and
// fsync of the same bytes, with their ratio; and the footer's CRC over 100 MB in the pieces a sink is
// given, beside zlib's crc32 on the same pieces.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <zlib.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ratio_reporter.h"
#include "skarnel/directory/crc32.h"
#include "skarnel/directory/managed_directory.h"
#include "skarnel/directory/mmap_directory.h"

using namespace skarnel;
using namespace skarnel::directory;

namespace {

namespace fs = std::filesystem;

// A temporary folder that lives as long as the object. Declare it before any directory that uses
// it: locals are destroyed in reverse order, so the directory goes first and the folder is removed
// last.
struct Folder {
  Folder() {
    std::string tmpl = (fs::current_path() / "bench-skarnel-dir-XXXXXX").string();
    // mkdtemp replaces the six X in place with a unique ending, so it needs a writable,
    // null-terminated buffer and not a literal.
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() { fs::remove_all(path); }
  std::string path;
};

ManagedDirectory managed(const std::string& path) {
  // Each call opens the path anew, so a second ManagedDirectory over the same folder is a separate
  // object built from what is on disk.
  return *ManagedDirectory::wrap(MmapDirectory::open(path)->box_clone());
}

// Pads the number to 32 hex digits: 255 becomes thirty zeros, then ff, then .idx. Different
// numbers give different names.
std::string file_name(int i) { return fmt::format("{:032x}.idx", i); }

void BM_OpenFolderOf1000Segments(benchmark::State& state) {
  Folder folder;
  {
    auto dir = managed(folder.path);
    // Each file gets 4096 body bytes, so the whole folder holds about 4 MB of content.
    std::vector<uint8_t> body(4096, 7);
    for (int i = 0; i < 1000; ++i) {
      auto sink = *dir.open_write(file_name(i));
      (void)sink->write_all(body);
      (void)sink->terminate();
    }
  }
  for (auto _ : state) {
    // The directory that wrote the files was closed with the block above, so each pass starts with
    // a new one and pays for its opening.
    auto dir = managed(folder.path);
    std::vector<FileSlice> open;
    // The slices stay alive until the end of the pass, so all 1,000 files are open at once.
    // Reserving keeps vector growth out of the time.
    open.reserve(1000);
    for (int i = 0; i < 1000; ++i) open.push_back(*dir.open_read(file_name(i)));
    benchmark::DoNotOptimize(open.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

const std::string& meta_text() {
  static const std::string text = [] {
    std::string t =
        "{\n  \"index_settings\": {\n    \"docstore_compression\": \"lz4\",\n    \"docstore_blocksize\": "
        "16384\n  },\n  \"segments\": [\n";
    // Twenty segment entries, with ids that differ in their last three digits, 000 to 019. Doubled
    // braces are fmt's escape for a literal brace, and the last entry gets no comma, as JSON
    // demands.
    for (int i = 0; i < 20; ++i) {
      t += fmt::format(
          "    {{\n      \"segment_id\": \"c4a7e0b2-9f3d-4e1a-b6c8-d5f2a9e7b{:03d}\",\n      \"max_doc\": "
          "1500,\n      \"deletes\": null\n    }}{}\n",
          i, i < 19 ? "," : "");
    }
    t += "  ],\n  \"schema\": [],\n  \"opstamp\": 5044\n}\n";
    return t;
  }();
  return text;
}

void BM_AtomicWriteMetaJson(benchmark::State& state) {
  Folder folder;
  auto dir = managed(folder.path);
  const std::string& text = meta_text();
  for (auto _ : state) {
    // The name is the same on every pass, so from the second pass on the write replaces an
    // existing file.
    auto r = dir.atomic_write("meta.json", {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// 104,857,600 bytes, exactly 1,600 chunks of 65,536. The loops step by whole chunks, so a total
// that is no multiple of kChunk would process more bytes than are reported.
constexpr size_t kTotal = 100u << 20;
constexpr size_t kChunk = 64u << 10;

const std::vector<uint8_t>& chunk() {
  static const std::vector<uint8_t> c = [] {
    std::vector<uint8_t> v(kChunk);
    // Byte i is (i * 31 + 7) mod 256: 7, 38, 69 and so on. As 31 is odd, every run of 256 bytes
    // holds each byte value once.
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 31 + 7);
    return v;
  }();
  return c;
}

void BM_ManagedWrite100MB(benchmark::State& state) {
  Folder folder;
  auto dir = managed(folder.path);
  int n = 0;
  for (auto _ : state) {
    // A new name per pass, so each one creates a file and does not overwrite an old one.
    const std::string name = file_name(n++);
    auto sink = *dir.open_write(name);
    for (size_t done = 0; done < kTotal; done += kChunk) (void)sink->write_all(chunk());
    if (auto r = sink->terminate(); !r) state.SkipWithError(r.error().message.c_str());
    // Destroys the sink while the clock still runs, so that its cost is counted, and before the
    // file is deleted.
    sink.reset();
    // Deleting is left out of the time, yet done on every pass so that the 100 MB files don't pile
    // up on the disk.
    state.PauseTiming();
    (void)dir.delete_file(name);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTotal));
}

void BM_PlainWriteFsync100MB(benchmark::State& state) {
  Folder folder;
  int n = 0;
  for (auto _ : state) {
    const std::string path = folder.path + "/" + file_name(n++);
    // O_EXCL makes the open fail if the file exists, so a pass can't silently reuse one. The
    // counter in the name keeps that from happening.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    for (size_t done = 0; done < kTotal; done += kChunk) {
      if (::write(fd, chunk().data(), kChunk) != static_cast<ssize_t>(kChunk)) state.SkipWithError("write");
    }
    ::fsync(fd);
    ::close(fd);
    // fsync and close come before the pause, to match terminate and reset in the managed case.
    // Only the unlink is left out.
    state.PauseTiming();
    ::unlink(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTotal));
}

void BM_FooterCrc100MB(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t crc = 0;
    // Each chunk continues from the previous result, so the final value covers the 100 MB as one
    // stream and not the last chunk alone.
    for (size_t done = 0; done < kTotal; done += kChunk) crc = crc32_update(crc, chunk());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTotal));
}

void BM_ZlibCrc100MB(benchmark::State& state) {
  for (auto _ : state) {
    // With a null buffer zlib returns its initial CRC value, the documented way to start a running
    // checksum.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (size_t done = 0; done < kTotal; done += kChunk) crc = crc32(crc, chunk().data(), kChunk);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTotal));
}

BENCHMARK(BM_OpenFolderOf1000Segments)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_AtomicWriteMetaJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
// Three passes in three repetitions write nine files of 100 MB. Wall-clock time is used because
// waiting for the disk takes no CPU time. The plain write below has the same settings, so the two
// compare like for like.
BENCHMARK(BM_ManagedWrite100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_PlainWriteFsync100MB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(BM_FooterCrc100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_ZlibCrc100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_ManagedWrite100MB", "BM_PlainWriteFsync100MB");
  reporter.print_ratio("BM_FooterCrc100MB", "BM_ZlibCrc100MB");
  benchmark::Shutdown();
  return 0;
}
