/*
 * Tests the thumbnail code at three levels: the small functions directly, `shell_thumbnail_png` in
 * this process, and the thumbnail mode in a real child, started either by `preview_shell_image` or
 * by `run_child`. The test pictures and PDFs are generated into a `TempDir` that goes with its
 * test. The child tests are skipped unless TV_THUMBNAIL_CHILD names the program. Memory use is
 * read from the kernel's peak figure and compared with a reading taken beforehand or with the
 * child's run on a tiny picture.
 */
#include "preview/thumbnail.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <png.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "preview/png.h"
#include "preview/preview_testing.h"
#include "preview/shell_image.h"

namespace tolvenar::preview {
namespace {

namespace fs = std::filesystem;

using testing::decode_png;

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "tv-thumb-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs the string's own writable buffer.
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A w x h PNG of one opaque colour.
void write_png(const fs::path& p, uint32_t w, uint32_t h, std::array<uint8_t, 4> px) {
  std::vector<uint8_t> rgba;
  for (uint32_t i = 0; i < w * h; ++i) rgba.insert(rgba.end(), px.begin(), px.end());
  auto png = encode_png_rgba(rgba, w, h);
  // A failed ASSERT leaves just this helper; the test that called it goes on.
  ASSERT_TRUE(png);
  write_file(p, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

// A one-page PDF (200 x 100 points, a filled black rectangle) with a correct cross-reference table.
void write_pdf(const fs::path& p) {
  // Black fill, then a 100 x 100 square from the lower left corner: the left half of the 200 x 100
  // page.
  std::string content = "0 0 0 rg 0 0 100 100 re f";
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    // Taken before the object is appended, since the table must point at the first byte of "1 0
    // obj". The first offset is 9, the length of the header line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  // Entry 0 is the head of the free list and no object, so four objects give a count of 5, here
  // and in the trailer's /Size.
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  // Each entry must be exactly 20 bytes, blank before the line end included: 10 digits, 5 digits,
  // the letter, three blanks and the newline. Readers find an entry by multiplying its number by
  // 20.
  for (size_t o : offsets) pdf += fmt::format("{:010} 00000 n \n", o);
  pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  write_file(p, pdf);
}

// "+" loses its sign and has no digits left. "4294967296" is all digits but one above the 32-bit
// range, which from_chars reports instead of wrapping round.
TEST(ThumbnailSize, ArgumentTable) {
  struct Case {
    const char* text;
    std::optional<uint32_t> want;
  } cases[] = {{"64", 64},
               {"+64", 64},
               {"-5", std::nullopt},
               {"", std::nullopt},
               {"+", std::nullopt},
               {"4294967295", 4294967295u},
               {"4294967296", std::nullopt},
               {"12a", std::nullopt},
               {" 12", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_thumbnail_size(c.text), c.want) << c.text;
}

TEST(ThumbnailMain, BadArgumentsExitTwo) {
  EXPECT_EQ(thumbnail_main({"a.png", "64"}), 2);
  EXPECT_EQ(thumbnail_main({"a.png", "-5", "out.png"}), 2);
  // "+64" passes as a size, so this run gets as far as the missing source and ends with 1. The
  // output is opened after the picture is ready, so no out.png is left behind.
  EXPECT_EQ(thumbnail_main({"/nonexistent/a.png", "+64", "out.png"}), 1);
}

TEST(ThumbnailPixels, AlphaRule) {
  std::vector<uint8_t> none = {1, 2, 3, 0, 4, 5, 6, 0};
  bgra_to_rgba(none);
  EXPECT_EQ(none, (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
  // One non-zero alpha byte, the 7, decides for the whole picture: the first pixel keeps its 0 and
  // stays transparent.
  std::vector<uint8_t> some = {1, 2, 3, 0, 4, 5, 6, 7};
  bgra_to_rgba(some);
  EXPECT_EQ(some, (std::vector<uint8_t>{3, 2, 1, 0, 6, 5, 4, 7}));
}

TEST(Png, RoundTripThroughLibpng) {
  // Six pixels with full, zero and partial alpha. The colours must come back unchanged beside each
  // of them, so the encoder may not multiply alpha into them.
  std::vector<uint8_t> rgba = {44,  123, 182, 255, 0, 0, 0, 0, 1, 2, 3, 4,
                               250, 251, 252, 253, 9, 8, 7, 6, 5, 4, 3, 2};
  auto png = encode_png_rgba(rgba, 3, 2);
  ASSERT_TRUE(png);
  // Offsets in the file: 8 bytes of signature, 4 of length, 4 of chunk type, then width and height
  // with 4 each, which puts the bit depth at 24 and the colour type at 25. Compression and filter
  // method follow, then interlacing at 28.
  EXPECT_EQ((*png)[25], 6);  // IHDR colour type RGBA
  EXPECT_EQ((*png)[24], 8);  // bit depth
  EXPECT_EQ((*png)[28], 0);  // not interlaced
  auto d = decode_png(*png);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 3u);
  EXPECT_EQ(d->height, 2u);
  EXPECT_EQ(d->rgba, rgba);
  // 2 x 2 pixels need 16 bytes and 24 are given: a buffer that does not match the size is refused.
  EXPECT_FALSE(encode_png_rgba(rgba, 2, 2));
  EXPECT_FALSE(encode_png_rgba({}, 0, 0));
}

TEST(ShellThumbnail, ImagePdfAndOther) {
  TempDir dir;
  write_png(dir.path() / "a.png", 100, 50, {10, 20, 30, 255});
  write_pdf(dir.path() / "a.pdf");
  write_file(dir.path() / "a.txt", "just text\n");

  // The picture is fitted into a 64 x 64 square with its proportions kept: 100 x 50 times 0.64
  // gives 64 x 32.
  auto png = shell_thumbnail_png((dir.path() / "a.png").string(), 64);
  ASSERT_TRUE(png);
  auto d = decode_png(*png);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 64u);
  EXPECT_EQ(d->height, 32u);
  EXPECT_EQ(std::vector<uint8_t>(d->rgba.begin(), d->rgba.begin() + 4),
            (std::vector<uint8_t>{10, 20, 30, 255}));

  // The page's longer side sets the resolution: 72 * 100 / 200 = 36 dpi, so 200 x 100 points
  // become 100 x 50 pixels.
  auto pdf = shell_thumbnail_png((dir.path() / "a.pdf").string(), 100);
  ASSERT_TRUE(pdf);
  auto p = decode_png(*pdf);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 100u);
  EXPECT_EQ(p->height, 50u);
  // Left half is the black rectangle, right half white paper; rows top to bottom.
  EXPECT_EQ(p->rgba[(25 * 100 + 10) * 4], 0);
  // Row 25, column 90: pixel 25 * 100 + 90 = 2,590, at 4 bytes each. The next line's + 3 picks its
  // alpha, so the paper has to be opaque and not merely empty.
  EXPECT_EQ(p->rgba[(25 * 100 + 90) * 4], 255);
  EXPECT_EQ(p->rgba[(25 * 100 + 90) * 4 + 3], 255);

  // Text has no PDF signature and no image loader takes it. Size 0 is refused before the file is
  // looked at.
  EXPECT_FALSE(shell_thumbnail_png((dir.path() / "a.txt").string(), 64));
  EXPECT_FALSE(shell_thumbnail_png((dir.path() / "a.png").string(), 0));
}

// About 5,000 bytes of PNG whose header claims `claimed` x `claimed` RGB pixels: a few rows of
// zeros follow, the rest of the picture is missing.
void write_lying_png(const fs::path& p, uint32_t claimed) {
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Output goes into `bytes` through the pointer handed over here. The empty flush function is
  // needed as well: without one libpng falls back to its own, which treats that pointer as a FILE.
  png_set_write_fn(
      png, &bytes,
      [](png_structp s, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(s))->append(reinterpret_cast<char*>(data), n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, claimed, claimed, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(size_t(claimed) * 3);
  // The flush pushes each row's compressed bytes out, so the loop sees the size grow and stops
  // soon after 5,000. Without it zlib would hold the zeros back for many rows.
  while (bytes.size() < 5000) {
    png_write_row(png, row.data());
    png_write_flush(png);
  }
  // Destroyed without png_write_end, so the file has no end chunk and its pixel data breaks off.
  png_destroy_write_struct(&png, &info);
  write_file(p, bytes);
}

// The peak resident size since the last reset, in bytes.
uint64_t peak_since_reset(bool reset) {
  // Writing "5" resets the kernel's peak to the current resident size. The temporary stream closes
  // at the end of this statement, so the reset has happened before the status is read.
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  // Reached when the status has no VmHWM line. The figure there is in kB, hence the factor 1024
  // above.
  return 0;
}

TEST(ShellThumbnail, AHeaderClaimingTooManyPixelsIsNotDecoded) {
  TempDir dir;
  // 30,000 x 30,000 is 900 million pixels, well over the limit of 250 million.
  write_lying_png(dir.path() / "lying.png", 30000);
  int w = 0, h = 0;
  // The header itself must be readable; otherwise the refusal below would say nothing about the
  // pixel limit.
  ASSERT_TRUE(gdk_pixbuf_get_file_info((dir.path() / "lying.png").c_str(), &w, &h));
  ASSERT_EQ(w, 30000);
  uint64_t before = peak_since_reset(true);
  EXPECT_FALSE(shell_thumbnail_png((dir.path() / "lying.png").string(), 256));
  // Decoded whole, the claimed picture would take 2.7 billion bytes, far beyond the 100 MiB
  // allowed here.
  EXPECT_LT(peak_since_reset(false) - before, 100u << 20);
}

// Worked out anew here, because the thumbnail code's own function sits in an unnamed namespace and
// cannot be called.
std::string md5_hex(const std::string& s) {
  unsigned char dg[16];
  unsigned n = 0;
  EVP_Digest(s.data(), s.size(), dg, &n, EVP_md5(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", dg[i]);
  return out;
}

TEST(ShellThumbnail, CacheOnlyWhenModificationTimeMatches) {
  TempDir dir;
  fs::path file = dir.path() / "Bild eins.png";
  write_png(file, 40, 40, {200, 0, 0, 255});
  // A request for 100 pixels starts at "normal" (128), the smallest cache size that covers it.
  fs::create_directories(dir.path() / "cache/thumbnails/normal");
  // The cache file is named after the hash of the URI, so the blank in the name must be hashed as
  // %20. The folder part goes in unencoded, which holds as long as the temporary path needs no
  // encoding.
  fs::path thumb = dir.path() / "cache/thumbnails/normal" /
                   (md5_hex("file://" + dir.path().string() + "/Bild%20eins.png") + ".png");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  auto save = [&](long mtime) {
    // 7 x 5 and green, while the file is square and red: size and colour both tell which of the
    // two was answered.
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 7, 5);
    gdk_pixbuf_fill(pb, 0x00ff00ff);
    std::string m = std::to_string(mtime);
    ASSERT_TRUE(gdk_pixbuf_save(pb, thumb.c_str(), "png", nullptr, "tEXt::Thumb::MTime", m.c_str(), nullptr));
    g_object_unref(pb);
  };
  const char* old = std::getenv("XDG_CACHE_HOME");
  std::string saved = old ? old : "";
  ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);

  save(st.st_mtime);
  auto hit = decode_png(*shell_thumbnail_png(file.string(), 100));
  // A cached picture is returned at its own size and is not scaled to the 100 asked for.
  EXPECT_EQ(hit->width, 7u);
  EXPECT_EQ(hit->rgba[1], 255);

  save(st.st_mtime - 1);  // stale: drawn from the file instead
  auto miss = decode_png(*shell_thumbnail_png(file.string(), 100));
  // Drawn from the file, the 40 x 40 picture is enlarged to the requested edge.
  EXPECT_EQ(miss->width, 100u);
  EXPECT_EQ(miss->rgba[0], 200);

  if (old)
    ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CACHE_HOME");
}

TEST(ShellImage, EdgeLength) {
  // Edges are held between 32 and 2560, and no request at all means 1024.
  EXPECT_EQ(shell_image_edge(10), 32u);
  EXPECT_EQ(shell_image_edge(5000), 2560u);
  EXPECT_EQ(shell_image_edge(std::nullopt), 1024u);
  EXPECT_EQ(shell_image_edge(200), 200u);
}

class ShellImageChild : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* child = std::getenv("TV_THUMBNAIL_CHILD");
    // Skipping in SetUp also keeps the test body from running, so no test sees an empty
    // `executable`.
    if (!child) GTEST_SKIP() << "TV_THUMBNAIL_CHILD not set";
    setup_.executable = child;
    // Not created here: `preview_shell_image` makes it, and the refusal test relies on its
    // absence.
    setup_.temp_folder = dir_.path() / "vorschau";
    setup_.local_source = [this](const std::string& p) -> Res<Source> {
      // The added slash keeps out a neighbouring folder whose name merely begins with this one's.
      if (p.starts_with(dir_.path().string() + "/")) return testing::open_source(p);
      return fail(p + " is outside the storage location.");
    };
  }
  // ECHILD means that this process has no child whatever. A running child would give 0 and an
  // ended one not yet waited for its pid, so both count as left over.
  bool no_child_left() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }
  bool folder_empty() { return fs::is_empty(setup_.temp_folder); }

  // One run of the child itself: its exit code, peak resident size (VmHWM when it ends, its own
  // memory alone), time and picture.
  struct Run {
    int code = -1;
    uint64_t peak = 0;
    std::chrono::duration<double> took{};
    std::optional<testing::Decoded> picture;
  };
  Run run_child(const fs::path& file, uint32_t size) {
    std::string exe = setup_.executable.string(), mode = "--vorschaubild", src = file.string(),
                edge = std::to_string(size),
                out = (dir_.path() / ("out-" + std::to_string(runs_++))).string();
    char* argv[] = {exe.data(), mode.data(), src.data(), edge.data(), out.data(), nullptr};
    auto start = std::chrono::steady_clock::now();
    // The argument strings are complete before the fork, so the new process makes nothing but
    // system calls until the exec. Being traced, it stops at the exec and waits for the parent.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      ::execv(exe.c_str(), argv);
      ::_exit(127);
    }
    // Its code stays -1 when the child cannot be started: a failed exec ends with 127 instead of
    // the expected stop.
    Run r;
    int status = 0;
    // Stopped at the exec; then stopped once more just before it ends, its memory still there.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return r;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC);
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    // Each pass handles one stop and lets the child go on; the loop ends when waitpid reports its
    // end.
    while (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
      int signal = WSTOPSIG(status);
      if (status >> 16 != 0) {  // an event, not a signal to pass on
        // The last moment to read the peak: once the child has ended, its status no longer lists
        // any memory.
        if (status >> 16 == PTRACE_EVENT_EXIT) {
          std::ifstream in("/proc/" + std::to_string(pid) + "/status");
          for (std::string line; std::getline(in, line);)
            if (line.starts_with("VmHWM:")) r.peak = std::stoull(line.substr(6)) * 1024;
        }
        // An event stop shows up as SIGTRAP; handed on to the child, that signal would kill it.
        // Real signals are delivered as they came.
        signal = 0;
      }
      ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(intptr_t(signal)));
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.took = std::chrono::steady_clock::now() - start;
    std::string bytes = testing::slurp(out);
    if (!bytes.empty()) r.picture = decode_png(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return r;
  }
  // The child's run for a small picture: its peak, and its time on this machine at this load.
  Run baseline() {
    write_png(dir_.path() / "small.png", 4, 4, {1, 2, 3, 255});
    Run small = run_child(dir_.path() / "small.png", 64);
    // EXPECT, because a function that returns a value cannot use ASSERT.
    EXPECT_EQ(small.code, 0);
    return small;
  }
  // Numbers the output files, since the child refuses to write to a name that already exists.
  int runs_ = 0;

  TempDir dir_;
  ShellImageSetup setup_;
};

TEST_F(ShellImageChild, PngPdfAndTextThroughTheChild) {
  write_png(dir_.path() / "a.png", 100, 50, {1, 2, 3, 255});
  write_pdf(dir_.path() / "a.pdf");
  write_file(dir_.path() / "a.txt", "text");

  auto png = preview_shell_image((dir_.path() / "a.png").string(), 10, setup_);
  ASSERT_TRUE(png) << png.error();
  auto d = decode_png(*png);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 32u);  // 10 raised to 32
  EXPECT_EQ((fs::status(setup_.temp_folder).permissions() & fs::perms::all), fs::perms::owner_all);

  auto pdf = preview_shell_image((dir_.path() / "a.pdf").string(), 64, setup_);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(decode_png(*pdf)->width, 64u);

  auto txt = preview_shell_image((dir_.path() / "a.txt").string(), std::nullopt, setup_);
  ASSERT_TRUE(txt);
  // The child ends with 1 for a text file, and the caller gets an empty answer, not an error.
  EXPECT_TRUE(txt->empty());
  EXPECT_TRUE(folder_empty());
  EXPECT_TRUE(no_child_left());
}

// The child reads the file the check opened, whatever its name leads to by the time it starts.
TEST_F(ShellImageChild, TheChildReadsTheCheckedFileNotWhatItsNameIsNow) {
  // The shapes tell the files apart: this one gives 64 x 32, the upright one would give 32 x 64.
  write_png(dir_.path() / "checked.png", 100, 50, {1, 2, 3, 255});
  write_png(dir_.path() / "now.png", 50, 100, {1, 2, 3, 255});
  const std::string checked = (dir_.path() / "checked.png").string(),
                    now = (dir_.path() / "now.png").string();
  setup_.local_source = [&](const std::string&) -> Res<Source> {
    // The descriptor is that of the checked file, while the name already leads to the other one,
    // as after a swap.
    auto source = testing::open_source(checked);
    source->path = now;
    return source;
  };
  auto png = preview_shell_image(now, 64, setup_);
  ASSERT_TRUE(png) << png.error();
  auto d = decode_png(*png);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 64u);
  EXPECT_EQ(d->height, 32u);
}

TEST_F(ShellImageChild, AHeaderClaimingTooManyPixelsEndsTheChildAtOnceAndSmall) {
  Run small = baseline();
  uint64_t base = small.peak;
  write_lying_png(dir_.path() / "lying.png", 30000);
  Run lying = run_child(dir_.path() / "lying.png", 256);
  EXPECT_EQ(lying.code, 1);
  // At once: within 2 s of what a small picture takes here (twice that, for a busy machine's
  // ups and downs), not after reading the claimed rows.
  EXPECT_LT(lying.took, 2 * small.took + std::chrono::seconds(2)) << small.took.count();
  // Measured against the small run, since the program and its libraries take memory of their own.
  EXPECT_LT(lying.peak, base + (32u << 20)) << base;
  auto answer = preview_shell_image((dir_.path() / "lying.png").string(), 256, setup_);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->empty());
}

// 6,000 x 4,000 pixels: 72 MB decoded whole. A JPEG is decoded at scale; a PNG cannot be, but
// both keep the thumbnail size.
TEST_F(ShellImageChild, LargeImagesKeepTheirThumbnailSizeAndJpegDecodesAtScale) {
  uint64_t base = baseline().peak;
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 6000, 4000);
  gdk_pixbuf_fill(pb, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(pb, (dir_.path() / "big.jpg").c_str(), "jpeg", nullptr, nullptr));
  ASSERT_TRUE(gdk_pixbuf_save(pb, (dir_.path() / "big.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(pb);
  for (const char* name : {"big.jpg", "big.png"}) {
    Run r = run_child(dir_.path() / name, 1024);
    EXPECT_EQ(r.code, 0) << name;
    ASSERT_TRUE(r.picture) << name;
    EXPECT_EQ(r.picture->width, 1024u) << name;
    // 4,000 * 1,024 / 6,000 = 682.67, rounded to 683.
    EXPECT_EQ(r.picture->height, 683u) << name;
    if (std::string_view(name) == "big.jpg") {
      // 36 MiB is about half of the 72 MB, so a JPEG decoded whole would go over it. The PNG has
      // no limit here because it is decoded whole.
      EXPECT_LT(r.peak, base + (36u << 20)) << base;
    }
  }
}

TEST_F(ShellImageChild, HangingChildIsKilledAfterFiveSeconds) {
  fs::path fifo = dir_.path() / "x.png";
  // No process writes to the pipe, so the child blocks on opening it and does not end by itself.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  auto r = preview_shell_image(fifo.string(), 64, setup_);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_GE(took, std::chrono::seconds(5));
  // The killed child must have been waited for as well; one left as a zombie would fail here.
  EXPECT_TRUE(no_child_left());
  EXPECT_TRUE(folder_empty());
}

TEST_F(ShellImageChild, RefusedSourceStartsNoChild) {
  setup_.executable = "/nonexistent/program";  // a start would fail with a different text
  auto r = preview_shell_image("/etc/passwd", 64, setup_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "/etc/passwd is outside the storage location.");
  // The check comes before everything else, so a refusal does not even create the folder.
  EXPECT_FALSE(fs::exists(setup_.temp_folder));
}

TEST(PrivateFolder, RefusesAFolderOthersCanReach) {
  TempDir dir;
  fs::path open = dir.path() / "open";
  fs::create_directory(open);
  // Set afterwards, because the umask would have taken bits away at creation.
  fs::permissions(open, fs::perms::all);
  EXPECT_FALSE(ensure_private_folder(open));
  EXPECT_TRUE(ensure_private_folder(dir.path() / "fresh"));
  // The second call meets the folder made by the first and has to accept it.
  EXPECT_TRUE(ensure_private_folder(dir.path() / "fresh"));
}

}  // namespace
}  // namespace tolvenar::preview
