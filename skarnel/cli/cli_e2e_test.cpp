// The real skarnel-cli executable on a small index: index with a refused line, search "term" and
// "all" with --top and --count, delete, segments, merge.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "skarnel/common/json.h"
#include "skarnel/query/boolean_query/test_boolean_model.h"

// The process environment, which POSIX leaves to the program to declare; cli() passes it on
// unchanged to the child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using skarnel::json::Json;

// What one run of the executable left behind. `rc` stays -1 when the process could not be started,
// which equals none of the expected statuses.
struct Ran {
  int rc = -1;
  std::string out, err;
};

// Reads the file as raw bytes, so that outputs and meta.json can be compared exactly. A file that
// cannot be opened reads as an empty string, just like an empty file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a folder of its own, holding schema.json, the index in `ix` and the redirected
// streams of the last run. Every call of cli() starts a new process, so whatever one command
// leaves for the next has to pass through the index folder on disk.
class CliE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart, and the removal clears
    // what an interrupted run with the same id may have left.
    dir_ = fs::temp_directory_path() / ("skarnel-cli-e2e-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "schema.json") << R"([
      {"name":"title","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},
      {"name":"body","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},
      {"name":"n","type":"u64","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true}}
    ])";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the executable with files as its standard streams and waits for it to end. With files in
  // place of pipes, the child cannot block on a full pipe while the parent sits in waitpid,
  // however long the output is.
  Ran cli(std::vector<std::string> args, const std::string& input = "") {
    // The temporary stream closes at the end of the statement, so the input is written out before
    // the child opens the file.
    std::ofstream(dir_ / "stdin") << input;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, (dir_ / "stdin").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn wants mutable pointers and a null at the end. They point into `args`, which this
    // call owns by value, so they stay valid until the child has ended.
    std::vector<char*> argv{const_cast<char*>(SKARNEL_CLI_PATH)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Ran r;
    if (posix_spawn(&pid, SKARNEL_CLI_PATH, &fa, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      // A child killed by a signal gives 128 plus the signal number, as shells report it: signal
      // 11 becomes 139, which cannot be confused with the tool's own 0, 1 or 2.
      r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(dir_ / "stdout");
    r.err = slurp(dir_ / "stderr");
    return r;
  }

  std::string ix() const { return (dir_ / "ix").string(); }

  Ran search(const std::string& query, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"search", ix(), query};
    args.insert(args.end(), extra.begin(), extra.end());
    return cli(args);
  }

  // One JSON value for each output line. The '\n' that closes the last line does not start
  // another, so empty output gives an empty vector.
  static std::vector<Json> lines(const std::string& text) {
    std::vector<Json> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(Json::parse(l));
    return out;
  }

  fs::path dir_;
};

// Each round moves `end` just past the next '\n', so the cut keeps its line ends and can be
// compared byte for byte with a `--top n` output. The callers pass text of at least n lines.
std::string first_lines(const std::string& text, size_t n) {
  size_t end = 0;
  for (size_t i = 0; i < n && end != std::string::npos; ++i) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

// Six input lines, the third refused; commits after every two documents give three segments.
constexpr std::string_view kInput =
    R"({"title":"alpha beta","body":"red fox","n":1}
{"title":"beta gamma","body":"blue fox fox","n":2}
{"title":"oops","n":-5}
{"title":"gamma delta","body":"green","n":[3,4]}
{"title":"alpha","body":"fox","n":5}

{"title":"epsilon","body":"red"}
)";

// Lines are cut as `std::getline` cuts them: a short one, then one longer than the block the input
// is read in (so its start is kept while the rest is read), a blank one, one refused, and a last
// one without its line end.
TEST_F(CliE2e, IndexReadsLongLinesAndALastLineWithoutItsEnd) {
  // 750,000 times `fox ` is exactly 3,000,000 bytes, so the line outgrows the reader's 1 MiB block
  // twice: the buffer doubles to 2 MiB, then to 4 MiB. `zebra` stands at the far end, so finding
  // it later shows that the whole line arrived.
  std::string body;
  while (body.size() < 3'000'000) body += "fox ";
  body += "zebra";
  const std::string input = R"({"title":"first","body":"quokka"})" + std::string("\n") +
                            R"({"title":"long","body":")" + body + "\"}\n\n" + R"({"title":"oops","n":-5})" +
                            "\n" + R"({"title":"last","body":"wombat"})";
  Ran r = cli({"index", ix(), "--schema", (dir_ / "schema.json").string()}, input);
  EXPECT_EQ(r.rc, 1) << r.err;
  EXPECT_NE(r.err.find("line 4 refused: "), std::string::npos) << r.err;
  // The summary is the last line on stderr. Searching backwards from size - 2 steps over the '\n'
  // that ends it and finds the one before it.
  auto summary = lines(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1));
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["documents"], 3);
  for (std::string word : {"quokka", "zebra", "wombat"}) {
    EXPECT_EQ(search(R"({"term":{"field":"body","text":")" + word + R"("}})", {"--count"}).out, "1\n")
        << word;
  }
}

// BM25 with k1 1.2 and b 0.75 as an independent check of the printed scores.
double bm25(double docs, double doc_freq, double tf, double len, double avg_len) {
  double idf = std::log(1 + (docs - doc_freq + 0.5) / (doc_freq + 0.5));
  return idf * tf * 2.2 / (tf + 1.2 * (1 - 0.75 + 0.75 * len / avg_len));
}

// Takes one index through its whole life, so each step relies on the one before it. The commits
// group the accepted documents as {alpha beta, beta gamma}, {gamma delta, alpha} and {epsilon}.
// Indexing exits with 1 because of the refused line, although the other five documents are
// committed.
TEST_F(CliE2e, IndexSearchDeleteMergeSegments) {
  Ran r = cli({"index", ix(), "--schema", (dir_ / "schema.json").string(), "--commit-every", "2"},
              std::string(kInput));
  EXPECT_EQ(r.rc, 1) << r.err;
  EXPECT_NE(r.err.find("line 3 refused: field `n`: integer `-5` is not a u64\n"), std::string::npos) << r.err;
  auto summary = lines(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1));
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["documents"], 5);
  EXPECT_EQ(summary[0]["refused"], Json::parse("[3]"));
  EXPECT_TRUE(summary[0]["seconds"].is_number() && summary[0]["mb_per_s"].is_number());

  r = search(R"({"all":{}})", {"--count"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "5\n");

  // Equal scores rank by segment, then document.
  r = search(R"({"all":{}})");
  ASSERT_EQ(r.rc, 0) << r.err;
  auto hits = lines(r.out);
  ASSERT_EQ(hits.size(), 5u);
  // Pairs compare by segment first and by document second, so a sorted list shows the tie order
  // directly.
  std::vector<std::pair<int, int>> order;
  std::set<std::string> titles;
  for (const auto& h : hits) {
    // Comparing the dumped text pins the printed form as well: the score 1.0 appears as `1`.
    EXPECT_EQ(h["score"].dump(), "1");
    order.emplace_back(h["segment"], h["doc"]);
    titles.insert(h["stored"]["title"]);
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(order.back().first, 2) << "three segments";
  EXPECT_EQ(titles, (std::set<std::string>{"alpha beta", "beta gamma", "gamma delta", "alpha", "epsilon"}));
  auto top3 = search(R"({"all":{}})", {"--top", "3"});
  ASSERT_EQ(top3.rc, 0);
  EXPECT_EQ(top3.out, first_lines(r.out, 3));
  // Checked on the raw text and not on parsed values, so the order of the fields and the spacing
  // are pinned too.
  EXPECT_NE(r.out.find(R"("stored":{"title":"gamma delta","body":"green","n":[3,4]})"), std::string::npos)
      << "several values as an array, in the input form";

  // "alpha": titles of 2, 2, 2, 1 and 1 tokens; the one-word title ranks first.
  r = search(R"({"term":{"field":"title","text":"alpha"}})");
  ASSERT_EQ(r.rc, 0) << r.err;
  hits = lines(r.out);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["stored"], Json::parse(R"({"title":"alpha","body":"fox","n":5})"));
  EXPECT_EQ(hits[1]["stored"], Json::parse(R"({"title":"alpha beta","body":"red fox","n":1})"));
  // Eight title tokens in five documents average 1.6, and two documents hold `alpha`, so idf =
  // ln(1 + 3.5 / 2.5) = 0.875. The one-word title scores 0.875 * 2.2 / 1.8625 = 1.034 and the
  // two-word title 0.875 * 2.2 / 2.425 = 0.794. The counts span all segments, not just the one a
  // hit lies in.
  double want[] = {bm25(5, 2, 1, 1, 1.6), bm25(5, 2, 1, 2, 1.6)};
  for (size_t i = 0; i < 2; ++i) {
    float score = hits[i]["score"].get<float>();
    EXPECT_NEAR(score, want[i], 1e-5);
    EXPECT_EQ(hits[i]["score"].dump(), skarnel::json::format_f32(score)) << "shortest round-trip form";
  }
  EXPECT_EQ(search(R"({"term":{"field":"title","text":"alpha"}})", {"--top", "1"}).out,
            first_lines(r.out, 1));
  EXPECT_EQ(search(R"({"term":{"field":"body","text":"fox"}})", {"--count"}).out, "3\n");
  EXPECT_EQ(search(R"({"term":{"field":"body","text":"Fox"}})", {"--count"}).out, "0\n") << "not analysed";

  // Both titles with the token `alpha` go, one from the first segment and one from the second,
  // which leaves 5 - 2 = 3 documents.
  r = cli({"delete", ix(), "--term", "title:alpha"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(search(R"({"all":{}})", {"--count"}).out, "3\n");
  EXPECT_EQ(search(R"({"term":{"field":"title","text":"alpha"}})").out, "");

  r = cli({"segments", ix()});
  ASSERT_EQ(r.rc, 0) << r.err;
  auto segs = lines(r.out);
  ASSERT_EQ(segs.size(), 3u);
  // A delete only marks documents: the max_doc values still add up to 5, with the 2 deleted ones
  // counted apart until a merge drops them.
  int max_doc = 0, deleted = 0;
  for (const auto& s : segs) {
    EXPECT_EQ(s["id"].get<std::string>().size(), 32u);
    max_doc += s["max_doc"].get<int>();
    deleted += s["deleted"].get<int>();
    // `value` falls back to 0 for an absent key, so a component whose size is not reported fails
    // here just as an empty one does.
    for (auto ext : {"idx", "pos", "term", "store", "fast", "fieldnorm"})
      EXPECT_GT(s["bytes"].value(ext, 0), 0) << ext;
    // The key has to be absent, not zero, for a segment without deletions, such as the one that
    // holds `epsilon`.
    EXPECT_EQ(s["bytes"].contains("del"), s["deleted"].get<int>() > 0);
  }
  EXPECT_EQ(max_doc, 5);
  EXPECT_EQ(deleted, 2);

  r = cli({"merge", ix()});
  EXPECT_EQ(r.rc, 0) << r.err;
  segs = lines(cli({"segments", ix()}).out);
  ASSERT_EQ(segs.size(), 1u);
  // The merged segment keeps the live documents alone and numbers them anew from 0, hence the ids
  // 0, 1 and 2 expected below.
  EXPECT_EQ(segs[0]["max_doc"], 3);
  EXPECT_EQ(segs[0]["deleted"], 0);
  hits = lines(search(R"({"all":{}})").out);
  ASSERT_EQ(hits.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(hits[i]["segment"], 0);
    EXPECT_EQ(hits[i]["doc"], i);
  }
}

TEST_F(CliE2e, UsageAndQueryErrorsExitWithTwo) {
  // The index has to exist first: run_delete, for one, opens it before it looks up the field, and
  // without an index it would stop with status 1 instead of 2.
  ASSERT_EQ(cli({"index", ix(), "--schema", (dir_ / "schema.json").string()}, "{\"title\":\"x\"}\n").rc, 0);
  struct Case {
    std::vector<std::string> args;
    // A part of the message, enough to tell that the command failed for the intended reason and
    // not for another one with the same status.
    std::string error;
  } cases[] = {
      {{"search", ix()}, "search takes 2 arguments"},
      {{"search", ix(), "{\"nope\":{}}"}, "unknown query kind"},
      {{"search", ix(), "{\"term\":{\"field\":\"zzz\",\"text\":\"x\"}}"}, "zzz"},
      {{"search", ix(), "{\"term\":{\"field\":\"n\",\"text\":\"x\"}}"}, "not a text field"},
      {{"search", ix(), "not json"}, "query"},
      {{"search", ix(), "{\"bool\":[{\"occur\":\"sometimes\",\"query\":{\"all\":{}}}]}"}, "unknown occur"},
      {{"delete", ix(), "--term", "zzz:x"}, "zzz"},
      {{"index", ix(), "--schema", (dir_ / "missing.json").string()}, "cannot read the schema file"},
  };
  for (auto& c : cases) {
    Ran r = cli(c.args);
    EXPECT_EQ(r.rc, 2) << c.error << ": " << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  Ran r = cli({"search", (dir_ / "nothing").string(), "{\"all\":{}}"});
  EXPECT_EQ(r.rc, 1) << "no index there: an engine error";
}

}  // namespace

TEST_F(CliE2e, BoolRegexAndRangeQueries) {
  // The status is 1 because the third line is refused; the other five documents are indexed all
  // the same.
  ASSERT_EQ(cli({"index", ix(), "--schema", (dir_ / "schema.json").string(), "--commit-every", "2"},
                std::string(kInput))
                .rc,
            1);
  const std::string alpha = R"({"term":{"field":"title","text":"alpha"}})";
  struct Case {
    std::string query;
    // Titles are unique in kInput, so a set of them identifies the hits without fixing their rank.
    // `gamma delta` has two values of n, and a range that holds either of them expects it once.
    std::set<std::string> titles;
  } cases[] = {
      {R"({"regex":{"field":"title","pattern":"gam.*"}})", {"beta gamma", "gamma delta"}},
      {R"({"regex":{"field":"title","pattern":"x.*"}})", {}},
      {R"({"range":{"field":"n","lower":2,"upper":4}})", {"beta gamma", "gamma delta"}},
      {R"({"range":{"field":"n","lower":4,"upper":null,"lower_inclusive":false}})", {"alpha"}},
      {R"({"range":{"field":"n","lower":null,"upper":2,"upper_inclusive":true}})",
       {"alpha beta", "beta gamma"}},
      {R"({"bool":[{"occur":"must","query":)" + alpha +
           R"(},{"occur":"must_not","query":{"term":{"field":"body","text":"red"}}}]})",
       {"alpha"}},
      {R"({"bool":[{"occur":"should","query":)" + alpha +
           R"(},{"occur":"should","query":{"term":{"field":"title","text":"epsilon"}}}]})",
       {"alpha beta", "alpha", "epsilon"}},
      {R"({"bool":[{"occur":"must","query":{"regex":{"field":"body","pattern":"f.*"}}},)"
       R"({"occur":"must","query":{"range":{"field":"n","lower":2,"upper":null}}}]})",
       {"beta gamma", "alpha"}},
  };
  for (const auto& c : cases) {
    Ran r = search(c.query);
    ASSERT_EQ(r.rc, 0) << c.query << ": " << r.err;
    std::set<std::string> titles;
    for (const auto& hit : lines(r.out)) titles.insert(hit["stored"]["title"].get<std::string>());
    EXPECT_EQ(titles, c.titles) << c.query;
    // Counting takes a run of its own, and its result has to agree with the size of the expected
    // set.
    Ran n = search(c.query, {"--count"});
    EXPECT_EQ(n.out, std::to_string(c.titles.size()) + "\n") << c.query;
  }
}

namespace {

using skarnel::query::testing::DocWords;
using skarnel::query::testing::model_json;
using skarnel::query::testing::ModelTree;

// Docs of one text field "body" as JSON lines.
std::string body_lines(const std::vector<std::vector<std::string>>& docs) {
  std::string out;
  for (const auto& words : docs) {
    std::string body;
    for (const auto& w : words) body += (body.empty() ? "" : " ") + w;
    out += R"({"body":")" + body + "\"}\n";
  }
  return out;
}

// A `must` clause on `a` followed by a clause on `b` whose occur is `second`. Despite the name,
// callers also pass "should", which keeps the documents that hold `b` and adds its score.
std::string must_must_not(const std::string& a, const std::string& b, const char* second) {
  return R"({"bool":[{"occur":"must","query":{"term":{"field":"body","text":")" + a + R"("}}},{"occur":")" +
         second + R"(","query":{"term":{"field":"body","text":")" + b + R"("}}}]})";
}

}  // namespace

// Terms in every document of long runs pack whole postings blocks to zero bytes.
TEST_F(CliE2e, DenseTermsThroughTopAndCount) {
  // Documents 0, 3, 6 and so on hold `a b`, the others just `a`: 100 of the 300 hold `b` and all
  // of them hold `a`. Excluding `a` therefore leaves nothing, and the average length is (100 * 2 +
  // 200 * 1) / 300 = 4/3.
  std::vector<std::vector<std::string>> docs;
  for (int i = 0; i < 300; ++i)
    docs.push_back(i % 3 == 0 ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"a"});
  ASSERT_EQ(cli({"index", ix(), "--schema", (dir_ / "schema.json").string()}, body_lines(docs)).rc, 0);
  const std::string none = must_must_not("b", "a", "must_not");
  Ran r = search(none, {"--top", "1000"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(search(none, {"--count"}).out, "0\n");
  // Every "b" doc carries both scores: lengths 2 of an average 4/3.
  auto hits = lines(search(must_must_not("b", "a", "should"), {"--top", "1000"}).out);
  ASSERT_EQ(hits.size(), 100u);
  // At length 2 the length part is 2.2 / (1 + 1.65) = 0.830 for both terms. The idf of `b` is ln(1
  // + 200.5 / 100.5) = 1.097 and that of `a`, present everywhere, only 0.0017, so each hit scores
  // about 0.912.
  const double both = bm25(300, 100, 1, 2, 400.0 / 300) + bm25(300, 300, 1, 2, 400.0 / 300);
  for (const auto& h : hits) EXPECT_NEAR(h["score"].get<double>(), both, 1e-5) << h.dump();

  docs.clear();
  for (int i = 0; i < 10'000; ++i) {
    auto& d = docs.emplace_back(std::vector<std::string>{"alpha"});
    // `alpha` is in every document and `beta` in only two, 5,961 documents apart, so a search led
    // by `beta` has to move the inner clause forward by long jumps.
    if (i == 3000 || i == 8961) d.push_back("beta");
    if (i == 3000) d.push_back("zzz");
  }
  // The index command opens an index that is already there, so the old folder has to go first, or
  // the 300 earlier documents would stay in the results.
  fs::remove_all(ix());
  ASSERT_EQ(cli({"index", ix(), "--schema", (dir_ / "schema.json").string()}, body_lines(docs)).rc, 0);
  const std::string q =
      R"({"bool":[{"occur":"must","query":{"term":{"field":"body","text":"beta"}}},)"
      R"({"occur":"must","query":{"bool":[{"occur":"should","query":{"term":{"field":"body","text":"alpha"}}},)"
      R"({"occur":"should","query":{"regex":{"field":"body","pattern":"zz.*"}}}]}}]})";
  hits = lines(search(q, {"--top", "10"}).out);
  ASSERT_EQ(hits.size(), 2u);
  // Document 8961 has two tokens and document 3000 has three, so `beta` gives about 5.89 to the
  // first and 4.56 to the second. That lead is expected to outweigh what the regex clause adds to
  // document 3000.
  EXPECT_EQ(hits[0]["doc"], 8961);
  EXPECT_EQ(hits[1]["doc"], 3000);
  EXPECT_EQ(search(q, {"--count"}).out, "2\n");
}

TEST_F(CliE2e, RandomBooleanTreesAgreeWithTheModel) {
  // The fixed seed makes the documents and trees the same on each run of a build, so a failing
  // query comes up again.
  std::mt19937 rng(5);
  const auto docs = skarnel::query::testing::dense_run_docs(rng, 1500);
  ASSERT_EQ(cli({"index", ix(), "--schema", (dir_ / "schema.json").string()}, body_lines(docs)).rc, 0);
  std::map<std::string, double> df;
  double tokens = 0;
  for (const auto& d : docs) {
    tokens += d.size();
    // A DocWords holds each word once, so a document adds at most 1 to a word's document
    // frequency, while `tokens` above counts every repeat.
    for (const auto& w : DocWords(d.begin(), d.end())) ++df[w];
  }
  const double n = docs.size();
  for (int i = 0; i < 40; ++i) {
    const ModelTree tree =
        skarnel::query::testing::random_tree(rng, skarnel::query::testing::dense_run_words(), 3);
    const std::string q = model_json(tree, "body");
    std::map<int, double> want;
    for (size_t d = 0; d < docs.size(); ++d) {
      const DocWords set(docs[d].begin(), docs[d].end());
      if (!skarnel::query::testing::model_matches(tree, set)) continue;
      want[static_cast<int>(d)] = skarnel::query::testing::model_score(tree, set, [&](const std::string& w) {
        // The term frequency comes from the word list, where repeats survive; `set` only decides
        // what matches.
        const double tf = static_cast<double>(std::count(docs[d].begin(), docs[d].end(), w));
        return bm25(n, df[w], tf, static_cast<double>(docs[d].size()), tokens / n);
      });
    }
    // 2000 is above the 1500 documents asked for, so no hit is cut off and the whole result can be
    // compared.
    Ran r = search(q, {"--top", "2000"});
    ASSERT_EQ(r.rc, 0) << q << ": " << r.err;
    std::map<int, double> got;
    // Keyed by the document id alone, which relies on the input landing in one segment in input
    // order, so that docs[d] becomes document d.
    for (const auto& h : lines(r.out)) got[h["doc"].get<int>()] = h["score"].get<double>();
    ASSERT_EQ(got.size(), want.size()) << q;
    // The sizes are known to be equal here, so finding every wanted document also rules out
    // unwanted ones.
    for (const auto& [doc, score] : want) {
      ASSERT_TRUE(got.contains(doc)) << q << " lacks " << doc;
      // The tool prints single-precision scores, while the model adds up doubles. The tolerance is
      // absolute up to a score of 1 and relative above it: a score of 20 may differ by 0.002.
      EXPECT_NEAR(got[doc], score, 1e-4 * std::max(1.0, score)) << q << " doc " << doc;
    }
    EXPECT_EQ(search(q, {"--count"}).out, std::to_string(want.size()) + "\n") << q;
  }
}

// A stored index whose postings block disagrees with its skip entry: the search fails with the
// error instead of printing a shortened list.
TEST_F(CliE2e, DamagedBlockIsAnError) {
  // The search runs on a copy, so the stored fixture stays the same from run to run.
  fs::copy(SKARNEL_DAMAGED_BLOCK_INDEX, ix());
  for (const char* second : {"must_not", "should"}) {
    Ran r = search(must_must_not("b", "a", second), {"--top", "1000"});
    EXPECT_EQ(r.rc, 1) << second << ": " << r.out;
    // No hit may be printed before the failure, since the lines already written would look like a
    // complete, shorter result.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("postings block after doc 127 does not run strictly upwards to its last doc 250"),
              std::string::npos)
        << r.err;
  }
}

// Fields whose blocks carry no maximum: the pruned top 1 and top 10 are the heads of the full list.
TEST_F(CliE2e, TopKOnFieldsWithoutNormsOrFrequencies) {
  // Replaces the fixture's schema before indexing. `nn` records frequencies but no field lengths,
  // and `bas` has lengths but no frequencies, so each field leaves one quantity for the score to
  // vary with.
  std::ofstream(dir_ / "schema.json") << R"([
    {"name":"nn","type":"text","options":{"indexing":{"record":"freq","fieldnorms":false,"tokenizer":"default"},"stored":false,"fast":false}},
    {"name":"bas","type":"text","options":{"indexing":{"record":"basic","fieldnorms":true,"tokenizer":"default"},"stored":false,"fast":false}}
  ])";
  std::mt19937 rng(9);
  std::string input;
  for (int i = 0; i < 1200; ++i) {
    std::string nn, bas = "w";
    // Document 1000 holds `w` nine times and the others one to three times, which puts it first in
    // `nn`.
    const int tf = i == 1000 ? 9 : 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < tf; ++k) nn += "w ";
    // Document 900 has `w` alone, while the others carry 3 to 32 further words. Its `bas` is the
    // shortest and so ranks first there.
    const int filler = i == 900 ? 0 : 3 + static_cast<int>(rng() % 30);
    for (int k = 0; k < filler; ++k) bas += " x";
    input += R"({"nn":")" + nn + R"(","bas":")" + bas + "\"}\n";
  }
  ASSERT_EQ(cli({"index", ix(), "--schema", (dir_ / "schema.json").string()}, input).rc, 0);
  for (const char* field : {"nn", "bas"}) {
    const std::string q = R"({"term":{"field":")" + std::string(field) + R"(","text":"w"}})";
    // 5000 exceeds the 1200 documents, each of which holds `w` in both fields, so this list is
    // complete and serves as the reference.
    Ran full = search(q, {"--top", "5000"});
    ASSERT_EQ(full.rc, 0) << full.err;
    ASSERT_EQ(lines(full.out).size(), 1200u);
    EXPECT_EQ(lines(full.out)[0]["doc"], std::string(field) == "nn" ? 1000 : 900);
    // Comparing the outputs as text also checks ties: `nn` has only four different frequencies, so
    // many documents share a score, and the short lists have to break those ties exactly as the
    // full one does.
    for (size_t k : {1u, 10u}) {
      EXPECT_EQ(search(q, {"--top", std::to_string(k)}).out, first_lines(full.out, k))
          << field << " top " << k;
    }
  }
}

// The engine's damaged fixture indexes: every command answers with an error naming the damage,
// exits with 1 and changes no committed file; a delete retried after a killed writer succeeds.
TEST_F(CliE2e, DamagedIndexesFailWithoutLosingDocuments) {
  const std::string all = R"({"all":{}})";
  const std::string haus = R"({"term":{"field":"body","text":"haus"}})";
  struct Case {
    const char* fixture;
    std::vector<std::string> args;  // after the index folder
    std::string error;
    std::string count_after;  // of every document, when the index still opens
  } cases[] = {
      {"damaged_fast", {"merge"}, ".fast\"`): dictionary keys are not increasing", "80\n"},
      {"damaged_postings_with_deletes", {"merge"}, ".idx\"`): field \"body\"", "70\n"},
      {"segment_listed_twice", {"search", all, "--count"}, "is listed twice", ""},
      {"segment_listed_twice", {"merge"}, "is listed twice", ""},
      {"deleted_count_above_delete_file", {"search", all, "--count"}, "delete file marks 3 deleted docs", ""},
      {"deleted_count_above_delete_file", {"merge"}, "meta.json records 30", ""},
      {"deleted_count_above_delete_file", {"delete", "--term", "grp:none"}, "meta.json records 30", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.args[0]);
    // fs::copy reports an error for a file that already exists, so the copy of the previous case
    // is removed first.
    fs::remove_all(ix());
    // The path is relative to the working directory, so the test has to be started in a folder
    // beside `indexer`.
    fs::copy(fs::path("../indexer/testdata") / c.fixture, ix(), fs::copy_options::recursive);
    // Read before the command runs: the same bytes afterwards show that the failed command did not
    // commit a new list of segments.
    const std::string meta = slurp(fs::path(ix()) / "meta.json");
    std::vector<std::string> args{c.args[0], ix()};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    Ran r = cli(args);
    EXPECT_EQ(r.rc, 1) << r.err;
    EXPECT_NE(r.err.find("Data corrupted"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(slurp(fs::path(ix()) / "meta.json"), meta);
    // An empty `count_after` marks an index that cannot be opened for counting. In the other cases
    // both queries expect the same number, so every live document has to be reachable through the
    // postings of `haus` too.
    if (!c.count_after.empty()) {
      EXPECT_EQ(search(all, {"--count"}).out, c.count_after);
      EXPECT_EQ(search(haus, {"--count"}).out, c.count_after);
    }
  }

  fs::remove_all(ix());
  fs::copy("../indexer/testdata/leftover_delete_file", ix(), fs::copy_options::recursive);
  // The fixture contains the temporary file of a killed writer. The new delete has to succeed in
  // spite of it and clear it away.
  Ran r = cli({"delete", ix(), "--term", "grp:g0"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_FALSE(fs::exists(fs::path(ix()) / ".tmpK1lled"));
  EXPECT_EQ(search(all, {"--count"}).out, "27\n");
}
