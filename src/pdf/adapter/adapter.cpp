// The PDF engine library on poppler-cpp behind the C interface of engine_abi.h. poppler-cpp
// reports no error descriptions of its own, so they are made here from its error callback and
// the document's state.
#include "engine_abi.h"
#include "image_page.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

struct tvpdf_document {
  std::unique_ptr<poppler::document> doc;
  std::string path;
  std::string text;  // the last page text handed out
};

namespace {

thread_local std::string t_error;
thread_local std::string t_engine_message;  // the engine's last complaint, for the next failure

void on_engine_error(const std::string& message, void*) { t_engine_message = message; }

int fail(std::string text) {
  t_error = std::move(text);
  return -1;
}

std::unique_ptr<poppler::page> open_page(tvpdf_document* d, int index) {
  if (!d || !d->doc) return fail("no document"), nullptr;
  if (index < 0 || index >= d->doc->pages()) return fail("page index out of range"), nullptr;
  std::unique_ptr<poppler::page> p(d->doc->create_page(index));
  if (!p) fail("page could not be loaded");
  return p;
}

}  // namespace

extern "C" {

tvpdf_document* tvpdf_open(const char* path) {
  // Without a callback the engine prints its complaints to standard error.
  poppler::set_debug_error_function(on_engine_error, nullptr);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    fail(std::string("file not found or could not be opened: ") + std::strerror(errno));
    return nullptr;
  }
  ::close(fd);
  t_engine_message.clear();
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) {
    std::string why = "file is not a PDF or is damaged";
    if (!t_engine_message.empty()) why += ": " + t_engine_message;
    fail(std::move(why));
    return nullptr;
  }
  if (doc->is_locked()) {
    fail("password required or incorrect password");
    return nullptr;
  }
  auto* d = new tvpdf_document;
  d->doc = std::move(doc);
  d->path = path;
  return d;
}

int tvpdf_page_count(tvpdf_document* d) {
  if (!d || !d->doc) return fail("no document");
  return d->doc->pages();
}

const char* tvpdf_page_text(tvpdf_document* d, int index, size_t* len) {
  auto p = open_page(d, index);
  if (!p) return nullptr;
  auto bytes = p->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
  d->text.assign(bytes.data(), bytes.size());
  // The engine ends every page with a page break of its own.
  if (!d->text.empty() && d->text.back() == '\f') d->text.pop_back();
  *len = d->text.size();
  return d->text.c_str();
}

int tvpdf_page_size(tvpdf_document* d, int index, double* width, double* height) {
  auto p = open_page(d, index);
  if (!p) return -1;
  auto r = p->page_rect(poppler::crop_box);
  bool turned = p->orientation() == poppler::page::landscape || p->orientation() == poppler::page::seascape;
  *width = turned ? r.height() : r.width();
  *height = turned ? r.width() : r.height();
  return 0;
}

int tvpdf_render(tvpdf_document* d, int index, int width, int height, unsigned char* bgra, size_t stride) {
  if (width <= 0 || height <= 0) return fail("bitmap size must be positive");
  if (stride < static_cast<size_t>(width) * 4) return fail("bitmap stride too small");
  auto p = open_page(d, index);
  if (!p) return -1;
  double w_pt = 0, h_pt = 0;
  if (tvpdf_page_size(d, index, &w_pt, &h_pt) != 0) return -1;
  if (!(w_pt > 0) || !(h_pt > 0)) return fail("page has no area");
  auto clear = [&] {
    for (int y = 0; y < height; ++y) std::memset(bgra + y * stride, 0xff, static_cast<size_t>(width) * 4);
  };
  clear();
  // The resolution that maps the page onto the target; the target itself is the crop box.
  double xres = 72.0 * width / w_pt, yres = 72.0 * height / h_pt;
  // Scanned pages skip the rasteriser, whose image path costs as much as the recognition.
  if (tolvenar::pdf::engine::draw_image_page(d->path, index, xres, yres, {width, height, bgra, stride}))
    return 0;
  clear();
  poppler::page_renderer r;
  r.set_image_format(poppler::image::format_argb32);
  r.set_paper_color(0xffffffff);
  r.set_render_hint(poppler::page_renderer::antialiasing, true);
  r.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  poppler::image img = r.render_page(p.get(), xres, yres, 0, 0, width, height);
  if (!img.is_valid()) return fail("page could not be rendered");
  // ARGB32 words in memory order are B, G, R, A on this byte order.
  int rows = std::min(height, img.height());
  size_t row_bytes = static_cast<size_t>(std::min(width, img.width())) * 4;
  for (int y = 0; y < rows; ++y)
    std::memcpy(bgra + y * stride, img.const_data() + static_cast<size_t>(y) * img.bytes_per_row(),
                row_bytes);
  return 0;
}

void tvpdf_close(tvpdf_document* d) { delete d; }

const char* tvpdf_last_error(void) { return t_error.c_str(); }

}  // extern "C"
