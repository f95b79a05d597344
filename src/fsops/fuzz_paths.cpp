// Bug: a sanitizer report or crash while splitting, comparing, normalising or decoding any bytes
// as paths, names and header values under both grammars; false and error returns are expected.
#include <cstddef>
#include <cstdint>

#include "fsops/decode.h"
#include "fsops/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar::fsops;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t cut = all.find('\n');
  std::string_view a = all.substr(0, cut);
  std::string_view b = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
  for (PathRules rules : {kNativeRules, kWindowsRules, PathRules{true, false}}) {
    (void)split_path(a, rules.windows);
    (void)is_absolute(a, rules.windows);
    (void)path_is_within(a, b, rules);
    (void)same_path(a, b, rules.windows);
    (void)paths_equal(a, b, rules.windows);
    auto comps = path_components(a, rules.windows);
    (void)components_start_with(path_components(b, rules.windows), comps, rules.fold_case);
  }
  (void)names_equal(true, a, b);
  (void)is_ignored_name(a);
  (void)unicode_lower(a);
  (void)lossy_utf8(a);
  (void)header_value_usable(a);
  (void)percent_decode_text(a);
  return 0;
}
