// The command line of `skarnel-cli`: its five commands and their options, parsed without touching
// the index. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace skarnel::cli {

struct IndexArgs {
  std::string dir;
  std::string schema_file;
  uint64_t threads = 1;
  uint64_t memory = 100'000'000;
  std::optional<uint64_t> commit_every;
  friend bool operator==(const IndexArgs&, const IndexArgs&) = default;
};

struct SearchArgs {
  std::string dir;
  std::string query;
  uint64_t top = 10;
  bool count = false;
  friend bool operator==(const SearchArgs&, const SearchArgs&) = default;
};

struct DeleteArgs {
  std::string dir;
  std::string field;
  std::string text;
  friend bool operator==(const DeleteArgs&, const DeleteArgs&) = default;
};

struct MergeArgs {
  std::string dir;
  friend bool operator==(const MergeArgs&, const MergeArgs&) = default;
};

struct SegmentsArgs {
  std::string dir;
  friend bool operator==(const SegmentsArgs&, const SegmentsArgs&) = default;
};

using Command = std::variant<IndexArgs, SearchArgs, DeleteArgs, MergeArgs, SegmentsArgs>;

// The command from the arguments after the program name; the error is one line for the user.
std::expected<Command, std::string> parse_args(std::span<const std::string_view> args);

inline constexpr std::string_view kUsage =
    "usage: skarnel-cli index DIR --schema FILE [--threads N] [--memory BYTES] [--commit-every N]\n"
    "       skarnel-cli search DIR QUERY [--top K] [--count]\n"
    "       skarnel-cli delete DIR --term FIELD:TEXT\n"
    "       skarnel-cli merge DIR\n"
    "       skarnel-cli segments DIR\n";

}  // namespace skarnel::cli
