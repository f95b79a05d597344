// A damaged or missing base never takes the person's work with it: a child process makes the
// first start (the sample before any choice, then a local workspace) and appends tasks until it
// is killed; the base is then damaged in each way a disk or a hand can, and the next start, done
// the way the front end does it (load, replay, the writes it makes next), must still hold every
// acknowledged task: in the page when a copy of the work exists, else in the files kept aside.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>
#include <set>

#include "statefile/test_support.h"

namespace tolvenar::statefile::testing {
namespace {

using skarnel::json::Json;

constexpr int kTasks = 57;

std::string envelope(std::string_view mode, bool signed_in, std::string_view company, uint64_t seq) {
  return fmt::format(
      R"({{"format":1,"mode":"{}","state":{{"version":3,"me":"u-local","signedIn":{},)"
      R"("company":{{"id":"co","name":"{}"}},"tasks":[]}},"known":[],"savedAt":"2026-01-01T00:00:00.000Z",)"
      R"("seq":{},"digest":{{"v":1}}}})",
      mode, signed_in ? "true" : "false", company, seq);
}
const std::string kSample = envelope("demo", false, "Beispiel GmbH", 0);
const std::string kLocal = envelope("local", true, "Mein Unternehmen", 0);

std::string task_line(uint64_t seq) {
  return fmt::format(
      R"({{"seq":{},"patches":[{{"op":"ins","path":["tasks"],"value":{{"id":"t-{}","title":"Aufgabe {} – Prüfung"}},"after":null,"index":0}}]}})",
      seq, seq, seq);
}

// What a start of the page makes of the store: the state it shows, and the writes it makes.
struct Page {
  std::optional<Json> state;
  std::string company;
  std::set<std::string> tasks;
  uint64_t max_seq = 0;
  std::optional<Json> replaced;  // the store's note on a damaged or missing base
  bool stopped = false;
  bool lines = false;
};

Page open_page(StateStore& store) {
  Page page;
  const std::string text = state_load(store, false);
  uint64_t base = 0;
  if (!text.empty()) {
    Json env = Json::parse(text.substr(0, text.find('\n')));
    page.state = env["state"];
    page.company = env["state"]["company"]["name"];
    for (const auto& t : env["state"]["tasks"]) page.tasks.insert(t["id"].get<std::string>());
    base = env.value("seq", uint64_t{0});
  }
  page.max_seq = base;
  const std::string journal = state_journal(store);
  size_t start = 0;
  while (start < journal.size()) {
    size_t nl = journal.find('\n', start);
    if (nl == std::string::npos) nl = journal.size();
    const std::string line = journal.substr(start, nl - start);
    start = nl + 1;
    if (is_blank(line)) continue;
    Json o = Json::parse(line, nullptr, false);
    if (o.is_object() && o.contains("zustandErsetzt")) page.replaced = o["zustandErsetzt"];
    if (!o.is_object() || !o.contains("seq") || !o["seq"].is_number_unsigned()) {
      page.stopped = true;
      continue;
    }
    page.lines = true;
    const auto seq = o["seq"].get<uint64_t>();
    page.max_seq = std::max(page.max_seq, seq);
    if (page.stopped || seq <= base) continue;
    for (const auto& p : o.value("patches", Json::array()))
      if (p.value("op", "") == "ins") page.tasks.insert(p["value"]["id"].get<std::string>());
  }
  // The writes of a start: nothing while it asks (no state to show but a damaged one), a snapshot
  // at once after a replaced base or a damaged journal, a whole state without a number when a
  // state came without journal lines.
  if (!page.state) return page;
  std::string tasks;
  for (const auto& id : page.tasks) tasks += fmt::format("{}{{\"id\":\"{}\"}}", tasks.empty() ? "" : ",", id);
  const std::string body = fmt::format(
      R"({{"format":1,"mode":"local","state":{{"signedIn":true,"company":{{"name":"{}"}},"tasks":[{}]}},"seq":{}}})",
      page.company, tasks, page.max_seq);
  Headers h;
  if (page.replaced || page.stopped || page.lines) h["x-tolvenar-seq"] = std::to_string(page.max_seq);
  EXPECT_TRUE(state_save(store, RawBody(std::string(body)), h));
  return page;
}

// Every file under `dir`, one after the other.
std::string all_bytes(const fs::path& dir) {
  std::string out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out += slurp(e.path()) + "\n";
  return out;
}

// The first start, as the page makes it: the sample saved before the choice, then the local
// workspace, then one journal line per task, each reported once the store took it.
[[noreturn]] void first_start(const fs::path& dir, int out) {
  ManualClock clock;
  StateStore store(dir, clock);
  if (!state_load(store, false).empty()) _exit(4);
  Headers h{{"x-tolvenar-seq", "0"}};
  if (!state_save(store, RawBody(std::string(kSample)), h)) _exit(2);
  clock.advance_seconds(20);
  if (!state_save(store, RawBody(std::string(kLocal)), h)) _exit(2);
  for (uint64_t seq = 1;; ++seq) {
    clock.advance_seconds(3);
    if (!state_append(store, RawBody(task_line(seq)))) _exit(2);
    const std::string ack = fmt::format("{}\n", seq);
    if (::write(out, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size())) _exit(3);
  }
}

// Runs the first start until at least `want` tasks were acknowledged, then kills it; answers the
// highest acknowledged task.
uint64_t first_start_killed(const fs::path& dir, uint64_t want, std::mt19937& rng) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    first_start(dir, fds[1]);
  }
  ::close(fds[1]);
  uint64_t acked = 0;
  std::string pending;
  char buf[512];
  auto take = [&] {
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      acked = std::max<uint64_t>(acked, std::stoull(pending.substr(0, nl)));
      pending.erase(0, nl + 1);
    }
  };
  while (acked < want) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    take();
  }
  ::usleep(rng() % 3000);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the first start ended by itself: " << status;
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) pending.append(buf, static_cast<size_t>(n));
  take();
  ::close(fds[0]);
  return acked;
}

struct Damage {
  const char* name;
  void (*apply)(const fs::path& state);
};
const Damage kDamages[] = {
    {"one byte flipped",
     [](const fs::path& p) {
       std::string s = slurp(p);
       s[s.find("\"state\":") + 7] ^= 0x22;  // the colon becomes a control character
       spit(p, s);
     }},
    {"one byte not UTF-8",
     [](const fs::path& p) {
       std::string s = slurp(p);
       s[s.size() / 3] = '\xff';
       spit(p, s);
     }},
    {"cut to two thirds", [](const fs::path& p) { spit(p, slurp(p).substr(0, slurp(p).size() * 2 / 3)); }},
    {"empty", [](const fs::path& p) { spit(p, ""); }},
    {"missing", [](const fs::path& p) { fs::remove(p); }},
};

std::set<std::string> task_ids(uint64_t upto) {
  std::set<std::string> out;
  for (uint64_t i = 1; i <= upto; ++i) out.insert(fmt::format("t-{}", i));
  return out;
}

// The whole road from the first start: the sample is never kept as a copy of the work, the
// local workspace is, and every damage of the base comes back as the copy and the journal on it.
TEST_F(StoreTest, DamagedBaseAfterAKilledFirstStartKeepsEveryTask) {
  std::mt19937 rng(20261225);
  for (const auto& d : kDamages) {
    SCOPED_TRACE(d.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const uint64_t acked = first_start_killed(dir, kTasks, rng);
    ASSERT_GE(acked, static_cast<uint64_t>(kTasks));
    d.apply(dir / "state.json");
    LogMark mark;

    StateStore next(dir, clock);
    Page page = open_page(next);
    ASSERT_TRUE(page.state) << "no state to show";
    EXPECT_EQ(page.company, "Mein Unternehmen");
    for (const auto& id : task_ids(acked)) EXPECT_TRUE(page.tasks.count(id)) << id << " is lost";
    ASSERT_TRUE(page.replaced);
    EXPECT_TRUE((*page.replaced)["kopie"].is_string());
    EXPECT_NE(mark.since().find("[zustand] state.json "), std::string::npos) << mark.since();
    EXPECT_NE(mark.since().find("; geladen: Sicherung backups/state-"), std::string::npos) << mark.since();

    // The start after that one finds a sound state with every task, and no note.
    StateStore third(dir, clock);
    Page again = open_page(third);
    EXPECT_FALSE(again.replaced);
    for (const auto& id : task_ids(acked)) EXPECT_TRUE(again.tasks.count(id)) << id << " is lost later";
  }
}

// A folder of the older store: the only copy is the sample the first start wrote before the
// choice. Nothing of the work can be shown, so the start writes nothing until asked, and the
// damaged base and its journal stay in the data folder under their own names.
TEST_F(StoreTest, DamagedBaseWithOnlyThePreChoiceCopyAsksAndKeepsBoth) {
  for (const auto& d : kDamages) {
    SCOPED_TRACE(d.name);
    fs::remove_all(dir);
    spit(dir / "backups" / "state-1699999000.json", kSample);
    spit(dir / "state.json", kLocal);
    std::string journal;
    for (int i = 1; i <= kTasks; ++i) journal += task_line(i) + "\n";
    spit(dir / "state.journal", journal);
    const std::string damaged_before = [&] {
      d.apply(dir / "state.json");
      return fs::exists(dir / "state.json") ? slurp(dir / "state.json") : std::string();
    }();

    StateStore next(dir, clock);
    Page page = open_page(next);
    EXPECT_FALSE(page.state) << "the sample was shown in place of the work";
    ASSERT_TRUE(page.replaced);
    EXPECT_TRUE((*page.replaced)["kopie"].is_null());
    EXPECT_FALSE(exists("state.json"));
    EXPECT_FALSE(exists("state.journal"));
    ASSERT_TRUE((*page.replaced)["journal"].is_string());
    EXPECT_EQ(file((*page.replaced)["journal"].get<std::string>()), journal);
    if (!damaged_before.empty())
      EXPECT_EQ(file((*page.replaced)["datei"].get<std::string>()), damaged_before);
    // Asked again at the next start: nothing changed meanwhile.
    StateStore later(dir, clock);
    EXPECT_TRUE(open_page(later).replaced);
    // The person starts anew: the new state neither mixes with the old journal nor drops it.
    ASSERT_TRUE(state_save(later, RawBody(std::string(kSample)), {{"x-tolvenar-seq", "0"}}));
    EXPECT_FALSE(exists("state.journal"));
    const std::string everything = all_bytes(dir);
    for (const auto& id : task_ids(kTasks))
      EXPECT_NE(everything.find("\"" + id + "\""), std::string::npos) << id;
  }
}

// The other routes into "a damaged base replaces the data or drops the journal".
TEST_F(StoreTest, EveryRouteFromADamagedBaseKeepsTheWork) {
  std::string journal;
  for (int i = 1; i <= 5; ++i) journal += task_line(i) + "\n";
  const std::string work_copy = envelope("local", true, "Mein Unternehmen", 0);
  struct Route {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    const char* copy;  // the kept copy answered, empty for none
    std::set<std::string> shown;
  } routes[] = {
      {"newest copy damaged, an older one of the work",
       [&](const fs::path& d) {
         spit(d / "backups" / "state-100.json", work_copy);
         spit(d / "backups" / "state-200.json", work_copy.substr(0, 40));
         spit(d / "state.json", "{\"format\":1,");
         spit(d / "state.journal", journal);
       },
       "state-100.json", task_ids(5)},
      {"a signed-out sample after the work copy",
       [&](const fs::path& d) {
         spit(d / "backups" / "state-100.json", work_copy);
         spit(d / "backups" / "state-200.json", kSample);
         spit(d / "state.json", "");
         spit(d / "state.journal", journal);
       },
       "state-100.json", task_ids(5)},
      {"journal present, no base, no copy",
       [&](const fs::path& d) { spit(d / "state.journal", journal); },
       "",
       {}},
      {"every copy damaged",
       [&](const fs::path& d) {
         spit(d / "backups" / "state-100.json", "\xff");
         spit(d / "state.json", "{");
         spit(d / "state.journal", journal);
       },
       "",
       {}},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    r.arrange(dir);
    StateStore next(dir, clock);
    Page page = open_page(next);
    ASSERT_TRUE(page.replaced);
    if (*r.copy) {
      EXPECT_EQ((*page.replaced)["kopie"], r.copy);
      EXPECT_EQ(page.tasks, r.shown);
    } else {
      EXPECT_TRUE((*page.replaced)["kopie"].is_null());
      EXPECT_FALSE(page.state);
      EXPECT_FALSE(exists("state.journal"));
    }
    const std::string everything = all_bytes(dir);
    for (const auto& id : task_ids(5)) EXPECT_NE(everything.find("\"" + id + "\""), std::string::npos) << id;
  }
}

// A journal line that does not read stops the replay; the snapshot that follows would drop the
// lines after it, so they stay in the journal kept aside.
TEST_F(StoreTest, LinesAfterADamagedJournalLineSurviveTheNextSnapshot) {
  spit(dir / "state.json", kLocal);
  std::string journal = task_line(1) + "\n" + "{\"seq\":2,\"patches\":[{\"op\"\n" + task_line(3) + "\n";
  spit(dir / "state.journal", journal);
  Page page = open_page(*store);
  EXPECT_TRUE(page.stopped);
  EXPECT_EQ(page.tasks, task_ids(1));
  EXPECT_FALSE(exists("state.journal"));  // compacted up to seq 3
  EXPECT_EQ(file("state.journal.unlesbar-1700000000"), journal);
}

TEST_F(StoreTest, RestoreMarkerOnADamagedBackupSaysSoAndKeepsTheState) {
  spit(dir / "state.json", kLocal);
  spit(dir / "state.journal", task_line(1) + "\n");
  spit(dir / "backups" / "vorher-5-konto" / "state.json", "{\"cut\":");
  spit(dir / "wiederherstellen.txt", "vorher-5-konto");
  LogMark mark;
  Page page = open_page(*store);
  EXPECT_FALSE(page.replaced);
  EXPECT_EQ(page.tasks, task_ids(1));
  EXPECT_FALSE(exists("wiederherstellen.txt"));
  EXPECT_NE(mark.since().find("[zustand] Sicherung vorher-5-konto nicht lesbar, nicht wiederhergestellt"),
            std::string::npos)
      << mark.since();
}

TEST(HoldsWork, OnlyTheSampleBeforeAChoiceHoldsNone) {
  struct Case {
    std::string text;
    bool work;
  } cases[] = {
      {kSample, false},
      {kSample + "\n{\"k\":\"mails\",\"v\":[]}", false},
      {envelope("demo", true, "Beispiel GmbH", 0), true},  // the sample someone chose to explore
      {envelope("local", false, "Mein Unternehmen", 4), true},
      {envelope("real", true, "Firma", 9), true},
      {R"({"format":1,"mode":"demo","state":{"version":3}})", true},
      {R"({"version":3,"signedIn":false})", true},  // the older form: kept, whatever it holds
      {R"({"format":1,"mode":"demo","state":[})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(holds_work(c.text), c.work) << c.text;
}

TEST(PageReadable, FormatOneWithAStateOfVersionTwoOrThreeOrSuchAStateAlone) {
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {kSample, true},
      {kSample + "\n{\"k\":\"mails\",\"v\":[]}", true},
      {R"({"version":2,"tasks":[]})", true},
      {R"({"format":1,"state":{"version":4}})", false},
      {R"({"format":2,"state":{"version":3}})", false},
      {R"({"format":1,"state":{"version":2.5}})", false},
      {R"({"format":1,"state":{"version":1},"state":{"version":3}})", true},  // the last of two counts
      {R"({"format":1,"state":[3]})", false},
      {R"({"format":1,"state":{"version":3}} x)", false},
      {R"({"format":1,"state":{"version":3})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(page_readable(c.text), c.readable) << c.text;
}

long status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// The checks of a sample state before a save read its envelope's members only: a state of tens
// of megabytes on one line costs no document of hundreds.
TEST(HoldsWork, ALargeStateOnOneLineIsScannedNotBuilt) {
  std::string text = R"({"format":1,"mode":"demo","state":{"version":3,"signedIn":false,"tasks":[)";
  for (int i = 0; i < 20000; ++i)
    text += fmt::format(R"({}{{"id":"t-{}","title":"Aufgabe {}","done":false}})", i ? "," : "", i, i);
  text += "]}}";
  // "5" resets the peak resident size (VmHWM) to the current one
  std::ofstream reset("/proc/self/clear_refs");
  reset << "5" << std::flush;
  const long before = status_kib("VmRSS:");
  if (!reset || status_kib("VmHWM:") - before > 4 * 1024) GTEST_SKIP() << "peak memory cannot be reset here";
  EXPECT_FALSE(holds_work(text));
  EXPECT_TRUE(page_readable(text));
  EXPECT_LT(status_kib("VmHWM:") - before, 16 * 1024) << "KiB more at the peak for " << text.size() << " bytes";
}

}  // namespace
}  // namespace tolvenar::statefile::testing
