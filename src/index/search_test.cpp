#include "index/search.h"

#include <gtest/gtest.h>

#include "index/file_index.h"
#include "index/test_util.h"

namespace tolvenar::index {
namespace {

using testing::add_path;

TEST(ScoreName, WorkedScores) {
  struct Case {
    std::string query;
    std::string name;
    uint32_t score;
  } cases[] = {
      {"report", "report", 1094},
      {"report", "report.pdf", 690},
      {"report", "2024_report.pdf", 485},
      {"report", "myreport.pdf", 288},
      {"pdf report", "2024_report.pdf", 885},
      {"report pdf", "2024_report.pdf", 885},
      {"rpt", "report.pdf", 3},
      {"repdf", "report.pdf", 9},
      {"ab", "a-x-b", 0},
      {"REPORT", "report", 1094},
      {"report", std::string(95, 'x') + "report", 200},  // 101 bytes: no length bonus
      {"zzz", "report.pdf", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(score_name(c.name, prepare_query(c.query)), c.score) << c.query << " / " << c.name;
}

TEST(PrepareQuery, WordsAndLooseGate) {
  auto q = prepare_query("  Größe\u3000Plan \t");
  EXPECT_EQ(q.words, (std::vector<std::string>{"grosse", "plan"}));
  EXPECT_TRUE(q.loose);
  EXPECT_FALSE(prepare_query("a b").loose);
  EXPECT_TRUE(prepare_query(" \t ").words.empty());
}

std::shared_ptr<FileIndex> index_with(RootTree tree, std::vector<std::pair<std::string, std::string>> roots,
                                      unsigned processors = 4) {
  IndexOptions o;
  o.processors = processors;
  auto index = FileIndex::create(std::nullopt, o);
  auto list = std::make_shared<fsops::RootList>();
  fsops::Place place{"/p", "/p", {}};
  for (const auto& [id, prefix] : roots) {
    place.root_ids.push_back(id);
    list->locations[id] = {"/p", prefix, prefix.empty() ? "/p" : "/p/" + prefix};
  }
  list->places.push_back(place);
  index->put_tree("/p", std::move(tree));
  index->sync_roots(list);
  return index;
}

std::vector<std::string> rels(const IndexSearchResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.items) out.push_back(e.root_id + ":" + e.rel);
  return out;
}

TEST(Search, StrongHitsFillFirstThenLoose) {
  RootTree t = RootTree::make("/p", nullptr);
  for (int i = 0; i < 25; ++i) add_path(t, "report" + std::to_string(i));
  auto index = index_with(std::move(t), {{"r", ""}});
  auto r = index->search("report", {}, 10);
  EXPECT_EQ(r.total, 25u);
  EXPECT_EQ(r.items.size(), 10u);

  RootTree u = RootTree::make("/p", nullptr);
  for (int i = 0; i < 4; ++i) add_path(u, "abc" + std::to_string(i));
  for (int i = 0; i < 30; ++i) add_path(u, "a_b_c" + std::to_string(i));
  auto index2 = index_with(std::move(u), {{"r", ""}});
  auto r2 = index2->search("abc", {}, 10);
  EXPECT_EQ(r2.total, 34u);
  ASSERT_EQ(r2.items.size(), 10u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(r2.items[i].name.starts_with("abc"));
  for (int i = 4; i < 10; ++i) EXPECT_TRUE(r2.items[i].name.starts_with("a_b_c"));
  EXPECT_GT(r2.micros + 1, 0u);
}

TEST(Search, EmptyQueryAndZeroLimit) {
  auto index = index_with(testing::tree_of({"a"}), {{"r", ""}});
  for (auto [q, limit] : {std::pair<const char*, uint64_t>{"   ", 10}, {"a", 0}}) {
    auto r = index->search(q, {}, limit);
    EXPECT_EQ(r.total, 0u);
    EXPECT_TRUE(r.items.empty());
    EXPECT_EQ(r.micros, 0u);
  }
}

TEST(Search, ScopesKindsAndNestedRoots) {
  RootTree t = testing::tree_of(
      {"Projekt/", "Projekt/plan.pdf", "Projekt/Plan/", "plan.txt", "Other/", "Other/plan.dwg"});
  auto index = index_with(std::move(t), {{"company", ""}, {"proj", "Projekt"}});
  auto all = index->search("plan", {}, 100);
  // A node below a nested root is reached through the nearest root.
  EXPECT_EQ(rels(all), (std::vector<std::string>{"proj:Plan", "proj:plan.pdf", "company:plan.txt",
                                                 "company:Other/plan.dwg"}));
  SearchScope only_company{{"company"}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(index->search("plan", only_company, 100).total, 4u);
  SearchScope folders{{}, std::nullopt, std::nullopt, "folder"};
  EXPECT_EQ(rels(index->search("plan", folders, 100)), (std::vector<std::string>{"proj:Plan"}));
  SearchScope upper{{}, std::nullopt, std::nullopt, "FOLDER"};
  EXPECT_EQ(index->search("plan", upper, 100).total, 4u);
  SearchScope below{{}, "company", "Other", std::nullopt};
  EXPECT_EQ(rels(index->search("plan", below, 100)), (std::vector<std::string>{"company:Other/plan.dwg"}));
  SearchScope rel_only{{}, std::nullopt, "Other", std::nullopt};
  EXPECT_EQ(index->search("plan", rel_only, 100).total, 4u);
  // A root's own folder is no hit of its own scope.
  SearchScope proj{{}, "proj", std::nullopt, std::nullopt};
  EXPECT_EQ(rels(index->search("projekt", proj, 100)), std::vector<std::string>{});
  SearchScope missing{{}, "nope", std::nullopt, std::nullopt};
  EXPECT_EQ(index->search("plan", missing, 100).total, 0u);
}

TEST(Search, ParallelChunksGiveTheSameHits) {
  auto build = [](int files) {
    RootTree t = RootTree::make("/p", nullptr);
    t.nodes.reserve(files + 1);
    for (int i = 1; i < files; ++i) {
      NodeData d;
      std::string name = (i % 97 == 0 ? "Bericht_" : "datei_") + std::to_string(i) + ".txt";
      t.add_node(d, name, fold_for_search(name));
    }
    t.sort_children(0);
    return t;
  };
  for (int nodes : {39999, 40000}) {
    auto serial = index_with(build(nodes), {{"r", ""}}, 1);
    auto parallel = index_with(build(nodes), {{"r", ""}}, 8);
    auto a = serial->search("bericht", {}, 50);
    auto b = parallel->search("bericht", {}, 50);
    EXPECT_EQ(a.total, b.total);
    EXPECT_EQ(rels(a), rels(b)) << nodes;
  }
}

}  // namespace
}  // namespace tolvenar::index
