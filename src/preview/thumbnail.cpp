#include "preview/thumbnail.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "preview/png.h"

namespace tolvenar::preview {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMaxSide = 4096;
// As in text recognition: a header claiming more is not decoded at all, since a PNG is decoded
// whole before it is scaled (a few kilobytes can claim gigabytes of pixels).
constexpr uint64_t kMaxImagePixels = 250'000'000;

// A decoded picture as BGRA rows, top to bottom.
struct Bitmap {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;
};

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

std::optional<Bitmap> from_pixbuf(GdkPixbuf* pb) {
  if (gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pb) != 8)
    return std::nullopt;
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  bool alpha = gdk_pixbuf_get_has_alpha(pb);
  if (w < 1 || h < 1 || (channels != 3 && channels != 4)) return std::nullopt;
  Bitmap b{uint32_t(w), uint32_t(h), std::vector<uint8_t>(size_t(w) * h * 4)};
  const guchar* src = gdk_pixbuf_read_pixels(pb);
  for (int y = 0; y < h; ++y) {
    const guchar* row = src + size_t(y) * stride;
    uint8_t* out = b.bgra.data() + size_t(y) * w * 4;
    for (int x = 0; x < w; ++x, row += channels, out += 4) {
      out[0] = row[2], out[1] = row[1], out[2] = row[0];
      out[3] = alpha ? row[3] : 0;  // no alpha channel: the alpha rule makes it opaque
    }
  }
  return b;
}

// "file://" and the absolute path with every byte outside the unreserved set percent-encoded.
std::string file_uri(const fs::path& p) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string md5_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return out;
}

// A thumbnail the desktop already made: the smallest cache size that covers the request, then the
// larger ones; used only when it was made from the file as it is now (its Thumb::MTime).
// `known_as`: the path the desktop knows the file by.
std::optional<Bitmap> from_cache(const fs::path& file, const fs::path& known_as, uint32_t size) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  fs::path cache = xdg && *xdg ? fs::path(xdg) : home && *home ? fs::path(home) / ".cache" : fs::path();
  if (cache.empty()) return std::nullopt;
  static constexpr std::pair<const char*, uint32_t> kSizes[] = {
      {"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};
  std::string name = md5_hex(file_uri(known_as)) + ".png";
  std::string mtime = std::to_string(st.st_mtime);
  for (auto [folder, edge] : kSizes) {
    if (edge < size && edge != 1024) continue;
    fs::path thumb = cache / "thumbnails" / folder / name;
    PixbufPtr pb(gdk_pixbuf_new_from_file(thumb.c_str(), nullptr));
    if (!pb) continue;
    const char* made = gdk_pixbuf_get_option(pb.get(), "tEXt::Thumb::MTime");
    if (!made || mtime != made) continue;
    return from_pixbuf(pb.get());
  }
  return std::nullopt;
}

bool looks_like_pdf(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[5] = {};
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return n == 5 && std::string_view(head, 5) == "%PDF-";
}

std::optional<Bitmap> from_pdf(const fs::path& file, uint32_t size) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(file.string()));
  if (!doc || doc->is_locked() || doc->pages() < 1) return std::nullopt;
  std::unique_ptr<poppler::page> page(doc->create_page(0));
  if (!page) return std::nullopt;
  poppler::rectf box = page->page_rect();
  double longer = std::max(box.width(), box.height());
  if (!(longer > 0)) return std::nullopt;
  double dpi = 72.0 * size / longer;
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_argb32);
  poppler::image img = renderer.render_page(page.get(), dpi, dpi);
  if (!img.is_valid() || img.width() < 1 || img.height() < 1) return std::nullopt;
  if (uint32_t(img.width()) > kMaxSide || uint32_t(img.height()) > kMaxSide) return std::nullopt;
  Bitmap b{uint32_t(img.width()), uint32_t(img.height()), {}};
  b.bgra.resize(size_t(b.width) * b.height * 4);
  // ARGB32 in native byte order is B, G, R, A in memory on this little-endian platform.
  for (uint32_t y = 0; y < b.height; ++y)
    std::copy_n(img.const_data() + size_t(y) * img.bytes_per_row(), size_t(b.width) * 4,
                b.bgra.data() + size_t(y) * b.width * 4);
  return b;
}

std::optional<Bitmap> from_image(const fs::path& file, uint32_t size) {
  int w = 0, h = 0;
  if (!gdk_pixbuf_get_file_info(file.c_str(), &w, &h)) return std::nullopt;
  if (w < 1 || h < 1 || uint64_t(w) * uint64_t(h) > kMaxImagePixels) return std::nullopt;
  // At scale: the loader learns the target size from the header, and formats that can decode
  // smaller (JPEG) never hold the whole picture.
  int edge = int(size);
  PixbufPtr pb(gdk_pixbuf_new_from_file_at_scale(file.c_str(), edge, edge, TRUE, nullptr));
  if (!pb) return std::nullopt;
  return from_pixbuf(pb.get());
}

}  // namespace

std::optional<uint32_t> parse_thumbnail_size(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

void bgra_to_rgba(std::span<uint8_t> pixels) {
  bool any_alpha = false;
  for (size_t i = 3; i < pixels.size(); i += 4) any_alpha |= pixels[i] != 0;
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    std::swap(pixels[i], pixels[i + 2]);
    if (!any_alpha) pixels[i + 3] = 255;
  }
}

std::optional<std::vector<uint8_t>> shell_thumbnail_png(const std::string& path, uint32_t size,
                                                        const std::string& cache_name) {
  if (size == 0 || size > uint32_t(INT32_MAX)) return std::nullopt;
  std::error_code ec;
  fs::path file = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  std::optional<Bitmap> b = from_cache(file, cache_name.empty() ? file : fs::path(cache_name), size);
  if (!b) b = looks_like_pdf(file) ? from_pdf(file, size) : from_image(file, size);
  if (!b || b->width < 1 || b->height < 1 || b->width > kMaxSide || b->height > kMaxSide) return std::nullopt;
  bgra_to_rgba(b->bgra);
  return encode_png_rgba(b->bgra, b->width, b->height);
}

int thumbnail_main(const std::vector<std::string>& args) {
  if (args.size() < 3) return 2;
  auto size = parse_thumbnail_size(args[1]);
  if (!size) return 2;
  auto png = shell_thumbnail_png(args[0], *size, args.size() > 3 ? args[3] : std::string());
  if (!png) return 1;
  // The caller picks a fresh name in its private folder; an existing file or link is refused.
  int fd = ::open(args[2].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  size_t done = 0;
  while (done < png->size()) {
    ssize_t n = ::write(fd, png->data() + done, png->size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(args[2].c_str());
      return 1;
    }
    done += size_t(n);
  }
  return ::close(fd) == 0 ? 0 : 1;
}

}  // namespace tolvenar::preview
