// cli: `skarnel-cli`, the command-line tool that drives the engine for benchmarks and checks:
// index JSON lines, search with a JSON query tree, delete by term, merge, list segments. Owns the
// argument parsing (args.h), the JSON value conversions by field type (values.h), the query
// parser (query_json.h) and the commands (this header).
// May use: every engine module through skarnel/skarnel.h, skarnel/common, skarnel/schema.
//
// `run` is the whole tool behind main(): thread-compatible, one call at a time per process (the
// index folder's writer lock is taken by the commands that write).
#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

namespace skarnel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitEngine = 1;  // an engine error, or refused input lines
inline constexpr int kExitUsage = 2;   // a usage or query error

// Runs the command in `args` (the arguments after the program name): results on `out`, errors and
// the indexing summary on `err`. Returns the exit status.
int run(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace skarnel::cli
