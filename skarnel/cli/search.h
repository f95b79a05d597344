// The commands of skarnel-cli that read an index: `search` (hits as JSON lines, or the count).
#pragma once

#include <expected>
#include <iosfwd>
#include <string>

#include "skarnel/cli/args.h"
#include "skarnel/skarnel.h"

namespace skarnel::cli {

// An index that must exist, with the schema its meta file holds.
std::expected<index::Index, EngineError> open_existing(const std::string& dir);

int run_search(const SearchArgs& args, std::ostream& out, std::ostream& err);

}  // namespace skarnel::cli
