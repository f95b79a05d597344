/*
 * Turns page bitmaps and image files into text with tesseract, using the first of the user's
 * languages whose data is installed. Both entry points reduce their input to grey pixels without
 * row gaps and pass them to one shared routine, which looks up the language, fetches the thread's
 * handle and collects the lines. The environment is read again for each recognition, so a changed
 * language takes effect on the next call. Image files are checked for size before decoding, then
 * turned upright and shrunk. Apart from this, normalize_text repairs split decimal separators and
 * needs no engine.
 */
#include "ocr/ocr.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <vector>

namespace tolvenar::ocr {

namespace fs = std::filesystem;

namespace {

struct Mapping {
  std::string_view tag, data;
};
// Two-letter language (or language-region) → recognition data; the longer entry wins.
constexpr Mapping kLanguages[] = {
    {"de", "deu"},     {"en", "eng"},        {"fr", "fra"},        {"it", "ita"}, {"es", "spa"},
    {"nl", "nld"},     {"pt", "por"},        {"pl", "pol"},        {"cs", "ces"}, {"sk", "slk"},
    {"sl", "slv"},     {"hr", "hrv"},        {"hu", "hun"},        {"ro", "ron"}, {"bg", "bul"},
    {"ru", "rus"},     {"uk", "ukr"},        {"el", "ell"},        {"tr", "tur"}, {"da", "dan"},
    {"sv", "swe"},     {"nb", "nor"},        {"no", "nor"},        {"nn", "nor"}, {"fi", "fin"},
    {"et", "est"},     {"lv", "lav"},        {"lt", "lit"},        {"ja", "jpn"}, {"ko", "kor"},
    {"zh", "chi_sim"}, {"zh-TW", "chi_tra"}, {"zh-HK", "chi_tra"}, {"ar", "ara"}, {"he", "heb"}};

// ASCII only and independent of the C locale; setting bit 0x20 turns 'D' (0x44) into 'd' (0x64).
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

// The key must end where the tag ends or at a subtag border: "de-AT" and "de_AT" match "de", "dex"
// does not.
bool tag_matches(std::string_view tag, std::string_view key) {
  if (tag.size() < key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (lower(tag[i]) != lower(key[i])) return false;
  return tag.size() == key.size() || tag[key.size()] == '-' || tag[key.size()] == '_';
}

// Every variable that is set adds its names in order of preference, so a later one still serves
// when the data for an earlier one is not installed.
std::vector<std::string> user_tags(const EnvFn& env) {
  std::vector<std::string> names;
  if (auto language = env("LANGUAGE")) {
    size_t start = 0;
    while (start <= language->size()) {
      // Without another colon, find gives npos and min makes it the size, so the next start lies
      // past the end and the loop stops. "fr:de_AT" gives "fr" and "de_AT"; empty entries are
      // skipped.
      size_t end = std::min(language->find(':', start), language->size());
      if (end > start) names.push_back(language->substr(start, end - start));
      start = end + 1;
    }
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (auto v = env(var); v && !v->empty()) names.push_back(*v);
  for (auto& n : names) {
    // Cuts off encoding and modifier for the comparison only, so "C.UTF-8" counts as "C" while
    // other names stay whole.
    std::string base = n.substr(0, n.find_first_of(".@"));
    if (base == "C" || base == "POSIX") n = "en";
  }
  // No language set at all is the C locale.
  if (names.empty()) names.push_back("en");
  return normalize_locale_tags(names);
}

// One recognition handle per thread, made again when the language changes.
struct Handle {
  std::unique_ptr<tesseract::TessBaseAPI> api;
  std::string key;
};
// Thread-local, so recognitions on different threads need no lock; a thread's handle is freed when
// the thread ends.
thread_local Handle t_handle;

Res<tesseract::TessBaseAPI*> handle_for(const Engine& e) {
  std::string key = e.datapath.string() + "\n" + e.language;
  if (!t_handle.api || t_handle.key != key) {
    // The old handle goes first, so two languages are never loaded at once in a thread. If Init
    // fails, the handle stays empty and the next call tries again.
    t_handle.api.reset();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(e.datapath.c_str(), e.language.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
      return fail(std::string(kNoLanguage));
    api->SetVariable("debug_file", "/dev/null");  // no warnings on standard error
    t_handle.api = std::move(api);
    t_handle.key = std::move(key);
  }
  return t_handle.api.get();
}

// Recognises 8-bit grey pixels (rows without gaps).
Res<std::string> recognize_gray(const std::vector<uint8_t>& gray, uint32_t width, uint32_t height) {
  // Tesseract takes int sizes. Dividing instead of multiplying keeps the check itself from
  // overflowing, and max avoids division by zero: at height 32768 the widest image allowed is
  // 65535.
  if (width > INT32_MAX || height > INT32_MAX || width > INT32_MAX / std::max<uint32_t>(height, 1))
    return fail("out of range integral type conversion attempted");
  auto e = engine();
  if (!e) return fail(e.error());
  auto api = handle_for(*e);
  if (!api) return fail(api.error());
  tesseract::TessBaseAPI* t = *api;
  // One byte per pixel, and a row length equal to the width because the rows have no gaps.
  t->SetImage(gray.data(), static_cast<int>(width), static_cast<int>(height), 1, static_cast<int>(width));
  t->SetSourceResolution(300);
  std::string out;
  int rc = t->Recognize(nullptr);
  if (rc == 0) {
    std::unique_ptr<tesseract::ResultIterator> it(t->GetIterator());
    if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
      do {
        std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        // In a do-while, continue goes to the condition, so Next still runs and a line without
        // text cannot repeat for ever.
        if (!line) continue;
        // The recognised line may bring its own line feed; it is trimmed so that exactly one is
        // added below.
        std::string_view text(line.get());
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
        if (text.empty()) continue;
        out.append(text);
        out.push_back('\n');
      } while (it->Next(tesseract::RIL_TEXTLINE));
    }
  }
  // Each call starts as a new engine would.
  t->Clear();
  t->ClearAdaptiveClassifier();
  // Tested only after the clean-up, so a failed recognition leaves no page behind in the handle
  // this thread uses next.
  if (rc != 0) return fail(tr("Texterkennung fehlgeschlagen", "Text recognition failed"));
  return out;
}

// The weights add up to 1000, so the result fits a byte: white gives 255000 / 1000 = 255, pure red
// 76245 / 1000 = 76.
uint8_t luminance(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
}

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, GObjectUnref>;

}  // namespace

// "zh-TW" matches both "zh" and "zh-TW", and the longer key gives "chi_tra"; "zh-CN" matches only
// "zh" and gives "chi_sim".
std::string traineddata_for(std::string_view tag) {
  const Mapping* best = nullptr;
  for (const auto& m : kLanguages)
    if (tag_matches(tag, m.tag) && (!best || m.tag.size() > best->tag.size())) best = &m;
  return best ? std::string(best->data) : std::string();
}

// An empty TESSDATA_PREFIX counts as not set.
fs::path default_datapath(const EnvFn& env) {
  if (auto v = env("TESSDATA_PREFIX"); v && !v->empty()) return *v;
  return "/usr/share/tesseract-ocr/5/tessdata";
}

Res<Engine> engine(const EnvFn& env) { return engine(env, default_datapath(env)); }

Res<Engine> engine(const EnvFn& env, const fs::path& datapath) {
  for (const auto& tag : user_tags(env)) {
    std::string data = traineddata_for(tag);
    std::error_code ec;
    // With the error code, a folder that cannot be read counts as data not installed instead of
    // throwing.
    if (!data.empty() && fs::is_regular_file(datapath / (data + ".traineddata"), ec))
      return Engine{data, datapath};
  }
  return fail(std::string(kNoLanguage));
}

Size decode_size(uint32_t width, uint32_t height, uint32_t max_image_dimension) {
  uint32_t limit = std::min(max_image_dimension, kMaxImageDimension);
  uint32_t larger = std::max(width, height);
  if (larger <= limit) return {width, height};
  // One scale for both sides keeps the proportions: 7000 × 3000 at limit 2600 gives 2600 × 1114,
  // rounded down from 1114.28.
  double scale = static_cast<double>(limit) / larger;
  auto side = [&](uint32_t v) {
    double s = std::floor(v * scale);
    // A very thin image would round to nothing: 10000 × 1 at limit 3500 gives 0.35, floored to 0
    // and raised to 1.
    return static_cast<uint32_t>(std::clamp(s, 1.0, 4294967295.0));
  };
  return {side(width), side(height)};
}

Res<std::string> recognize_page(const pdf::PageBitmap& bitmap) {
  // Widened before multiplying, so the product does not wrap at 32 bits; the check below then
  // guards every read in the loop.
  size_t n = static_cast<size_t>(bitmap.width) * bitmap.height;
  if (bitmap.pixels.size() < n * 4) return fail("bitmap smaller than its size");
  std::vector<uint8_t> gray(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &bitmap.pixels[i * 4];
    // The bitmap has four bytes per pixel in the order blue, green, red; the fourth is not used.
    gray[i] = luminance(p[2], p[1], p[0]);
  }
  return recognize_gray(gray, bitmap.width, bitmap.height);
}

Res<std::string> recognize_file(const std::string& path, uint32_t max_image_dimension) {
  // Opened only to report the system's own reason, such as a missing file. O_NONBLOCK keeps a
  // named pipe without a writer from blocking the call.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(os_error_text(errno));
  ::close(fd);
  // The header first: a small file can claim gigabytes of pixels.
  int w = 0, h = 0;
  if (!gdk_pixbuf_get_file_info(path.c_str(), &w, &h) || w <= 0 || h <= 0)
    return fail(tr("Bildformat nicht erkannt", "Image format not recognised"));
  // Multiplied in 64 bits, because the product of two ints could overflow: 20000 × 20000 is 400
  // million pixels and is refused.
  if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxImagePixels)
    return fail(trf("Bild zu groß: {} × {} Pixel", "Image too large: {} × {} pixels", w, h));
  GError* err = nullptr;
  PixbufPtr raw(gdk_pixbuf_new_from_file(path.c_str(), &err));
  if (!raw) {
    // The message belongs to `err`, so it is copied before the error is freed.
    std::string text = err ? err->message : "decoding failed";
    if (err) g_error_free(err);
    return fail(std::move(text));
  }
  // Done before measuring, since a quarter turn swaps width and height. The result is a reference
  // of its own even when nothing is turned, so `raw` and `img` each release one.
  PixbufPtr img(gdk_pixbuf_apply_embedded_orientation(raw.get()));
  if (!img) return fail("decoding failed");
  Size size = decode_size(static_cast<uint32_t>(gdk_pixbuf_get_width(img.get())),
                          static_cast<uint32_t>(gdk_pixbuf_get_height(img.get())), max_image_dimension);
  if (size.width != static_cast<uint32_t>(gdk_pixbuf_get_width(img.get())) ||
      size.height != static_cast<uint32_t>(gdk_pixbuf_get_height(img.get()))) {
    PixbufPtr scaled(gdk_pixbuf_scale_simple(img.get(), static_cast<int>(size.width),
                                             static_cast<int>(size.height), GDK_INTERP_BILINEAR));
    if (!scaled) return fail("scaling failed");
    img = std::move(scaled);
  }
  int channels = gdk_pixbuf_get_n_channels(img.get());
  // Rows may be padded, so each row start is found with the stride, not with width × channels.
  int stride = gdk_pixbuf_get_rowstride(img.get());
  bool alpha = gdk_pixbuf_get_has_alpha(img.get());
  // Points into `img`, which must stay alive until the loop is done.
  const uint8_t* px = gdk_pixbuf_read_pixels(img.get());
  std::vector<uint8_t> gray(static_cast<size_t>(size.width) * size.height);
  for (uint32_t y = 0; y < size.height; ++y) {
    const uint8_t* row = px + static_cast<size_t>(y) * stride;
    for (uint32_t x = 0; x < size.width; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * channels;
      unsigned l = channels >= 3 ? luminance(p[0], p[1], p[2]) : p[0];
      // Transparent parts count as white paper.
      if (alpha) l = (l * p[channels - 1] + 255 * (255 - p[channels - 1])) / 255;
      gray[static_cast<size_t>(y) * size.width + x] = static_cast<uint8_t>(l);
    }
  }
  return recognize_gray(gray, size.width, size.height);
}

}  // namespace tolvenar::ocr

namespace tolvenar {

std::string normalize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    out.push_back(c);
    ++i;
    if (!digit(c)) continue;
    size_t j = i;
    while (j < text.size() && blank(text[j])) ++j;
    // At least one blank must stand before the separator, so lists such as "1, 2, 3" stay as they
    // are.
    if (j == i || j >= text.size() || (text[j] != ',' && text[j] != '.')) continue;
    size_t k = j + 1;
    while (k < text.size() && blank(text[k])) ++k;
    if (k >= text.size() || !digit(text[k])) continue;
    out.push_back(text[j]);
    // Resuming on that digit lets joins follow each other: "1 . 234 , 56" becomes "1.234,56".
    i = k;  // the digit after the separator is copied next
  }
  return out;
}

}  // namespace tolvenar
