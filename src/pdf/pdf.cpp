/*
 * Loads the PDF engine library at run time and uses its C functions to extract page texts and to
 * render pages as bitmaps. The first call that needs the engine searches a short list of folders
 * and keeps the outcome for the life of the process, so a folder set after that has no effect.
 * page_texts and render_page each hold one process-wide lock from opening the document to closing
 * it. Engine failures come back as failed results carrying the library's own description.
 */
#include "pdf/pdf.h"

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include "pdf/adapter/engine_abi.h"
#include "platform/process/process.h"

namespace tolvenar::pdf {

namespace fs = std::filesystem;

class Engine {
 public:
  void* handle = nullptr;
  fs::path folder;
  decltype(&tvpdf_open) open = nullptr;
  decltype(&tvpdf_page_count) page_count = nullptr;
  decltype(&tvpdf_page_text) page_text = nullptr;
  decltype(&tvpdf_page_size) page_size = nullptr;
  decltype(&tvpdf_render) render = nullptr;
  decltype(&tvpdf_close) close = nullptr;
  decltype(&tvpdf_last_error) last_error = nullptr;
};

void EngineDeleter::operator()(Engine* e) const {
  if (e && e->handle) ::dlclose(e->handle);
  delete e;
}

fs::path engine_folder(const Engine& e) { return e.folder; }

namespace {

std::mutex g_path_mu;
std::optional<fs::path> g_path;
std::once_flag g_load_once;
std::atomic<Engine*> g_engine{nullptr};  // set once, never freed: the library stays loaded
std::mutex g_engine_mu;                  // the engine is not safe for concurrent use

// F is deduced from the member, so the signature comes from the ABI header; dlsym itself checks
// only that the name exists.
template <class F>
bool bind(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  return out != nullptr;
}

EnginePtr load_from(const fs::path& folder) {
  // An empty folder would join to the bare library name, without a slash.
  if (folder.empty()) return nullptr;
  // A joined path always holds "/": the loader never searches the system's library path.
  fs::path file = folder / kLibraryName;
  // RTLD_NOW makes unresolved symbols fail here rather than in a later call; RTLD_LOCAL keeps the
  // library's symbols out of the lookup of others.
  void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return nullptr;
  EnginePtr e(new Engine);
  e->handle = h;
  e->folder = folder;
  bool ok = bind(h, "tvpdf_open", e->open) && bind(h, "tvpdf_page_count", e->page_count) &&
            bind(h, "tvpdf_page_text", e->page_text) && bind(h, "tvpdf_page_size", e->page_size) &&
            bind(h, "tvpdf_render", e->render) && bind(h, "tvpdf_close", e->close) &&
            bind(h, "tvpdf_last_error", e->last_error);
  // Dropping `e` here also closes the library through EngineDeleter, so the next folder can be
  // tried.
  if (!ok) return nullptr;
  return e;
}

// A search that finds nothing is remembered too: later calls return null without looking again.
const Engine* engine() {
  std::call_once(g_load_once, [] {
    std::vector<fs::path> folders;
    // Order is precedence: the folder set by the program, then the environment variable, then the
    // executable's own folder.
    if (auto p = library_path()) folders.push_back(*p);
    if (auto v = process_env("TOLVENAR_PDFIUM")) folders.emplace_back(*v);
    if (auto exe = platform::process::self_executable()) folders.push_back(exe->parent_path());
    g_engine = load_first(folders).release();
  });
  return g_engine;
}

// An open document, closed on every path out.
struct Doc {
  const Engine* e;
  tvpdf_document* d;
  ~Doc() {
    if (d) e->close(d);
  }
};

// Copies the text, since the next failing call may replace it. Must run on the thread whose call
// failed.
std::string engine_error(const Engine* e) { return e->last_error(); }

// One UTF-8 sequence length from its lead byte; 1 for stray bytes.
size_t utf8_len(unsigned char c) {
  if (c >= 0xF8) return 1;
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

bool is_white_space(char32_t c) {
  return (c >= 0x9 && c <= 0xD) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The bounds are compared as floats, where 2147483647 becomes 2^31; hence >=, as casting a value
// that large would be undefined.
int32_t saturate_round(float v) {
  if (std::isnan(v)) return 0;
  float r = std::round(v);
  if (r >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

}  // namespace

void set_library_path(std::optional<fs::path> folder) {
  std::lock_guard lock(g_path_mu);
  g_path = std::move(folder);
}

std::optional<fs::path> library_path() {
  std::lock_guard lock(g_path_mu);
  return g_path;
}

EnginePtr load_first(const std::vector<fs::path>& folders) {
  for (const auto& f : folders)
    if (auto e = load_from(f)) return e;
  return nullptr;
}

bool load_library() { return engine() != nullptr; }

// Doesn't trigger loading: empty until a load has succeeded.
std::optional<fs::path> loaded_folder() {
  const Engine* e = g_engine.load();
  if (!e) return std::nullopt;
  return e->folder;
}

size_t visible_chars(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    auto c0 = static_cast<unsigned char>(text[i]);
    // A sequence cut off by the end of the text is shortened to the bytes left.
    size_t len = std::min(utf8_len(c0), text.size() - i);
    char32_t c = c0;
    if (len > 1) {
      // The mask strips the length bits: C3 A9 has len 2, C3 & 1F = 3, then 3 << 6 | 29 = E9.
      c = c0 & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!is_white_space(c)) ++n;
    i += len;
  }
  return n;
}

// Only ever shrinks: 595 x 842 pt is about 2479 x 3508 pixels, and a limit of 2000 makes it 1413 x
// 2000. A NaN side is ignored for the scale and comes out as 0.
PixelSize render_size(float width_pt, float height_pt, uint32_t limit) {
  const float kPixelsPerPoint = 4.1666665f;  // 300 dpi
  float w = width_pt * kPixelsPerPoint, h = height_pt * kPixelsPerPoint;
  float larger = std::isnan(w) ? h : std::isnan(h) ? w : std::max(w, h);
  float scale = std::min(static_cast<float>(limit) / larger, 1.0f);
  return {saturate_round(w * scale), saturate_round(h * scale)};
}

Res<fulltext::ExtractedText> page_texts(const std::string& path) {
  const Engine* e = engine();
  if (!e) return fail(std::string(kEngineMissing));
  std::lock_guard lock(g_engine_mu);
  // Declared after the lock, so the document is closed before the lock is released.
  Doc doc{e, e->open(path.c_str())};
  if (!doc.d) return fail(engine_error(e));
  int count = e->page_count(doc.d);
  if (count < 0) return fail(engine_error(e));
  fulltext::ExtractedText out;
  out.unit = fulltext::TextUnit::kPage;
  uint32_t n = 1;
  for (int i = 0; i < count; ++i) {
    size_t len = 0;
    const char* t = e->page_text(doc.d, i, &len);
    // Copied because the engine's buffer lasts only until the next call on the document. A page
    // whose text fails counts as empty and so lands in ocr_pages instead of failing the document.
    std::string text = t ? std::string(t, len) : std::string();
    if (visible_chars(text) < 20) out.ocr_pages.push_back(n);
    std::erase(text, '\r');
    out.pages.push_back({std::move(text), n});
    if (n != std::numeric_limits<uint32_t>::max()) ++n;
  }
  return out;
}

Res<PageBitmap> render_page(const std::string& path, uint32_t page, uint32_t limit) {
  const Engine* e = engine();
  if (!e) return fail(std::string(kEngineMissing));
  std::lock_guard lock(g_engine_mu);
  Doc doc{e, e->open(path.c_str())};
  if (!doc.d) return fail(engine_error(e));
  // Pages count from 1; 0 is taken as the first page too.
  uint32_t index = page == 0 ? 0 : page - 1;
  if (index > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    return fail(fmt::format("page index {} out of range", index));
  double w_pt = 0, h_pt = 0;
  if (e->page_size(doc.d, static_cast<int>(index), &w_pt, &h_pt) != 0) return fail(engine_error(e));
  PixelSize size = render_size(static_cast<float>(w_pt), static_cast<float>(h_pt), limit);
  // A side under half a pixel rounds to 0, such as 0.1 pt at 0.42 pixels.
  if (size.width <= 0 || size.height <= 0) return fail("out of range integral type conversion attempted");
  PageBitmap bmp;
  bmp.width = static_cast<uint32_t>(size.width);
  bmp.height = static_cast<uint32_t>(size.height);
  bmp.pixels.assign(static_cast<size_t>(bmp.width) * bmp.height * 4, 0xff);
  if (e->render(doc.d, static_cast<int>(index), size.width, size.height, bmp.pixels.data(),
                static_cast<size_t>(bmp.width) * 4) != 0)
    return fail(engine_error(e));
  return bmp;
}

}  // namespace tolvenar::pdf
