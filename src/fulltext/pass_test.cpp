#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "extract/extract.h"
#include "extract/fixture.h"
#include "fulltext/test_bed.h"
#include "pdf/pdf.h"

namespace tolvenar::fulltext {
namespace {

using namespace std::chrono_literals;
using testing::Bed;

// Sets a file's modification time, so that a changed content can keep size and time.
void set_mtime(const std::filesystem::path& p, int64_t sec) {
  struct timespec t[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

TEST(Pass, UnchangedSizeAndTimeAreNotReadAgain) {
  Bed bed;
  bed.file("a.txt", "alpha");
  set_mtime(bed.root / "a.txt", 1700000000);
  bed.roots({{"r", ""}});
  bed.start();
  ASSERT_EQ(bed.pass().value(), 1u);
  EXPECT_EQ(bed.reads, std::vector<std::string>{"a.txt"});
  bed.file("a.txt", "omega");  // same size
  set_mtime(bed.root / "a.txt", 1700000000);
  bed.rescan();
  int commits = bed.mem->commits;
  ASSERT_EQ(bed.pass().value(), 0u);
  EXPECT_TRUE(bed.reads.empty());
  EXPECT_EQ(bed.mem->commits, commits);
}

// The index still lists "d/a.txt" when another process has swapped the folder "d" for a link to
// an outside folder holding a file of that name: the pass reads nothing through the link.
TEST(Pass, AFolderSwappedForALinkOutsideIsNotReadThrough) {
  Bed bed;
  testing::TempFolder outside;
  bed.file("d/a.txt", "innen");
  testing::write_file(outside.path / "a.txt", "draussen");
  bed.roots({{"r", ""}});
  std::filesystem::rename(bed.root / "d", bed.root / "d.alt");
  std::filesystem::create_symlink(outside.path, bed.root / "d");
  bed.start();
  ASSERT_TRUE(bed.pass());
  EXPECT_TRUE(bed.reads.empty());
  EXPECT_EQ(bed.docs_of("d/a.txt"), 0u);
}

TEST(Pass, ImageAndBlankFilesGetStampsWithoutDocuments) {
  Bed bed;
  bed.file("scan.png", std::string(5000, 'p'));
  bed.file("blank.txt", " \n\t \r\n");
  bed.file("text.txt", "Haus");
  bed.roots({{"r", ""}});
  bed.start();
  ASSERT_TRUE(bed.pass());
  auto stamps = *bed.ft->stamps_copy();
  EXPECT_EQ(stamps.at(bed.key("scan.png")).o, std::vector<uint32_t>{0});
  EXPECT_TRUE(stamps.contains(bed.key("blank.txt")));
  EXPECT_EQ(bed.docs_of("scan.png"), 0u);
  EXPECT_EQ(bed.docs_of("blank.txt"), 0u);
  EXPECT_EQ(bed.docs_of("text.txt"), 1u);
  auto st = bed.ft->status();
  EXPECT_EQ(st.documents, 3u);  // files read, those without text included
  EXPECT_EQ(st.ocr_pending, 1u);
  EXPECT_EQ(st.pending, 0u);
}

// What the reading of one file leaves behind.
TEST(Pass, ReadingOutcomes) {
  struct Case {
    const char* name;
    Res<ExtractedText> read;
    bool stamped;
    size_t docs;
    bool unit_page;
  };
  ExtractedText pages;
  pages.pages = {{"eins", 1}, {"  ", 2}, {"drei", 3}};
  pages.ocr_pages = {2};
  pages.unit = TextUnit::kPage;
  const Case cases[] = {
      // The engine is loaded here, the child could not load it: failed, not left pending for ever.
      {"engine missing in the child", fail(std::string(pdf::kEngineMissing)), true, 0, false},
      {"broken file", fail("file not found or could not be opened"), true, 0, false},
      {"pages", pages, true, 2, true},
  };
  for (const auto& c : cases) {
    Bed bed;
    bed.file("a.pdf", "%PDF");
    bed.options.read_pdf = [&](reader::ReaderProcess&, const std::string&) { return c.read; };
    bed.roots({{"r", ""}});
    bed.start();
    ASSERT_TRUE(bed.pass()) << c.name;
    auto stamps = *bed.ft->stamps_copy();
    EXPECT_EQ(stamps.contains(bed.key("a.pdf")), c.stamped) << c.name;
    EXPECT_EQ(bed.docs_of("a.pdf"), c.docs) << c.name;
    if (c.stamped) {
      EXPECT_EQ(stamps.at(bed.key("a.pdf")).unit_page, c.unit_page) << c.name;
    }
  }
}

TEST(Pass, WithoutThePdfEngineFilesWaitUnreadAndCounted) {
  Bed bed;
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) bed.file(name, "%PDF");
  bed.file("n.txt", "Plan");
  size_t asked = 0, probed = 0, clock_reads = 0;
  bool engine = false;
  bed.options.pdf_loaded = [&] { return engine; };
  bed.options.probe = [&] {
    ++probed;
    return load::Answer{2, std::nullopt};
  };
  // Every pass that starts reads the clock; one that is not started does not.
  bed.options.now = [&] {
    ++clock_reads;
    return bed.clock;
  };
  ExtractedText one;
  one.pages = {{"Seite", 1}};
  bed.options.read_pdf = [&](reader::ReaderProcess&, const std::string&) -> Res<ExtractedText> {
    ++asked;
    if (!engine) return fail(std::string(pdf::kEngineMissing));
    return one;
  };
  bed.roots({{"r", ""}});
  bed.start();
  ASSERT_EQ(bed.pass().value(), 1u);
  EXPECT_EQ(asked, 0u);
  EXPECT_EQ(probed, 1u);  // the text file only: the PDFs are skipped before the load pause
  auto st = bed.ft->status();
  EXPECT_EQ(st.pending, 3u);
  EXPECT_EQ(st.documents, 1u);
  EXPECT_FALSE(st.pdf);
  // That pass changed nothing but left the PDFs waiting: the next changes nothing either.
  ASSERT_EQ(bed.pass().value(), 0u);
  const size_t idle = clock_reads;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(bed.pass().value(), 0u);
  EXPECT_EQ(clock_reads, idle) << "a pass started with nothing changed";
  EXPECT_EQ(bed.ft->status().pending, 3u);
  // Something changes: a pass runs and reads the new file only.
  bed.file("neu.txt", "Dach");
  bed.rescan();
  ASSERT_EQ(bed.pass().value(), 1u);
  EXPECT_EQ(bed.reads, std::vector<std::string>{"neu.txt"});
  EXPECT_EQ(asked, 0u);
  // The first pass after the engine is found reads them.
  engine = true;
  ASSERT_EQ(bed.pass().value(), 3u);
  EXPECT_EQ(asked, 3u);
  EXPECT_EQ(bed.ft->status().pending, 0u);
  EXPECT_EQ(bed.docs_of("b.pdf"), 1u);
}

#ifdef __SANITIZE_ADDRESS__
// The sanitizer's shadow and allocator add a quarter or so to the program's own peak, which the
// Release build's run of this test holds to 600 MB.
constexpr uint64_t kBombPeak = 750u << 20;
#else
constexpr uint64_t kBombPeak = 600u << 20;
#endif

// Office bombs: a few megabytes packed, far more text than a page keeps.
constexpr struct Bomb {
  const char* name;
  const char* members;
} kBombs[] = {
    // Four members of 64 MiB of words.
    {"bombe.docx", R"(
unit = ''.join('<w:p><w:t>Baustelle Rechnung wort%d Zement</w:t></w:p>' % i for i in range(200))
member = (unit * (64 * 1024 * 1024 // len(unit) + 1))[:64 * 1024 * 1024 - 8] + '</w:body>'
z.writestr('word/document.xml', member)
for k in range(1, 4):
    z.writestr('word/header%d.xml' % k, member)
)"},
    // Five small sheets that use a shared string of 1 MiB of words 100,000 times each.
    {"bombe.xlsx", R"(
words = ' '.join('Baustelle Rechnung wort%d Zement' % i for i in range(40000))[:1024 * 1024]
z.writestr('xl/sharedStrings.xml', '<sst><si><t>' + words + '</t></si></sst>')
sheet = '<sheetData>' + ('<row>' + '<c t="s"><v>0</v></c>' * 100 + '</row>') * 1000 + '</sheetData>'
for k in range(1, 6):
    z.writestr('xl/worksheets/sheet%d.xml' % k, sheet)
)"},
    // Nearly five million empty tables, a page each.
    {"bombe.ods", R"(
z.writestr('content.xml', '<table:table >' * (64 * 1024 * 1024 // 14))
)"},
};

// The child of the test below: one pass of the real engine over a bomb, in a process of its own
// so that its peak memory is the pass's. Writes the peak in bytes to the named file.
TEST(Pass, BombChild) {
  const char* report = std::getenv("TV_BOMB_CHILD");
  if (!report) GTEST_SKIP() << "runs as the child of OfficeBombsStayWithinTheirMemoryBound";
  const Bomb& bomb = kBombs[std::stoul(std::getenv("TV_BOMB"))];
  Bed bed(false);
  std::string zip = extract::testing::python_zip(bomb.members);
  ASSERT_GT(zip.size(), 1000u);
  bed.file(bomb.name, zip);
  zip = {};
  bed.roots({{"r", ""}});
  bed.start();
  ASSERT_TRUE(bed.pass());
  ASSERT_EQ(bed.ft->status().documents, 1u);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) std::ofstream(report) << std::stoull(line.substr(6)) * 1024;
}

TEST(Pass, OfficeBombsStayWithinTheirMemoryBound) {
  testing::TempFolder tmp;
  std::string report = (tmp.path / "peak").string();
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=Pass.BombChild";
  for (size_t k = 0; k < std::size(kBombs); ++k) {
    // The sanitizer's quarantine of freed memory is not the program's memory.
    std::string child_env = "TV_BOMB_CHILD=" + report, which = "TV_BOMB=" + std::to_string(k),
                asan = "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("ASAN_OPTIONS=")) env.push_back(*e);
    env.push_back(child_env.data());
    env.push_back(which.data());
    env.push_back(asan.data());
    env.push_back(nullptr);
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << kBombs[k].name;
    uint64_t peak = 0;
    std::ifstream(report) >> peak;
    ASSERT_GT(peak, 0u) << kBombs[k].name;
    EXPECT_LT(peak, kBombPeak) << kBombs[k].name << ": peak " << (peak >> 20) << " MiB";
  }
}

TEST(Pass, RenameMovesDocumentsInOnePass) {
  Bed bed;
  bed.file("alt.txt", "Plan");
  bed.roots({{"r", ""}});
  bed.start();
  ASSERT_TRUE(bed.pass());
  std::filesystem::rename(bed.root / "alt.txt", bed.root / "neu.txt");
  bed.rescan();
  ASSERT_EQ(bed.pass().value(), 2u);  // one read, one removed
  EXPECT_EQ(bed.docs_of("alt.txt"), 0u);
  EXPECT_EQ(bed.docs_of("neu.txt"), 1u);
  auto stamps = *bed.ft->stamps_copy();
  EXPECT_FALSE(stamps.contains(bed.key("alt.txt")));
  EXPECT_TRUE(stamps.contains(bed.key("neu.txt")));
}

TEST(Pass, CommitsEveryFiveHundredFilesAndAtTheEnd) {
  Bed bed;
  for (int i = 0; i < 1200; ++i) bed.file("f" + std::to_string(i) + ".txt", "x");
  bed.roots({{"r", ""}});
  bed.start();
  std::vector<uint64_t> documents;
  bed.ft->set_on_progress([&] {
    std::lock_guard lock(bed.mem->mu);
    documents.push_back(bed.mem->committed.size());
  });
  ASSERT_EQ(bed.pass().value(), 1200u);
  EXPECT_EQ(documents, (std::vector<uint64_t>{500, 1000, 1200}));
  EXPECT_EQ(bed.ft->status().documents, 1200u);
}

TEST(Pass, CommitsWhenTenSecondsPassed) {
  Bed bed;
  for (int i = 0; i < 3; ++i) bed.file("f" + std::to_string(i) + ".txt", "x");
  bed.options.read_other = [&](const std::string& path, std::string_view name) {
    bed.clock += 11s;
    return read_file_text(path, name);
  };
  bed.roots({{"r", ""}});
  bed.start();
  std::vector<bool> stamps_written;  // at each commit
  bed.ft->set_on_progress(
      [&] { stamps_written.push_back(std::filesystem::exists(bed.folder / "stamps.json")); });
  ASSERT_TRUE(bed.pass());
  // A commit after each file; "stamps.json" once 30 s have passed, and at the end.
  EXPECT_EQ(stamps_written, (std::vector<bool>{false, false, true, true}));
}

TEST(Pass, WithoutChangesNothingIsCommittedOrWritten) {
  Bed bed;
  bed.file("a.txt", "x");
  bed.roots({{"r", ""}});
  bed.start();
  ASSERT_TRUE(bed.pass());
  std::filesystem::remove(bed.folder / "stamps.json");
  int progress = bed.progress;
  ASSERT_EQ(bed.pass().value(), 0u);
  EXPECT_EQ(bed.progress, progress);
  EXPECT_FALSE(std::filesystem::exists(bed.folder / "stamps.json"));
}

TEST(Pass, SwitchOffEndsThePassBeforeTheNextFile) {
  Bed bed;
  for (int i = 0; i < 5; ++i) bed.file("f" + std::to_string(i) + ".txt", "x");
  std::thread off;
  bed.options.read_other = [&](const std::string& path, std::string_view name) {
    bed.reads.push_back(path);
    if (!off.joinable()) {
      off = std::thread([&] { (void)bed.ft->set_enabled(false); });
      while (bed.ft->enabled()) std::this_thread::yield();
    }
    return read_file_text(path, name);
  };
  bed.roots({{"r", ""}});
  bed.start();
  auto r = bed.pass();
  off.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 1u);
  EXPECT_EQ(bed.reads.size(), 1u);
  auto st = bed.ft->status();
  EXPECT_FALSE(st.running);
  EXPECT_FALSE(st.error);
  EXPECT_FALSE(std::filesystem::exists(bed.folder / "index"));
}

// A reading that would never end by itself (like a decoder deep in a huge member) asks for the
// stop as it goes: a switch-off or a quit ends it and the pass, and the file gets no stamp.
TEST(Pass, AStopEndsALongReadingAndThePass) {
  for (bool quit : {false, true}) {
    Bed bed;
    bed.file("a.html", "x");
    bed.file("b.txt", "y");
    std::atomic<bool> reading = false;
    bed.options.read_other = [&](const std::string& path, std::string_view) -> Res<ExtractedText> {
      bed.reads.push_back(path);
      reading = true;
      while (!extract::stop_requested()) std::this_thread::sleep_for(1ms);
      ExtractedText cut;
      cut.pages = {{"angefangen", std::nullopt}};
      return cut;
    };
    bed.roots({{"r", ""}});
    bed.start();
    Res<uint64_t> r = 0;
    std::thread pass([&] { r = bed.pass(); });
    while (!reading.load()) std::this_thread::yield();
    auto start = std::chrono::steady_clock::now();
    if (quit)
      bed.ft->stop_thread();
    else
      ASSERT_TRUE(bed.ft->set_enabled(false));
    pass.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << quit;
    ASSERT_TRUE(r) << quit;
    EXPECT_EQ(*r, 0u) << quit;
    EXPECT_EQ(bed.reads.size(), 1u) << quit;
    if (quit) {
      auto stamps = bed.ft->stamps_copy();
      ASSERT_TRUE(stamps);
      EXPECT_TRUE(stamps->empty());
      EXPECT_EQ(bed.docs_of("a.html"), 0u);
    }
  }
}

// At background priority on a busy machine a pass may get no processor for seconds: a switch-off
// answers without waiting for it, and the pass drops the index once it runs again. Switched on
// meanwhile, the next pass starts from an empty index.
// A pass that goes on at its usual pace sees the switch-off at its next file, and the answer
// comes once the index is gone.
TEST(Pass, ASwitchOffDuringAPassAnswersOnceTheIndexIsGone) {
  Bed bed;
  for (int i = 0; i < 20; ++i) bed.file("f" + std::to_string(i) + ".txt", "x");
  std::atomic<bool> reading = false;
  bed.options.read_other = [&](const std::string& path, std::string_view name) {
    reading = true;
    std::this_thread::sleep_for(30ms);
    return read_file_text(path, name);
  };
  bed.roots({{"r", ""}});
  bed.start();
  std::thread pass([&] { EXPECT_TRUE(bed.pass()); });
  while (!reading) std::this_thread::yield();
  ASSERT_TRUE(std::filesystem::exists(bed.folder / "index"));
  ASSERT_TRUE(bed.ft->set_enabled(false));
  EXPECT_FALSE(std::filesystem::exists(bed.folder / "index"));
  EXPECT_FALSE(std::filesystem::exists(bed.folder / "stamps.json"));
  pass.join();
}

// What a switch-off answered before its pass dropped the index, when the process then ended.
TEST(Pass, AnIndexLeftBehindWhileOffGoesAtTheNextStart) {
  Bed bed;
  testing::write_file(bed.folder / "aus", "");
  testing::write_file(bed.folder / "index" / "meta.json", "{}");
  testing::write_file(bed.folder / "stamps.json", "{}");
  bed.start();
  auto thread = spawn_fulltext_thread(bed.ft, bed.files);
  const auto end = std::chrono::steady_clock::now() + 20s;
  while ((std::filesystem::exists(bed.folder / "index") || std::filesystem::exists(bed.folder / "stamps.json")) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(std::filesystem::exists(bed.folder / "index"));
  EXPECT_FALSE(std::filesystem::exists(bed.folder / "stamps.json"));
  EXPECT_TRUE(std::filesystem::exists(bed.folder / "aus"));
  EXPECT_FALSE(bed.ft->enabled());
}

// The answer comes with the index gone, also when the real engine's files are still held by the
// stalled pass, which then commits into what was moved from under it; nothing of it stays.
TEST(Pass, SwitchOffDoesNotWaitForAStalledPass) {
  for (auto [on_again, real] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(::testing::Message() << "on again " << on_again << ", real engine " << real);
    Bed bed(!real);
    bed.file("a.txt", "Haus");
    std::mutex mu;
    std::condition_variable cv;
    bool stalled = false, run = false;
    bed.options.read_other = [&](const std::string& path, std::string_view name) {
      bed.reads.push_back(path);
      if (Bed::on_disk(path).filename() == "b.txt") {
        std::unique_lock lock(mu);
        stalled = true;
        cv.notify_all();
        cv.wait(lock, [&] { return run; });  // blind to the stop, like a thread that is not run
        bed.clock += 1min;                    // the pass commits right after this file
      }
      return read_file_text(path, name);
    };
    bed.roots({{"r", ""}});
    bed.start();
    ASSERT_TRUE(bed.pass());
    bed.file("b.txt", "Hof");
    bed.rescan();
    std::thread pass([&] { EXPECT_TRUE(bed.pass()); });
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return stalled; });
    }
    auto off = std::async(std::launch::async, [&] {
      EXPECT_TRUE(bed.ft->set_enabled(false));
      EXPECT_FALSE(std::filesystem::exists(bed.folder / "index"));
      EXPECT_FALSE(std::filesystem::exists(bed.folder / "stamps.json"));
      if (on_again) EXPECT_TRUE(bed.ft->set_enabled(true));
    });
    const bool answered = off.wait_for(10s) == std::future_status::ready;
    if (answered) EXPECT_EQ(bed.ft->status().documents, 0u) << on_again;
    {
      std::lock_guard lock(mu);
      run = true;
      cv.notify_all();
    }
    off.get();
    EXPECT_TRUE(answered) << on_again;
    pass.join();
    EXPECT_FALSE(bed.ft->stamps_copy()) << on_again;
    EXPECT_FALSE(std::filesystem::exists(bed.folder / "stamps.json")) << on_again;
    EXPECT_EQ(bed.ft->status().documents, 0u) << on_again;
    EXPECT_FALSE(bed.ft->status().error);
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(bed.folder)) left.insert(e.path().filename().string());
    const std::set<std::string> kept = on_again ? std::set<std::string>{"version"} : std::set<std::string>{"aus", "version"};
    EXPECT_EQ(left, kept);
    if (!on_again) {
      EXPECT_FALSE(std::filesystem::exists(bed.folder / "index"));
      continue;
    }
    ASSERT_TRUE(bed.pass());
    EXPECT_EQ(bed.reads.size(), 2u);
    EXPECT_EQ(bed.ft->status().documents, 2u);
  }
}

TEST(Pass, SwitchOffEndsARestForTheLoadAtOnce) {
  Bed bed;
  bed.file("a.txt", "x");
  bed.options.sleep = nullptr;  // the real rest, five seconds a step
  std::atomic<int> asks = 0;
  bed.options.probe = [&] {
    ++asks;
    return load::Answer{0, std::optional(PauseReason::kBusy)};
  };
  bed.roots({{"r", ""}});
  bed.start();
  std::thread pass([&] { EXPECT_TRUE(bed.pass()); });
  while (asks.load() == 0) std::this_thread::yield();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(bed.ft->set_enabled(false));
  pass.join();
  // Well before the step would have ended by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(asks.load(), 1);
  EXPECT_TRUE(bed.reads.empty());
}

TEST(Pass, CloudOnlyOnDiskIsSkippedAndKeepsItsDocuments) {
  Bed bed;
  bed.file("a.txt", "Wolke");
  bed.roots({{"r", ""}});
  bed.start();
  ASSERT_TRUE(bed.pass());
  auto before = bed.ft->stamps_copy()->at(bed.key("a.txt"));
  bed.file("a.txt", "Wolke und Regen");
  bed.rescan();  // the file index still sees a local file
  if (::setxattr((bed.root / "a.txt").c_str(), "user.tolvenar.attrs", "0x400000", 8, 0) != 0)
    GTEST_SKIP() << "no user extended attributes here";
  ASSERT_EQ(bed.pass().value(), 0u);
  EXPECT_TRUE(bed.reads.empty());
  EXPECT_EQ(bed.ft->stamps_copy()->at(bed.key("a.txt")).s, before.s);
  EXPECT_EQ(bed.docs_of("a.txt"), 1u);
}

TEST(Pass, WaitsForLoadAndRestsAfterEachFile) {
  Bed bed;
  bed.file("a.txt", "x");
  bed.file("b.txt", "y");
  int asks = 0;
  std::vector<std::optional<PauseReason>> seen;
  bed.options.probe = [&] {
    ++asks;
    return load::Answer{1, asks <= 2 ? std::optional(PauseReason::kBattery) : std::nullopt};
  };
  bed.options.is_network = [](std::string_view) { return true; };
  bed.roots({{"r", ""}});
  bed.start();
  ASSERT_TRUE(bed.pass());
  EXPECT_EQ(bed.sleeps, (std::vector<std::chrono::milliseconds>{5s, 5s, 20ms, 20ms}));
  EXPECT_FALSE(bed.ft->status().paused);
}

TEST(Pass, RecognitionRunOrdersJobsAndAddsOcrDocuments) {
  Bed bed;
  bed.file("a.pdf", "%PDF");
  bed.file("c.pdf", "%PDF");
  bed.file("b.png", std::string(5000, 'p'));
  set_mtime(bed.root / "a.pdf", 1000);
  set_mtime(bed.root / "b.png", 3000);
  set_mtime(bed.root / "c.pdf", 2000);
  ExtractedText text;
  text.pages = {{"Seite drei", 3}, {"Seite eins", 1}};
  text.ocr_pages = {2, 1};
  text.unit = TextUnit::kPage;
  bed.options.read_pdf = [&](reader::ReaderProcess&, const std::string&) -> Res<ExtractedText> {
    return text;
  };
  std::vector<std::pair<std::string, uint32_t>> order;
  bed.options.workers.recognize = [&](unsigned, const ocr::OcrJob& job, reader::ReaderProcess&) {
    order.emplace_back(job.rel, job.page);
    return std::optional<std::string>(job.page == 0 ? "  " : "erkannt " + std::to_string(job.page));
  };
  bed.options.workers.pause_step = 0ms;
  bed.options.probe = [] { return load::Answer{1, std::nullopt}; };  // one worker: a fixed order
  bed.roots({{"r", ""}});
  bed.start();
  auto r = bed.pass(/*run_ocr=*/true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 8u);  // three files read, five pages recognised
  using Job = std::pair<std::string, uint32_t>;
  EXPECT_EQ(order, (std::vector<Job>{{"c.pdf", 1}, {"c.pdf", 2}, {"a.pdf", 1}, {"a.pdf", 2}, {"b.png", 0}}));
  auto stamps = *bed.ft->stamps_copy();
  EXPECT_TRUE(stamps.at(bed.key("a.pdf")).o.empty());
  EXPECT_TRUE(stamps.at(bed.key("b.png")).o.empty());
  EXPECT_EQ(bed.docs_of("a.pdf"), 4u);
  EXPECT_EQ(bed.docs_of("b.png"), 0u);  // blank recognition gives no document
  EXPECT_EQ(bed.ft->status().ocr_pending, 0u);
}

}  // namespace
}  // namespace tolvenar::fulltext

namespace tolvenar::fulltext {
namespace {

// Spins until `done` holds; false after 30 s (the thread under test is stuck).
template <class F>
bool eventually(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done())
    if (std::chrono::steady_clock::now() > end)
      return false;
    else
      std::this_thread::yield();
  return true;
}

TEST(Thread, WakeRunsOnePassAfterTheSettleAndStopsOnDrop) {
  Bed bed;
  bed.file("a.txt", "Haus");
  bed.options.settle = std::chrono::milliseconds(0);
  bed.options.ocr_missing = [] { return std::optional<std::string>("keine Sprache"); };
  bed.roots({{"r", ""}});
  bed.start();
  std::mutex mu;
  std::condition_variable cv;
  int commits = 0;
  bed.ft->set_on_progress([&] {
    std::lock_guard lock(mu);
    ++commits;
    cv.notify_all();
  });
  auto thread = spawn_fulltext_thread(bed.ft, bed.files);
  ASSERT_TRUE(thread);
  bed.ft->wake();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return commits == 1; }));
  }
  // The pass has committed; its end follows at once.
  ASSERT_TRUE(eventually([&] { return !bed.ft->status().running; }));
  auto st = bed.ft->status();
  EXPECT_EQ(st.documents, 1u);
  EXPECT_EQ(st.ocr_missing, "keine Sprache");
  EXPECT_TRUE(st.pdf);
  EXPECT_FALSE(st.error);
  thread.reset();  // joins while the thread waits for the next wake-up
  EXPECT_FALSE(bed.ft->status().running);
}

TEST(Thread, PassErrorIsKeptInTheStatus) {
  Bed bed;
  bed.options.settle = std::chrono::milliseconds(0);
  bed.options.open_engine = [](const std::filesystem::path&) -> Res<Engine> { return fail("Lock busy"); };
  bed.start();
  auto thread = spawn_fulltext_thread(bed.ft, bed.files);
  bed.ft->wake();
  ASSERT_TRUE(eventually([&] { return bed.ft->status().error.has_value(); }));
  EXPECT_EQ(bed.ft->status().error, "Lock busy");
}

}  // namespace
}  // namespace tolvenar::fulltext
