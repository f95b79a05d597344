// The content schema on the search engine.
#include "fulltext/engine.h"

namespace tolvenar::fulltext {

Res<Engine> open_engine(const std::filesystem::path&) {
  return fail("search engine writer is not built yet");
}

}  // namespace tolvenar::fulltext
