// The C interface of the PDF engine library "libpdfium.so", which src/pdf loads at run time.
// Documents are opaque handles. The library is not thread-safe: its user makes every call under
// one process-wide lock. Texts are UTF-8; an error description is kept per thread until the
// next call that fails.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tvpdf_document tvpdf_document;

// Opens the file without password; NULL on failure (tvpdf_last_error says why).
tvpdf_document* tvpdf_open(const char* path);
// Number of pages, or -1.
int tvpdf_page_count(tvpdf_document* doc);
// The page's text and its length in *len; NULL on failure. Valid until the next call on `doc`.
const char* tvpdf_page_text(tvpdf_document* doc, int index, size_t* len);
// The page's visible size in points, rotation applied. 0 on success, -1 on failure.
int tvpdf_page_size(tvpdf_document* doc, int index, double* width, double* height);
// Renders the page scaled to exactly width x height pixels into `bgra` (4 bytes per pixel, rows
// `stride` bytes apart), on opaque white. 0 on success, -1 on failure.
int tvpdf_render(tvpdf_document* doc, int index, int width, int height, unsigned char* bgra, size_t stride);
void tvpdf_close(tvpdf_document* doc);
// The description of the last failure on this thread.
const char* tvpdf_last_error(void);

#ifdef __cplusplus
}
#endif
