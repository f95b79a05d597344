#include "image_page.h"

#include <poppler/GfxState.h>
#include <poppler/OutputDev.h>
#include <poppler/PDFDoc.h>
#include <poppler/Stream.h>
#include <poppler/goo/GooString.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace tolvenar::pdf::engine {

namespace {

// Beyond these the rasteriser draws the picture; beyond the second it is decoded row by row.
constexpr int kMaxSide = 1 << 20;
constexpr int64_t kMaxSamples = int64_t{1} << 28;
constexpr int64_t kMaxInflated = int64_t{1} << 27;

// A device rectangle in whole pixels and the image's orientation on it.
struct Placement {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool flip_x = false;  // image column 0 on the right
  bool flip_y = false;  // image row 0 at the bottom
};

// The image's unit square on the device (y downwards); none when it is turned or skewed.
bool place(const GfxState* state, Placement* p) {
  const double* m = state->getCTM();
  double size = std::max(std::abs(m[0]), std::abs(m[3]));
  if (!(size > 0) || std::abs(m[1]) > size * 1e-6 || std::abs(m[2]) > size * 1e-6) return false;
  double xa = m[4], xb = m[0] + m[4], ya = m[5], yb = m[3] + m[5];
  p->x0 = static_cast<int>(std::lround(std::min(xa, xb)));
  p->x1 = std::max(static_cast<int>(std::lround(std::max(xa, xb))), p->x0 + 1);
  p->y0 = static_cast<int>(std::lround(std::min(ya, yb)));
  p->y1 = std::max(static_cast<int>(std::lround(std::max(ya, yb))), p->y0 + 1);
  p->flip_x = m[0] < 0;
  p->flip_y = m[3] > 0;  // image row 0 lies at unit y = 1
  // A clip narrower than the image would cut it: only the page's own clip is drawn here.
  double cx0, cy0, cx1, cy1;
  state->getClipBBox(&cx0, &cy0, &cx1, &cy1);
  return p->x0 >= cx0 - 1 && p->y0 >= cy0 - 1 && p->x1 <= cx1 + 1 && p->y1 <= cy1 + 1;
}

// Source index range [first, last) of each of `out` cells spread over `in` samples: boxes when
// shrinking, the nearest sample when growing.
std::vector<std::pair<int, int>> boxes(int in, int out) {
  std::vector<std::pair<int, int>> b(static_cast<size_t>(out));
  for (int i = 0; i < out; ++i) {
    int first = static_cast<int>(int64_t{i} * in / out);
    int last = static_cast<int>(int64_t{i + 1} * in / out);
    b[static_cast<size_t>(i)] = {first, std::max(last, first + 1)};
  }
  return b;
}

bool is_rectangle(const GfxState* state) {
  const GfxPath* path = state->getPath();
  if (!path || path->getNumSubpaths() != 1) return false;
  const GfxSubpath* s = path->getSubpath(0);
  int n = s->getNumPoints();
  if (n < 4 || n > 5) return false;
  double dx[5], dy[5];
  for (int i = 0; i < n; ++i) state->transform(s->getX(i), s->getY(i), &dx[i], &dy[i]);
  for (int i = 0; i < 4; ++i) {
    int j = (i + 1) % 4;
    if (std::abs(dx[i] - dx[j]) > 1e-3 && std::abs(dy[i] - dy[j]) > 1e-3) return false;
  }
  return true;
}

int dict_int(Dict* dict, const char* key, int fallback) {
  Object v = dict->lookup(key);
  return v.isInt() ? v.getInt() : fallback;
}

int paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes one PNG row filter of `kind` from `src` into `out` (which may lie up to `src`, reading
// ahead of writing); `up` is the row above, already undone, or null for the first row. One loop
// per kind: the choice per byte cost as much as the inflating.
bool unfilter_row(unsigned char kind, const unsigned char* src, const unsigned char* up, unsigned char* out,
                  size_t row, size_t bpp) {
  const size_t lead = std::min(bpp, row);
  switch (kind) {
    case 0:
      std::memmove(out, src, row);
      return true;
    case 1:
      for (size_t i = 0; i < lead; ++i) out[i] = src[i];
      for (size_t i = lead; i < row; ++i) out[i] = static_cast<unsigned char>(src[i] + out[i - bpp]);
      return true;
    case 2:
      if (!up) return std::memmove(out, src, row), true;
      for (size_t i = 0; i < row; ++i) out[i] = static_cast<unsigned char>(src[i] + up[i]);
      return true;
    case 3:
      for (size_t i = 0; i < lead; ++i) out[i] = static_cast<unsigned char>(src[i] + (up ? up[i] / 2 : 0));
      for (size_t i = lead; i < row; ++i)
        out[i] = static_cast<unsigned char>(src[i] + (out[i - bpp] + (up ? up[i] : 0)) / 2);
      return true;
    case 4:
      if (!up) {  // no row above: the predictor is the left neighbour
        for (size_t i = 0; i < lead; ++i) out[i] = src[i];
        for (size_t i = lead; i < row; ++i) out[i] = static_cast<unsigned char>(src[i] + out[i - bpp]);
        return true;
      }
      for (size_t i = 0; i < lead; ++i) out[i] = static_cast<unsigned char>(src[i] + up[i]);
      for (size_t i = lead; i < row; ++i)
        out[i] = static_cast<unsigned char>(src[i] + paeth(out[i - bpp], up[i], up[i - bpp]));
      return true;
    default:
      return false;
  }
}

// The rows of an 8-bit image under one FlateDecode filter, inflated with zlib and its PNG row
// filters undone: the engine's own inflater takes several times as long for a page scan. False
// for anything else (other filters, chains, TIFF prediction, damaged data).
bool inflate_rows(Stream* str, int w, int h, int comps, std::vector<unsigned char>* rows) {
  if (str->getKind() != strFlate || !str->getNextStream() || !str->getDict()) return false;
  Dict* dict = str->getDict();
  Object filter = dict->lookup("Filter");
  if (filter.isArray() && filter.arrayGetLength() == 1) filter = filter.arrayGet(0);
  if (!filter.isName("FlateDecode") && !filter.isName("Fl")) return false;
  Object parms = dict->lookup("DecodeParms");
  if (parms.isNull()) parms = dict->lookup("DP");
  if (parms.isArray() && parms.arrayGetLength() == 1) parms = parms.arrayGet(0);
  int predictor = 1;
  if (parms.isDict()) {
    predictor = dict_int(parms.getDict(), "Predictor", 1);
    if (predictor >= 10 && (dict_int(parms.getDict(), "Colors", 1) != comps ||
                            dict_int(parms.getDict(), "BitsPerComponent", 8) != 8 ||
                            dict_int(parms.getDict(), "Columns", 1) != w))
      return false;
  } else if (!parms.isNull()) {
    return false;
  }
  if (predictor != 1 && predictor < 10) return false;
  const size_t row = static_cast<size_t>(w) * comps;
  const size_t stored = row + (predictor >= 10 ? 1 : 0);
  std::vector<unsigned char> raw(stored * h);
  Stream* in = str->getNextStream();
  in->reset();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_out = raw.data();
  z.avail_out = static_cast<uInt>(raw.size());
  unsigned char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK && z.avail_out > 0) {
    int n = in->doGetChars(sizeof buf, buf);
    if (n <= 0) break;
    z.next_in = buf;
    z.avail_in = static_cast<uInt>(n);
    while (z.avail_in > 0 && z.avail_out > 0 && rc == Z_OK) rc = inflate(&z, Z_NO_FLUSH);
  }
  inflateEnd(&z);
  in->close();
  if (z.avail_out != 0 || (rc != Z_OK && rc != Z_STREAM_END)) return false;
  // Undone in place: each row moves down by its filter byte, never over bytes still to be read.
  const size_t bpp = static_cast<size_t>(comps);
  for (int y = 0; y < h && predictor >= 10; ++y) {
    unsigned char* out = &raw[row * y];
    if (!unfilter_row(raw[stored * y], out + y + 1, y > 0 ? out - row : nullptr, out, row, bpp)) return false;
  }
  raw.resize(row * h);
  *rows = std::move(raw);
  return true;
}

// Watches a page's drawing operations; with a target it also draws the images.
class ImageOnlyDev final : public OutputDev {
 public:
  explicit ImageOnlyDev(const Target* target) : target_(target) {}

  bool other() const { return other_; }

  bool upsideDown() override { return true; }
  bool useDrawChar() override { return true; }
  bool interpretType3Chars() override { return false; }

  void stroke(GfxState*) override { other_ = true; }
  void fill(GfxState*) override { other_ = true; }
  void eoFill(GfxState*) override { other_ = true; }
  void clip(GfxState* state) override { other_ = other_ || !is_rectangle(state); }
  void eoClip(GfxState* state) override { other_ = other_ || !is_rectangle(state); }
  void clipToStrokePath(GfxState*) override { other_ = true; }
  void drawChar(GfxState* state, double, double, double, double, double, double, CharCode, int,
                const Unicode*, int) override {
    other_ = other_ || state->getRender() != 3;  // invisible text draws nothing
  }
  bool beginType3Char(GfxState*, double, double, double, double, CharCode, const Unicode*, int) override {
    other_ = true;
    return true;
  }
  void beginTransparencyGroup(GfxState*, const double*, GfxColorSpace*, bool, bool, bool) override {
    other_ = true;
  }
  void setSoftMask(GfxState*, const double*, bool, Function*, GfxColor*) override { other_ = true; }
  void drawImageMask(GfxState* state, Object* ref, Stream* str, int w, int h, bool invert, bool interpolate,
                     bool inline_img) override {
    other_ = true;
    OutputDev::drawImageMask(state, ref, str, w, h, invert, interpolate, inline_img);
  }
  void setSoftMaskFromImageMask(GfxState* state, Object* ref, Stream* str, int w, int h, bool invert,
                                bool inline_img, double* base) override {
    other_ = true;
    OutputDev::setSoftMaskFromImageMask(state, ref, str, w, h, invert, inline_img, base);
  }
  void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int w, int h, GfxImageColorMap* map,
                       bool interpolate, Stream* mask, int mw, int mh, bool minvert,
                       bool minterpolate) override {
    other_ = true;
    OutputDev::drawMaskedImage(state, ref, str, w, h, map, interpolate, mask, mw, mh, minvert, minterpolate);
  }
  void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int w, int h, GfxImageColorMap* map,
                           bool interpolate, Stream* mask, int mw, int mh, GfxImageColorMap* mmap,
                           bool minterpolate) override {
    other_ = true;
    OutputDev::drawSoftMaskedImage(state, ref, str, w, h, map, interpolate, mask, mw, mh, mmap, minterpolate);
  }

  void drawImage(GfxState* state, Object* ref, Stream* str, int w, int h, GfxImageColorMap* map,
                 bool interpolate, const int* mask_colors, bool inline_img) override {
    Placement p;
    if (other_ || mask_colors || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide ||
        int64_t{w} * h > kMaxSamples || map->getBits() < 1 || map->getBits() > 8 ||
        state->getFillOpacity() != 1 || state->getBlendMode() != gfxBlendNormal || !place(state, &p))
      other_ = true;
    if (!other_ && target_) {
      other_ = !draw(str, w, h, map, p, inline_img);  // a short image stream: the rasteriser decides
      return;
    }
    OutputDev::drawImage(state, ref, str, w, h, map, interpolate, mask_colors, inline_img);
  }

 private:
  // Decodes the image row by row and writes the average of each box of samples.
  bool draw(Stream* str, int w, int h, GfxImageColorMap* map, const Placement& p, bool inline_img) {
    int dw = p.x1 - p.x0, dh = p.y1 - p.y0;
    // Grey scans are averaged in one channel; the result is the same grey in all three.
    const bool gray = map->getColorSpace()->getMode() == csDeviceGray;
    const size_t ch = gray ? 1 : 3;
    auto cols = boxes(w, dw);
    auto rows = boxes(h, dh);
    // Each sample's cell; a growing image repeats samples, so only shrinking uses this map.
    const bool shrink_x = w >= dw;
    std::vector<uint32_t> cell(static_cast<size_t>(w));
    for (int j = 0; j < dw; ++j)
      for (int c = cols[static_cast<size_t>(j)].first; c < cols[static_cast<size_t>(j)].second; ++c)
        cell[static_cast<size_t>(c)] = static_cast<uint32_t>(j) * ch;
    // Rows from zlib where it can, else from the engine's decoders.
    std::vector<unsigned char> inflated;
    // An inline image's data belongs to the content stream, which the engine goes on reading.
    const bool fast = !inline_img && map->getBits() == 8 &&
                      int64_t{w} * h * map->getNumPixelComps() <= kMaxInflated &&
                      inflate_rows(str, w, h, map->getNumPixelComps(), &inflated);
    const size_t row_bytes = static_cast<size_t>(w) * map->getNumPixelComps();
    ImageStream image(str, w, map->getNumPixelComps(), map->getBits());
    if (!fast) image.reset();
    auto next_line = [&](int r) -> unsigned char* {
      return fast ? &inflated[row_bytes * r] : image.getLine();
    };
    // One reciprocal per column: a division per pixel cost more than the averaging.
    std::vector<float> inv_cols(static_cast<size_t>(dw), 1.0f);
    for (int j = 0; j < dw && shrink_x; ++j) {
      const auto& col = cols[static_cast<size_t>(j)];
      inv_cols[static_cast<size_t>(j)] = 1.0f / static_cast<float>(col.second - col.first);
    }
    std::vector<unsigned char> px(static_cast<size_t>(w) * ch);
    std::vector<uint32_t> sum(static_cast<size_t>(dw) * ch);
    int read = 0;  // rows decoded so far; `px` holds the last of them
    bool ok = true;
    for (int k = 0; k < dh && ok; ++k) {
      std::fill(sum.begin(), sum.end(), 0u);
      auto [first, last] = rows[static_cast<size_t>(k)];
      for (int r = first; r < last && ok; ++r) {
        for (; read <= r; ++read) {
          unsigned char* line = next_line(read);
          if (!line) {
            ok = false;
            break;
          }
          if (read == r) convert(map, gray, line, w, px.data());
        }
        if (!ok) break;
        if (shrink_x && gray) {
          for (size_t c = 0; c < static_cast<size_t>(w); ++c) sum[cell[c]] += px[c];
        } else if (shrink_x) {
          for (size_t c = 0; c < static_cast<size_t>(w); ++c)
            for (size_t i = 0; i < 3; ++i) sum[cell[c] + i] += px[c * 3 + i];
        } else {
          for (size_t j = 0; j < static_cast<size_t>(dw); ++j)
            for (size_t i = 0; i < ch; ++i)
              sum[j * ch + i] += px[static_cast<size_t>(cols[j].first) * ch + i];
        }
      }
      if (!ok) break;
      int y = p.flip_y ? p.y1 - 1 - k : p.y0 + k;
      if (y < 0 || y >= target_->height) continue;
      unsigned char* out = target_->bgra + static_cast<size_t>(y) * target_->stride;
      const float inv_rows = 1.0f / static_cast<float>(last - first);
      for (int j = 0; j < dw; ++j) {
        int x = p.flip_x ? p.x1 - 1 - j : p.x0 + j;
        if (x < 0 || x >= target_->width) continue;
        const float inv = inv_rows * inv_cols[static_cast<size_t>(j)];
        const uint32_t* s = &sum[static_cast<size_t>(j) * ch];
        auto avg = [inv](uint32_t v) {
          return std::min(static_cast<uint32_t>(static_cast<float>(v) * inv + 0.5f), 255u);
        };
        // B, G, R, A in memory on this byte order, written as one word.
        uint32_t bgra = gray ? 0xff000000u | avg(s[0]) * 0x010101u
                             : 0xff000000u | avg(s[0]) << 16 | avg(s[1]) << 8 | avg(s[2]);
        std::memcpy(out + static_cast<size_t>(x) * 4, &bgra, 4);
      }
    }
    if (!fast) image.close();
    return ok;
  }

  static void convert(GfxImageColorMap* map, bool gray, unsigned char* line, int w, unsigned char* out) {
    if (gray) return map->getGrayLine(line, out, w);
    if (map->useRGBLine()) return map->getRGBLine(line, out, w);
    int comps = map->getNumPixelComps();
    for (int i = 0; i < w; ++i) {
      GfxRGB c;
      map->getRGB(line + static_cast<size_t>(i) * comps, &c);
      out[i * 3] = colToByte(c.r), out[i * 3 + 1] = colToByte(c.g), out[i * 3 + 2] = colToByte(c.b);
    }
  }

  const Target* target_;
  bool other_ = false;
};

bool stop(void* dev) { return static_cast<ImageOnlyDev*>(dev)->other(); }

}  // namespace

bool draw_image_page(const std::string& path, int index, double xres, double yres, const Target& target) try {
  PDFDoc doc(std::make_unique<GooString>(path));
  if (!doc.isOk() || index < 0 || index >= doc.getNumPages()) return false;
  auto run = [&](ImageOnlyDev& dev) {
    doc.displayPageSlice(&dev, index + 1, xres, yres, 0, false, true, false, 0, 0, target.width,
                         target.height, stop, &dev);
    return !dev.other();
  };
  // A first pass that decodes nothing, so a page with text or drawings costs no image decoding.
  ImageOnlyDev check(nullptr);
  if (!run(check)) return false;
  ImageOnlyDev draw(&target);
  return run(draw);
} catch (const std::bad_alloc&) {
  return false;  // the rasteriser fails the page with its own error
}

}  // namespace tolvenar::pdf::engine
