#include "index/search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "index/file_index.h"
#include "index/index_file.h"
#include "index/name_index.h"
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


// ---- The indexed search against the scan, on random trees and queries ----

namespace fs = std::filesystem;

const char* const kWords[] = {"Bericht", "Plan",   "Übersicht", "Größe", "straße", "Maß",    "ÄRGER",
                              "öl",      "Zürich", "Angebot",   "a",     "ab",     "x",      "Q1",
                              "2024",    "v2",     "über",      "GRUNDRISS", "müller", "MÜLLER", "café",
                              "Ölfass",  "ß",      "07",        "Notiz"};
const char* const kSeps[] = {"_", " ", "-", ".", ""};
const char* const kExts[] = {"", ".pdf", ".DWG", ".txt", ".xlsx"};

struct Names {
  std::mt19937 rng{20261219};
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
  std::string word() { return kWords[pick(std::size(kWords))]; }
  std::string name() {
    std::string n = word();
    for (size_t i = pick(3); i > 0; --i) {
      n += kSeps[pick(std::size(kSeps))];
      n += word();
    }
    if (pick(3) == 0) n += std::to_string(pick(3000));
    if (pick(12) == 0)
      while (n.size() <= 100) {  // no length bonus
        n += '-';
        n += word();
      }
    return n + kExts[pick(std::size(kExts))];
  }
  // The first `chars` characters of a word (UTF-8 kept whole).
  std::string cut(const std::string& w, size_t chars) {
    size_t i = 0;
    for (size_t c = 0; i < w.size() && c < chars; ++c)
      do ++i;
      while (i < w.size() && (uint8_t(w[i]) & 0xC0) == 0x80);
    return w.substr(0, i);
  }
  std::string query() {
    switch (pick(9)) {
      case 0: return cut(word(), 1);
      case 1: return cut(word(), 2);
      case 2: return cut(word(), 3 + pick(5));
      case 3: return cut(word(), 2 + pick(4)) + " " + cut(word(), 1 + pick(4));
      case 4: {  // letters in order with gaps: loose hits
        std::string w = word(), q;
        for (size_t i = 0; i < w.size() && q.size() < 4; i += 1 + pick(2))
          if ((uint8_t(w[i]) & 0x80) == 0) q += w[i];
        return q.empty() ? "rpt" : q;
      }
      case 5: return std::to_string(pick(40));
      case 6:  // a word and a number, three words, a separator as a word
        return cut(word(), 3 + pick(5)) + " " + std::to_string(pick(40)) +
               (pick(2) ? " " + cut(word(), 1 + pick(4)) : "") +
               (pick(3) ? "" : std::string(" ") + kSeps[pick(4)]);
      case 7: {  // words that can begin a name together, or the same word twice
        std::string w = word();
        return cut(w, 1 + pick(6)) + " " + cut(w, 1 + pick(6));
      }
      default: return cut(word(), 3 + pick(5)) + " " + cut(word(), 3 + pick(5));
    }
  }
};

struct ScopeCase {
  SearchScope scope;
  const char* label;
};

std::vector<ScopeCase> scope_cases() {
  return {
      {{}, "all"},
      {{{}, std::nullopt, std::nullopt, "folder"}, "folders"},
      {{{}, std::nullopt, std::nullopt, "file"}, "files"},
      {{{"deep", "proj"}, std::nullopt, std::nullopt, std::nullopt}, "two roots"},
      {{{}, "deep", std::nullopt, std::nullopt}, "root below the place"},
      {{{}, "all", "Archiv", "file"}, "folder of a root"},
      {{{}, "proj", "Teil A", std::nullopt}, "folder of a nested root"},
  };
}

void expect_same(const FileIndex& index, Names& gen, const std::string& phase, int queries) {
  const auto scopes = scope_cases();
  const uint64_t limits[] = {1, 5, 20, 100};
  for (int i = 0; i < queries; ++i) {
    const std::string q = gen.query();
    const auto& sc = scopes[gen.pick(scopes.size())];
    const uint64_t limit = limits[gen.pick(std::size(limits))];
    auto a = index.search(q, sc.scope, limit);
    auto b = index.search_by_scan(q, sc.scope, limit);
    ASSERT_EQ(a.total, b.total) << phase << ": \"" << q << "\" " << sc.label << " limit " << limit;
    ASSERT_EQ(rels(a), rels(b)) << phase << ": \"" << q << "\" " << sc.label << " limit " << limit;
  }
}

TEST(SearchIndex, AnswersAsTheScanThroughScansAndChanges) {
  testing::TempDir d;
  Names gen;
  const std::vector<std::string> folders = {"", "Projekt 1", "Projekt 1/Teil A", "Archiv", "x", "x/y", "x/y/z"};
  std::vector<fs::path> files;
  for (int i = 0; i < 900; ++i) {
    auto p = d.path / folders[gen.pick(folders.size())] / gen.name();
    if (fs::exists(p)) continue;
    d.file(fs::relative(p, d.path).string());
    files.push_back(p);
  }
  for (int i = 0; i < 40; ++i) {
    auto rel = folders[gen.pick(folders.size())] + "/" + gen.name();
    if (!fs::exists(d.path / rel)) d.folder(rel);
  }
  IndexOptions o;
  o.processors = 4;
  auto index = FileIndex::create(std::nullopt, o);
  auto list = std::make_shared<fsops::RootList>();
  const std::string key = d.path.string();
  list->places.push_back({key, key, {"all", "proj", "deep"}});
  list->locations["all"] = {key, "", key};
  list->locations["proj"] = {key, "Projekt 1", key + "/Projekt 1"};
  list->locations["deep"] = {key, "x/y", key + "/x/y"};
  index->sync_roots(list);
  index->wait_scans();
  expect_same(*index, gen, "scanned", 400);

  // Removals, renames of files and of a folder, new files: the program's own operations and
  // watcher-style folder updates.
  std::vector<fs::path> touched;
  for (int i = 0; i < 150 && !files.empty(); ++i) {
    size_t k = gen.pick(files.size());
    fs::path p = files[k];
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(k));
    if (i % 2) {
      fs::remove(p);
    } else {
      fs::path to = p.parent_path() / gen.name();
      if (fs::exists(to)) continue;
      fs::rename(p, to);
      touched.push_back(to);
    }
    touched.push_back(p);
  }
  fs::rename(d.path / "Projekt 1/Teil A", d.path / "Projekt 1/Teil B");
  touched.push_back(d.path / "Projekt 1/Teil A");
  touched.push_back(d.path / "Projekt 1/Teil B");
  for (int i = 0; i < 120; ++i) {
    auto p = d.path / folders[gen.pick(4)] / gen.name();
    if (fs::exists(p) || !fs::exists(p.parent_path())) continue;
    d.file(fs::relative(p, d.path).string());
    touched.push_back(p);
  }
  index->refresh_paths(touched);
  expect_same(*index, gen, "changed", 400);
  fs::rename(d.path / "Projekt 1/Teil B", d.path / "Projekt 1/Teil A");
  index->apply_changes(key, std::vector<std::string>{"Projekt 1"});
  expect_same(*index, gen, "renamed back", 200);

  // Enough new names at once that the index lists the tree again in the middle of the update.
  d.folder("viele");
  for (int i = 0; i < 4500; ++i) d.file("viele/" + gen.name() + "-" + std::to_string(i));
  index->apply_changes(key, std::vector<std::string>{""});
  expect_same(*index, gen, "many added", 300);
  fs::remove_all(d.path / "viele");
  index->apply_changes(key, std::vector<std::string>{""});
  expect_same(*index, gen, "many removed", 200);
}

// Each query in each kind and limit answers as the scanning search.
void expect_kinds_as_scan(const FileIndex& index, std::initializer_list<const char*> queries,
                          std::initializer_list<uint64_t> limits, const std::string& phase) {
  for (const char* q : queries)
    for (const char* kind : {"", "folder", "file"})
      for (uint64_t limit : limits) {
        SearchScope sc;
        if (*kind) sc.kind = kind;
        auto a = index.search(q, sc, limit);
        auto b = index.search_by_scan(q, sc, limit);
        ASSERT_EQ(a.total, b.total) << phase << ": " << q << " " << kind << " " << limit;
        ASSERT_EQ(rels(a), rels(b)) << phase << ": " << q << " " << kind << " " << limit;
      }
}

TEST(SearchIndex, LongWordsCountAndRankAsTheScan) {
  // A word of four bytes or more takes its best hits from the names beginning with it and its
  // count from the candidates, reading only names in which a pair repeats: names that hold every
  // trigram of "grund" or "2024x" but not the word (a pair of letters or one with a digit
  // repeated), names with a repeat that do hold it, later hits after a separator or a letter,
  // folders, and names added and removed after the build.
  testing::TempDir d;
  for (int i = 0; i < 40; ++i) d.file("grundriss_" + std::to_string(i) + (i % 2 ? ".pdf" : ".dwg"));
  for (int i = 0; i < 12; ++i) d.file("Plan grundriss " + std::to_string(i));
  for (int i = 0; i < 6; ++i) d.file("altgrundriss" + std::to_string(i));
  for (int i = 0; i < 5; ++i) d.file("2024x_" + std::to_string(i));
  for (const char* n : {"grunxund", "grunnund", "rundgru.txt", "GRUND", "grund", "grundrisz", "grundgrund",
                        "2024 024x", "plan 2024x", "a2024x", "2024x2024x"})
    d.folder(n);
  d.folder("Grundriss Ordner/sub");
  IndexOptions o;
  o.processors = 4;
  auto index = FileIndex::create(std::nullopt, o);
  auto list = std::make_shared<fsops::RootList>();
  const std::string key = d.path.string();
  list->places.push_back({key, key, {"all"}});
  list->locations["all"] = {key, "", key};
  index->sync_roots(list);
  index->wait_scans();
  auto check = [&](const std::string& phase) {
    expect_kinds_as_scan(*index,
                         {"grund", "grundriss", "grundr", "rund", "undriss", "grundrisz", "grunx", "2024x", "024x",
                          "grund 2024x", "plan grund", "grund g", "2024x 0", "grundriss grund", "grund 1"},
                         {1, 3, 20, 100}, phase);
  };
  check("scanned");
  // Added first (new slots after every listed node), then removed (freed slots).
  std::vector<fs::path> touched;
  for (const char* n :
       {"grund.txt", "aa grund", "grundriss_neu", "grunxund2", "Grundriss Ordner/sub/grund"}) {
    d.file(n);
    touched.push_back(d.path / n);
  }
  index->refresh_paths(touched);
  check("added");
  touched.clear();
  for (int i : {0, 3, 5}) {
    auto p = d.path / ("grundriss_" + std::to_string(i) + (i % 2 ? ".pdf" : ".dwg"));
    fs::remove(p);
    touched.push_back(p);
  }
  index->refresh_paths(touched);
  check("removed");
}

// A posting list's reader takes eight one-byte deltas at once: wider deltas anywhere in such a
// window, near the list's end and in short lists come back as coded.
TEST(NameIndexLists, EveryDeltaWidthReadsBack) {
  auto code = [](const std::vector<uint32_t>& deltas) {
    std::vector<uint8_t> out;
    for (uint32_t v : deltas) {
      for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>(v | 0x80));
      out.push_back(static_cast<uint8_t>(v));
    }
    return out;
  };
  std::vector<std::vector<uint32_t>> cases = {
      {}, {1}, {300}, {1, 1, 1, 1, 1, 1, 1}, {5, 5, 5, 5, 5, 5, 5, 5}};
  for (uint32_t wide : {128u, 16'384u, 2'097'152u, 268'435'455u})
    for (size_t at = 0; at < 17; ++at) {
      std::vector<uint32_t> d(17, 3);
      d[at] = wide;
      cases.push_back(d);
    }
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::vector<uint32_t> d(rng() % 40);
    for (auto& v : d) v = rng() % 8 == 0 ? 1 + rng() % 20'000 : 1 + rng() % 127;
    cases.push_back(d);
  }
  for (const auto& deltas : cases) {
    const auto bytes = code(deltas);
    NameIndex::List l{bytes.data(), bytes.data() + bytes.size(), static_cast<uint32_t>(deltas.size())};
    std::vector<uint32_t> want, got;
    uint32_t node = 0;
    for (uint32_t v : deltas) want.push_back(node += v);
    each_node(l, [&](uint32_t n) { got.push_back(n); });
    ASSERT_EQ(got, want) << "deltas: " << deltas.size();
  }
}

// A long word held by most of a large tree: its count reads so many postings that its lists are
// cut on two threads. Names missing a trigram, holding every trigram but not the word (a pair
// repeated), folders and a word behind a letter or a separator count and rank as the scan's; so
// do short words that begin no name, whose best hits are read length by length in batches.
TEST(SearchIndex, LongWordOfManyNamesCountsAsTheScan) {
  RootTree t = RootTree::make("/p", nullptr);
  const char* forms[] = {"Grundrissplan_",
                         "grundrisplan ",
                         "Alt-Grundrissplan ",
                         "altgrundrissplan",
                         "grundrissplagrundrissplan",
                         "rissplangrund",
                         "grundriss_rissplan"};
  for (int i = 0; i < 160'000; ++i) {
    NodeData d;
    d.folder = i % 13 == 0;
    std::string name = forms[i % 7] + std::to_string(i * 7919 % 160'000);
    t.add_node(d, name, fold_for_search(name));
  }
  t.sort_children(0);
  for (unsigned processors : {1u, 2u}) {
    auto index = index_with(RootTree(t), {{"r", ""}}, processors);
    expect_kinds_as_scan(*index,
                         {"grundrissplan", "rundrissplan", "grundrisspla", "rissplan", "plangrund", "p", "pl", "ssp"},
                         {1, 100},
                         "on " + std::to_string(processors) + " processors");
  }
}

// Several words held by many names of a large tree: the count comes from bitmaps of each word
// (a byte or pair nearly every name holds from the few names lacking it), the best hits are read
// shortest first. Names holding every trigram of a word but not the word, names equal to a word
// or beginning with the second one, words behind a letter, names past the length bonus, folders,
// and names removed, added and put into a freed slot after the build count and rank as the scan's;
// so do words mostly behind a digit, whose highest scores stay far above the real ones.
TEST(SearchIndex, SeveralWordsOfManyNamesCountAndRankAsTheScan) {
  RootTree t = RootTree::make("/p", nullptr);
  const char* forms[] = {"Bericht_", "bericht ", "Alt-Bericht ", "altbericht", "berichtbericht",
                         "richtberich", "2 bericht ", "Bericht"};
  for (int i = 0; i < 60'000; ++i) {
    NodeData d;
    d.folder = i % 13 == 0;
    std::string name = forms[i % 8];
    if (i % 16) name += (i % 5 ? "-20" : "20") + std::to_string(10 + i % 30);
    name += "_" + std::to_string(i * 7919 % 60'000);
    if (i % 9 == 0) name += std::string(90, 'x');
    t.add_node(d, name, fold_for_search(name));
  }
  for (const char* n : {"bericht", "bericht 2", "2", "be"}) {
    NodeData d;
    t.add_node(d, n, fold_for_search(n));
  }
  t.sort_children(0);
  t.index_names(2);
  for (uint32_t n : {3u, 17u, 250u, 4001u}) t.remove_node(n);
  for (const char* n : {"Bericht-2024_neu", "bericht", "2024 bericht", "xbericht2"}) {
    NodeData d;
    t.place_sorted(t.add_node(d, n, fold_for_search(n)));
  }
  for (unsigned processors : {1u, 2u}) {
    auto index = index_with(RootTree(t), {{"r", ""}}, processors);
    expect_kinds_as_scan(*index,
                         {"bericht 2", "bericht 20", "bericht 202", "bericht 2024", "2 bericht", "bericht be",
                          "bericht bericht", "be 2", "b 2", "richt 20", "bericht -", "- 20", "icht 2 0", "bericht 2x",
                          "bericht 0", "richt 1"},
                         {1, 100}, "on " + std::to_string(processors) + " processors");
  }
}

// The saved index is taken only whole and for the same number of nodes.
TEST(SearchIndex, SavedNameIndexIsTakenOnlyWhole) {
  RootTree t = testing::tree_of({"Bericht 2024.pdf", "Pläne/", "Pläne/Grundriss_EG.dwg", "a"});
  t.index_names(1);
  std::string bytes;
  t.names.append_to(bytes, 42);
  NameIndex back;
  uint64_t sum = 0;
  ASSERT_TRUE(back.read_from(bytes, t.nodes.size(), 1, sum));
  EXPECT_EQ(sum, 42u);
  EXPECT_TRUE(back.on());
  std::string again;
  back.append_to(again, 42);
  EXPECT_EQ(again, bytes);
  for (size_t cut : {size_t(0), size_t(8), size_t(16), bytes.size() / 2, bytes.size() - 1})
    EXPECT_FALSE(back.read_from(bytes.substr(0, cut), t.nodes.size(), 1, sum)) << cut;
  EXPECT_FALSE(back.on());
  EXPECT_FALSE(back.read_from(bytes + "x", t.nodes.size(), 1, sum));
  EXPECT_FALSE(back.read_from(bytes, t.nodes.size() + 1, 1, sum));
  std::string flipped = bytes;
  flipped[bytes.size() / 3] ^= 4;
  EXPECT_FALSE(back.read_from(flipped, t.nodes.size(), 1, sum));
}

TEST(SearchIndex, LargeTreeAnswersAsTheScan) {
  // Built and searched on several threads (50,000 nodes and more).
  Names gen;
  RootTree t = RootTree::make("/p", nullptr);
  std::vector<uint32_t> dirs{0};
  for (const char* f : {"Projekt 1/", "Projekt 1/Teil A/", "Archiv/", "x/", "x/y/"}) dirs.push_back(add_path(t, f));
  for (int i = 0; i < 60'000; ++i) {
    NodeData d;
    d.parent = dirs[gen.pick(dirs.size())];
    d.folder = gen.pick(20) == 0;
    std::string name = gen.name() + "~" + std::to_string(i);
    uint32_t n = t.add_node(d, name, fold_for_search(name));
    if (d.folder) dirs.push_back(n);
  }
  for (uint32_t n = 0; n < t.nodes.size(); ++n) t.sort_children(n);
  // The same tree read back from its file, whose name index was built for the written numbering;
  // written again unchanged, the loaded tree gives the same bytes.
  const std::string bytes = encode_index({{"/p", &t}});
  auto back = read_index_file(bytes);
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE((*back)[0].second.names.on());
  EXPECT_EQ(encode_index({{"/p", &(*back)[0].second}}), bytes);
  const std::vector<std::pair<std::string, std::string>> roots{
      {"all", ""}, {"proj", "Projekt 1"}, {"deep", "x/y"}};

  // Where the name indexes begin: after the header, the place's texts and the node records; the
  // one section sits between the marks, its place count and its length, and the block's length.
  size_t names_at = 12 + 4 + 2 + 4 + 2 + 4;
  for (uint32_t n = 1; n < t.nodes.size(); ++n) names_at += kNodeRecordBytes + t.name(n).size();
  const size_t section_at = names_at + 8 + 4 + 8;
  ASSERT_EQ(bytes.substr(names_at, 8), "TNNAMES1");
  ASSERT_EQ(bytes.size(), section_at + uint8_t(bytes[section_at - 8]) +
                              (uint64_t(uint8_t(bytes[section_at - 7])) << 8) +
                              (uint64_t(uint8_t(bytes[section_at - 6])) << 16) + 16);
  // An index that does not fit its names is built from them again; the tree is kept.
  std::string flipped = bytes, renamed = bytes, none = bytes.substr(0, names_at);
  // The index ends with its counts of names holding each byte and each pair, by kind.
  const size_t byte_counts = bytes.size() - 16 - 4 * (512 + 65536 * 2);
  for (size_t i = 0; i < 512; ++i) flipped[byte_counts + 4 * i] ^= 1;
  for (size_t at = renamed.find("Bericht"); at < names_at; at = renamed.find("Bericht", at)) renamed[at + 1] = 'a';
  auto index = index_with(std::move(t), roots, 4);
  expect_same(*index, gen, "large", 80);
  auto loaded = index_with(std::move((*back)[0].second), roots, 4);
  expect_same(*loaded, gen, "large, loaded", 80);
  for (const auto& [label, file] : {std::pair<const char*, const std::string*>{"counts changed", &flipped},
                                    {"a name changed", &renamed},
                                    {"no name index", &none}}) {
    auto damaged = read_index_file(*file);
    ASSERT_TRUE(damaged) << label << ": " << damaged.error();
    ASSERT_TRUE((*damaged)[0].second.names.on()) << label;
    auto rebuilt = index_with(std::move((*damaged)[0].second), roots, 4);
    expect_same(*rebuilt, gen, label, 40);
  }
}

}  // namespace
}  // namespace tolvenar::index
