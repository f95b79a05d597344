// Fuzz target: compile arbitrary bytes as a pattern under the query's size limit and, when that
// succeeds, run the automaton over the input. A bug is a sanitizer report, a crash or a hang;
// a RegexError is an expected result.
#include <cstdint>
#include <string_view>

#include "skarnel/fst/regex.h"

using namespace skarnel::fst;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view pattern(reinterpret_cast<const char*>(data), size);
  auto re = Regex::with_size_limit(kRegexQuerySizeLimit, pattern);
  if (!re) {
    (void)re.error().message();
    return 0;
  }
  (void)(*re)->matches(pattern);
  return 0;
}
