// Tests only: a reader child. With TV_READER_FAKE set it answers from fake handlers ("hang"
// never answers, "print" writes to standard output first, any other path echoes the path and
// the child's process id); otherwise it is reader_main itself.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "reader/reader.h"

int main() {
  using namespace tolvenar;
  if (!std::getenv("TV_READER_FAKE")) return reader::reader_main();
  reader::Handlers h;
  h.pdf = [](const std::string& path) -> Res<fulltext::ExtractedText> {
    if (path == "hang") std::this_thread::sleep_for(std::chrono::hours(1));
    if (path == "print") {
      std::puts("noise from a library");
      std::fflush(stdout);
    }
    fulltext::ExtractedText t;
    t.pages.push_back({fmt::format("{} {}", path, ::getpid()), 1});
    return t;
  };
  h.ocr_pdf = [](const std::string& path, uint32_t page) -> Res<std::string> {
    return fmt::format("{}#{}", path, page);
  };
  return reader::run_child(h);
}
