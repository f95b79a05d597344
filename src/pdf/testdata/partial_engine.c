/* An engine library without tvpdf_render: every other function is there and fails. */
#include <stddef.h>

void* tvpdf_open(const char* path) { return NULL; }
int tvpdf_page_count(void* doc) { return -1; }
const char* tvpdf_page_text(void* doc, int index, size_t* len) { return NULL; }
int tvpdf_page_size(void* doc, int index, double* w, double* h) { return -1; }
void tvpdf_close(void* doc) {}
const char* tvpdf_last_error(void) { return "partial"; }
