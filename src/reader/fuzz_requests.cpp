// The child's request loop on arbitrary standard input, with a fake engine. A bug is a
// sanitizer report or a hang; error replies are the expected answer to bad lines.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "reader/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar;
  static const reader::Handlers handlers = [] {
    reader::Handlers h;
    h.pdf = [](const std::string& path) -> Res<fulltext::ExtractedText> {
      if (path.size() % 2) return fail("odd");
      fulltext::ExtractedText t;
      t.pages.push_back({path, 1});
      t.ocr_pages.push_back(1);
      return t;
    };
    h.ocr_pdf = [](const std::string& path, uint32_t page) -> Res<std::string> {
      return path + std::to_string(page);
    };
    return h;
  }();
  int in = ::memfd_create("requests", MFD_CLOEXEC);
  int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0) return 0;
  if (size) (void)!::write(in, data, size);
  ::lseek(in, 0, SEEK_SET);
  reader::serve(in, out, handlers);
  ::close(in);
  ::close(out);
  return 0;
}
