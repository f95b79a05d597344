/*
 * Turns an argument list into a Command in two stages. A scan first splits the arguments into
 * positionals and options, using the lists the command accepts; the command's own parser then
 * checks the positional count, converts values and fills the result. The first failure returns at
 * once as a message, so the order of the checks decides which error the user sees. Intermediate
 * pieces are views into the caller's text, while the returned Command owns copies.
 */
#include "skarnel/cli/args.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace skarnel::cli {
namespace {

using Err = std::unexpected<std::string>;

// Positional arguments and options of one command, checked against what it accepts.
struct Scan {
  std::vector<std::string_view> positional;
  std::vector<std::pair<std::string_view, std::string_view>> options;  // flags have an empty value
};

// Options may stand before, between or after the positionals. Only a leading "--" marks an option,
// so "-x" counts as a positional and a bare "--" is refused as unknown.
std::expected<Scan, std::string> scan(std::span<const std::string_view> args,
                                      std::initializer_list<std::string_view> with_value,
                                      std::initializer_list<std::string_view> flags) {
  Scan s;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (!a.starts_with("--")) {
      s.positional.push_back(a);
      continue;
    }
    bool takes = std::find(with_value.begin(), with_value.end(), a) != with_value.end();
    bool flag = std::find(flags.begin(), flags.end(), a) != flags.end();
    if (!takes && !flag) return Err(fmt::format("unknown option {}", a));
    // Refusing repeats here is what lets option() return the first match without hiding a second
    // value.
    for (const auto& [name, _] : s.options)
      if (name == a) return Err(fmt::format("option {} given twice", a));
    if (flag) {
      s.options.emplace_back(a, std::string_view{});
      continue;
    }
    if (i + 1 >= args.size()) return Err(fmt::format("option {} needs a value", a));
    // The next argument is taken as the value whatever it looks like, so "--threads -1" reaches
    // the number check, and a value starting with "--" is not read as an option.
    s.options.emplace_back(a, args[++i]);
  }
  return s;
}

// A flag that was given yields an empty view and an absent one yields nullopt, so callers must
// test for presence, not for emptiness.
std::optional<std::string_view> option(const Scan& s, std::string_view name) {
  for (const auto& [n, v] : s.options)
    if (n == name) return v;
  return std::nullopt;
}

std::expected<uint64_t, std::string> number(std::string_view name, std::string_view text, uint64_t min) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Parsing stops at the first non-digit, so "12k" is caught by the end check. An unsigned parse
  // accepts no sign, and a value above 64 bits sets ec; these all give the same message.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return Err(fmt::format("{} needs a whole number, not \"{}\"", name, text));
  if (v < min) return Err(fmt::format("{} must be at least {}", name, min));
  return v;
}

std::expected<void, std::string> positional_count(const Scan& s, std::string_view command, size_t n) {
  if (s.positional.size() != n)
    return Err(fmt::format("{} takes {} argument{} besides its options, got {}", command, n,
                           n == 1 ? "" : "s", s.positional.size()));
  return {};
}

std::expected<Command, std::string> parse_index(std::span<const std::string_view> rest) {
  auto s = scan(rest, {"--schema", "--threads", "--memory", "--commit-every"}, {});
  if (!s) return Err(s.error());
  // Runs before the check for --schema, so a bare "index" reports the argument count, not the
  // missing option.
  if (auto r = positional_count(*s, "index", 1); !r) return Err(r.error());
  IndexArgs a;
  a.dir = s->positional[0];
  auto schema = option(*s, "--schema");
  if (!schema) return Err(std::string("index needs --schema FILE"));
  a.schema_file = *schema;
  if (auto t = option(*s, "--threads")) {
    // A minimum of 0 lets zero through to the caller; only --commit-every below insists on at
    // least 1.
    auto v = number("--threads", *t, 0);
    if (!v) return Err(v.error());
    a.threads = *v;
  }
  if (auto m = option(*s, "--memory")) {
    auto v = number("--memory", *m, 0);
    if (!v) return Err(v.error());
    a.memory = *v;
  }
  // When the option is absent commit_every stays unset, which remains distinct from any number the
  // user can give.
  if (auto c = option(*s, "--commit-every")) {
    auto v = number("--commit-every", *c, 1);
    if (!v) return Err(v.error());
    a.commit_every = *v;
  }
  return a;
}

std::expected<Command, std::string> parse_search(std::span<const std::string_view> rest) {
  auto s = scan(rest, {"--top"}, {"--count"});
  if (!s) return Err(s.error());
  if (auto r = positional_count(*s, "search", 2); !r) return Err(r.error());
  SearchArgs a;
  a.dir = s->positional[0];
  a.query = s->positional[1];
  if (auto t = option(*s, "--top")) {
    auto v = number("--top", *t, 1);
    if (!v) return Err(v.error());
    a.top = *v;
  }
  a.count = option(*s, "--count").has_value();
  return a;
}

std::expected<Command, std::string> parse_delete(std::span<const std::string_view> rest) {
  auto s = scan(rest, {"--term"}, {});
  if (!s) return Err(s.error());
  if (auto r = positional_count(*s, "delete", 1); !r) return Err(r.error());
  auto term = option(*s, "--term");
  // A missing option is folded into npos, so it shares the error for a missing colon. Splitting at
  // the first colon leaves later ones in the text: "title:a:b" gives field "title" and text "a:b".
  // An empty field is refused, but an empty text is allowed.
  size_t colon = term ? term->find(':') : std::string_view::npos;
  if (colon == std::string_view::npos || colon == 0)
    return Err(std::string("delete needs --term FIELD:TEXT"));
  return DeleteArgs{std::string(s->positional[0]), std::string(term->substr(0, colon)),
                    std::string(term->substr(colon + 1))};
}

// Serves commands whose Args struct is built from the directory alone; the name is used only in
// the error message. A command that gains an option needs it listed in the scan and copied into
// the result.
template <class Args>
std::expected<Command, std::string> parse_dir_only(std::span<const std::string_view> rest,
                                                   std::string_view name) {
  auto s = scan(rest, {}, {});
  if (!s) return Err(s.error());
  if (auto r = positional_count(*s, name, 1); !r) return Err(r.error());
  return Args{std::string(s->positional[0])};
}

}  // namespace

std::expected<Command, std::string> parse_args(std::span<const std::string_view> args) {
  if (args.empty()) return Err(std::string("no command given"));
  std::string_view cmd = args[0];
  // Valid only because the empty list has already returned above.
  auto rest = args.subspan(1);
  if (cmd == "index") return parse_index(rest);
  if (cmd == "search") return parse_search(rest);
  if (cmd == "delete") return parse_delete(rest);
  if (cmd == "merge") return parse_dir_only<MergeArgs>(rest, "merge");
  if (cmd == "segments") return parse_dir_only<SegmentsArgs>(rest, "segments");
  return Err(fmt::format("unknown command \"{}\"", cmd));
}

}  // namespace skarnel::cli
