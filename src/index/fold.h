// Name folding and the natural order of names, shared by the tree's child order, the name search
// and the content index.
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace tolvenar::index {

// The comparison form of a name: Latin-1 accented letters to their base letters (ß to "ss"), every
// other character above U+007F to its full lower-case mapping taken one code point at a time,
// ASCII upper case to lower case. Invalid UTF-8 becomes U+FFFD.
std::string fold_for_search(std::string_view text);
// `fold_for_search(text)` appended to `out`, without a string of its own.
void append_folded(std::string& out, std::string_view text);

// Natural order of two folded names: runs of ASCII digits compare by value (leading "0"s
// skipped, then by length, then bytewise), everything else bytewise. <0, 0 or >0.
int natural_compare(std::string_view a, std::string_view b);

// The child order: natural order of the folded names, ties by the raw names bytewise, then by length.
int compare_names(std::string_view folded_a, std::string_view name_a, std::string_view folded_b,
                  std::string_view name_b);

}  // namespace tolvenar::index
