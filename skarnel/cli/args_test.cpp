/*
 * Feeds whole argument lists to the parser and compares the outcome with tables of cases: the full
 * Command for accepted lines, the exact message for refused ones. Commands compare as variants, so
 * the kind of command and its fields must both match. Rewording an error in the parser therefore
 * means changing the table here too.
 */
#include "skarnel/cli/args.h"

#include <gtest/gtest.h>

#include <vector>

namespace skarnel::cli {
namespace {

// Takes a vector so that cases can be written as brace lists. The result owns its strings, so it
// may outlive the vector.
std::expected<Command, std::string> parse(std::vector<std::string_view> args) { return parse_args(args); }

// The second index case puts an option before the directory, showing that order is free. The two
// delete cases fix the split at the first colon and the acceptance of an empty text.
TEST(Args, CommandsWithTheirDefaultsAndOptions) {
  struct Case {
    std::vector<std::string_view> args;
    Command want;
  } cases[] = {
      {{"index", "ix", "--schema", "s.json"}, IndexArgs{"ix", "s.json", 1, 100'000'000, std::nullopt}},
      {{"index", "--threads", "2", "ix", "--schema", "s.json", "--memory", "50000000", "--commit-every", "7"},
       IndexArgs{"ix", "s.json", 2, 50'000'000, 7}},
      {{"search", "ix", R"({"all":{}})"}, SearchArgs{"ix", R"({"all":{}})", 10, false}},
      {{"search", "ix", R"({"all":{}})", "--top", "3", "--count"},
       SearchArgs{"ix", R"({"all":{}})", 3, true}},
      {{"delete", "ix", "--term", "title:a:b"}, DeleteArgs{"ix", "title", "a:b"}},
      {{"delete", "ix", "--term", "title:"}, DeleteArgs{"ix", "title", ""}},
      {{"merge", "ix"}, MergeArgs{"ix"}},
      {{"segments", "ix"}, SegmentsArgs{"ix"}},
  };
  for (const auto& c : cases) {
    auto got = parse(c.args);
    // Stops here on failure, since the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << c.args[0] << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.args[0];
  }
}

// The --top case is an option that search accepts and index does not, so it checks that the
// accepted lists are kept per command. In the "-1" case the scan takes the text as a value, and
// the number check then refuses it.
TEST(Args, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view error;
  } cases[] = {
      {{}, "no command given"},
      {{"find", "ix"}, "unknown command \"find\""},
      {{"index", "ix"}, "index needs --schema FILE"},
      {{"index", "ix", "--schema"}, "option --schema needs a value"},
      {{"index", "ix", "--schema", "a", "--schema", "b"}, "option --schema given twice"},
      {{"index", "ix", "--schema", "a", "--threads", "two"}, "--threads needs a whole number, not \"two\""},
      {{"index", "ix", "--schema", "a", "--threads", "-1"}, "--threads needs a whole number, not \"-1\""},
      {{"index", "ix", "--schema", "a", "--commit-every", "0"}, "--commit-every must be at least 1"},
      {{"index", "ix", "--schema", "a", "--top", "3"}, "unknown option --top"},
      {{"index", "a", "b", "--schema", "s"}, "index takes 1 argument besides its options, got 2"},
      {{"search", "ix"}, "search takes 2 arguments besides its options, got 1"},
      {{"search", "ix", "{}", "--top", "0"}, "--top must be at least 1"},
      {{"search", "ix", "{}", "--count", "--count"}, "option --count given twice"},
      {{"delete", "ix", "--term", "title"}, "delete needs --term FIELD:TEXT"},
      {{"delete", "ix", "--term", ":x"}, "delete needs --term FIELD:TEXT"},
      {{"delete", "ix"}, "delete needs --term FIELD:TEXT"},
      {{"merge"}, "merge takes 1 argument besides its options, got 0"},
      {{"segments", "a", "b"}, "segments takes 1 argument besides its options, got 2"},
  };
  for (const auto& c : cases) {
    auto got = parse(c.args);
    // The expected message labels the failure because the first case has no arguments, so args[0]
    // would be out of range.
    ASSERT_FALSE(got.has_value()) << c.error;
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace skarnel::cli
