#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>

#include "statefile/test_support.h"

namespace tolvenar::statefile::testing {
namespace {

std::string gunzip(std::string_view gz) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

TEST_F(StoreTest, SaveRefusesWhatTheLoadCouldNotUse) {
  EXPECT_EQ(save("[{}]").error(), "state is not a JSON object");
  EXPECT_EQ(save("   ").error(), "state is not a JSON object");
  EXPECT_EQ(state_save(*store, RawBody(skarnel::json::Json::parse("[1,2]")), {}).error(),
            "state is not a JSON object");
  EXPECT_EQ(save("{\"a\":\"\xff\"}").error(), "invalid utf-8 sequence of 1 bytes from index 6");
  EXPECT_FALSE(exists("state.json"));
  ASSERT_TRUE(save(" {} {} "));
  EXPECT_EQ(file("state.json"), " {} {} ");
}

// A large state is checked while it is written: a faulty one leaves the saved one and no copy.
TEST_F(StoreTest, LargeStateIsRefusedAfterItsWriteWithoutReplacingTheSaved) {
  ASSERT_TRUE(save("{\"v\":1}"));
  const std::string filler(3 << 20, 'a');
  struct Case {
    std::string body, error;
  } cases[] = {
      {"[\"" + filler + "\"]", "state is not a JSON object"},
      {"{\"a\":\"" + filler + "\xff\"}",
       fmt::format("invalid utf-8 sequence of 1 bytes from index {}", 6 + filler.size())},
      {"{\"a\":\"" + filler + "\xff\"", "state is not a JSON object"},  // both: the JSON verdict first
  };
  for (const auto& c : cases) {
    EXPECT_EQ(save(c.body).error(), c.error);
    EXPECT_EQ(file("state.json"), "{\"v\":1}");
  }
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  const std::string good = "{\"a\":\"" + filler + "\u00fc\"}";
  ASSERT_TRUE(save(good));
  EXPECT_EQ(file("state.json"), good);
}

TEST_F(StoreTest, SaveCompactsTheJournalBySeq) {
  const std::string journal =
      "{\"seq\":3}\n{\"seq\":5,\"a\":1}\n{\"seq\":6,\"b\":2}\r\n\nnot json\n{\"x\":1}\n";
  spit(dir / "state.journal", journal);
  ASSERT_TRUE(save("{}", "5"));
  EXPECT_EQ(file("state.journal"), "{\"seq\":6,\"b\":2}\n");
  // The lines that did not read are kept with the journal they were in.
  EXPECT_EQ(file("state.journal.unlesbar-1700000000"), journal);
  ASSERT_TRUE(save("{}", "6"));
  EXPECT_FALSE(exists("state.journal"));

  for (const char* unusable : {"", "abc", "-1", " 5", "18446744073709551616"}) {
    spit(dir / "state.journal", journal);
    ASSERT_TRUE(save("{}", unusable));
    EXPECT_FALSE(exists("state.journal")) << unusable;
  }
  spit(dir / "state.journal", journal);
  ASSERT_TRUE(save("{}", "+7"));
  EXPECT_FALSE(exists("state.journal"));
  // A journal that is not UTF-8 is set aside; the lines before the damage are compacted.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("state.journal.unlesbar")) fs::remove(e.path());
  spit(dir / "state.journal", "{\"seq\":9}\n\xff\n");
  ASSERT_TRUE(save("{}", "1"));
  EXPECT_EQ(file("state.journal"), "{\"seq\":9}\n");
  EXPECT_EQ(file("state.journal.unlesbar-1700000000"), "{\"seq\":9}\n\xff\n");
}

// One byte of the journal made 0xFF at several places: the lines before the damage are answered,
// the journal is set aside once, and every append acknowledged afterwards comes back.
TEST_F(StoreTest, DamagedJournalIsSetAsideAndEveryLaterAppendComesBack) {
  const std::string l1 = R"({"seq":1,"t":"eins"})", l2 = R"({"seq":2,"t":"zwei"})",
                    l3 = R"({"seq":3,"t":"drei"})";
  const std::string journal = l1 + "\n" + l2 + "\n" + l3 + "\n";
  struct Case {
    size_t offset;
    std::string before;  // the whole lines before the damage
  } cases[] = {
      {0, ""},
      {l1.size() + 1 + 8, l1 + "\n"},
      {journal.size() - 2, l1 + "\n" + l2 + "\n"},
  };
  auto damage = [](const fs::path& file, size_t at) {
    int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "\xff", 1, static_cast<off_t>(at)), 1);
    ::close(fd);
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // Found at the next start: answered up to the damage, with the note that ends the replay.
    fs::path d = dir / fmt::format("start-{}", ++n);
    {
      StateStore first(d, clock);
      ASSERT_TRUE(state_save(first, RawBody(std::string("{}")), {{"x-tolvenar-seq", "0"}}));
      for (const auto& l : {l1, l2, l3}) ASSERT_TRUE(state_append(first, RawBody(l)));
    }
    damage(d / "state.journal", c.offset);
    LogMark mark;
    {
      StateStore second(d, clock);
      EXPECT_EQ(state_journal(second),
                c.before + R"({"journalBeschaedigt":"state.journal.unlesbar-1700000000"})" + "\n");
      EXPECT_EQ(slurp(d / "state.journal.unlesbar-1700000000").size(), journal.size());
      EXPECT_EQ(state_journal(second), c.before);
      ASSERT_TRUE(state_append(second, RawBody(std::string(R"({"seq":4})"))));
      ASSERT_TRUE(state_append(second, RawBody(std::string(R"({"seq":5})"))));
    }
    StateStore third(d, clock);
    EXPECT_EQ(state_journal(third), c.before + "{\"seq\":4}\n{\"seq\":5}\n");
    std::string log = mark.since();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("warn  [zustand] Journal nicht lesbar (kein UTF-8 ab Byte "), std::string::npos)
        << log;

    // Damaged while the store runs: the next append is refused rather than written where it is
    // never read; the front end then saves the whole state, and the appends after it come back.
    d = dir / fmt::format("running-{}", n);
    StateStore running(d, clock);
    ASSERT_TRUE(state_save(running, RawBody(std::string("{}")), {{"x-tolvenar-seq", "0"}}));
    for (const auto& l : {l1, l2, l3}) ASSERT_TRUE(state_append(running, RawBody(l)));
    damage(d / "state.journal", c.offset);
    set_locale("de");
    EXPECT_EQ(state_append(running, RawBody(std::string(R"({"seq":4})"))).error(),
              "Das Journal war beschädigt und wurde beiseitegelegt.");
    set_locale("en");
    ASSERT_TRUE(state_save(running, RawBody(std::string(R"({"s":4})")), {{"x-tolvenar-seq", "4"}}));
    ASSERT_TRUE(state_append(running, RawBody(std::string(R"({"seq":5})"))));
    StateStore restarted(d, clock);
    EXPECT_EQ(state_load(restarted, false), R"({"s":4})");
    EXPECT_EQ(state_journal(restarted), "{\"seq\":5}\n");
  }
}

TEST_F(StoreTest, SaveLogsItsSize) {
  LogMark mark;
  ASSERT_TRUE(save("{\"pad\":\"" + std::string(3000, 'x') + "\"}"));
  EXPECT_NE(mark.since().find(" info  [speichern] Schnappschuss 2 kB\n"), std::string::npos) << mark.since();
}

TEST_F(StoreTest, SnapshotsHourlyAndKeepTwentyFour) {
  ASSERT_TRUE(save("{\"v\":1}"));  // no state.json yet: the first state is kept once written
  ASSERT_TRUE(save("{\"v\":2}"));
  auto snaps = list_snapshots(dir);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0].filename(), "state-1700000000.json");
  EXPECT_EQ(slurp(snaps[0]), "{\"v\":1}");
  clock.advance_seconds(3599);
  ASSERT_TRUE(save("{\"v\":3}"));
  EXPECT_EQ(list_snapshots(dir).size(), 1u);
  clock.advance_seconds(1);
  ASSERT_TRUE(save("{\"v\":4}"));
  EXPECT_EQ(list_snapshots(dir).size(), 2u);
  clock.advance_seconds(-7200);  // clock set back: not due
  ASSERT_TRUE(save("{\"v\":5}"));
  EXPECT_EQ(list_snapshots(dir).size(), 2u);

  for (int i = 0; i < 30; ++i) spit(dir / "backups" / fmt::format("state-16000000{:02}.json", i), "{}");
  StateStore fresh(dir, clock);  // a new process takes a snapshot at its first save
  ASSERT_TRUE(state_save(fresh, RawBody(std::string("{\"v\":6}")), {}));
  snaps = list_snapshots(dir);
  ASSERT_EQ(snaps.size(), 24u);
  EXPECT_TRUE(fs::exists(dir / "backups" / "state-1699996400.json"));  // the new one, though it sorts early
  EXPECT_EQ(snaps.front().filename(), "state-1600000009.json");
}

TEST_F(StoreTest, PendingRestoreDropsSavesAndAppends) {
  ASSERT_TRUE(save("{\"v\":1}"));
  ASSERT_TRUE(append("{\"seq\":1}"));
  spit(dir / "wiederherstellen.txt", "vorher-1-x");
  ASSERT_TRUE(save("{\"v\":2}"));
  ASSERT_TRUE(append("{\"seq\":2}"));
  EXPECT_EQ(file("state.json"), "{\"v\":1}");
  EXPECT_EQ(file("state.journal"), "{\"seq\":1}\n");
}

TEST_F(StoreTest, AppendChecksEveryLineAndWritesTheBodyUnchanged) {
  ASSERT_TRUE(append("{\"seq\":1}\r\n\r\n{\"seq\":2}"));
  EXPECT_EQ(file("state.journal"), "{\"seq\":1}\r\n\r\n{\"seq\":2}\n");
  ASSERT_TRUE(append(""));
  EXPECT_EQ(file("state.journal"), "{\"seq\":1}\r\n\r\n{\"seq\":2}\n\n");
  for (const char* refused : {"{\"seq\":-1}", "{\"seq\":3} x", "{}", "{\"seq\":4}\n{\"a\":1}"})
    EXPECT_EQ(append(refused).error(), "journal line without seq") << refused;
  EXPECT_EQ(append("{\"seq\":5,\"t\":\"\xc3\"}").error(), "invalid utf-8 sequence of 1 bytes from index 14");
  EXPECT_EQ(file("state.journal"), "{\"seq\":1}\r\n\r\n{\"seq\":2}\n\n");
}

TEST_F(StoreTest, FailedAppendLeavesNoTornLine) {
  ASSERT_TRUE(append("{\"seq\":1}"));
  const std::string before = file("state.journal");
  // A file-size limit makes the write stop part-way, as a full disk would.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = before.size() + 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = append("{\"seq\":2,\"pad\":\"" + std::string(200, 'p') + "\"}");
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  ASSERT_FALSE(r);
  EXPECT_EQ(file("state.journal"), before);
  ASSERT_TRUE(append("{\"seq\":3}"));
  EXPECT_EQ(file("state.journal"), "{\"seq\":1}\n{\"seq\":3}\n");
}

TEST_F(StoreTest, TornLastLineIsLeftOutAndCutBeforeTheNextAppend) {
  spit(dir / "state.journal", "{\"seq\":1}\n{\"seq\":2,\"t\":\"\xc3");  // cut inside a character
  LogMark mark;
  EXPECT_EQ(state_journal(*store), "{\"seq\":1}\n");
  EXPECT_NE(mark.since().find(" warn  [zustand] Journal endet mit unvollst\u00e4ndiger Zeile"),
            std::string::npos)
      << mark.since();
  ASSERT_TRUE(append("{\"seq\":3}"));
  EXPECT_EQ(file("state.journal"), "{\"seq\":1}\n{\"seq\":3}\n");
  spit(dir / "state.journal", "{\"se");
  ASSERT_TRUE(append("{\"seq\":4}"));
  EXPECT_EQ(file("state.journal"), "{\"seq\":4}\n");
}

TEST_F(StoreTest, LoadAnswersTheStateGzippedOnRequest) {
  EXPECT_EQ(state_load(*store, std::nullopt), "");
  EXPECT_EQ(state_load(*store, true), "");
  const std::string state = "{\"name\":\"Projekt\",\"items\":[" + std::string(5000, '1') + "]}";
  ASSERT_TRUE(save(state));
  EXPECT_EQ(state_load(*store, std::nullopt), state);
  EXPECT_EQ(state_load(*store, false), state);
  std::string gz = state_load(*store, true);
  ASSERT_GE(gz.size(), 18u);
  EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10));
  EXPECT_LT(gz.size(), state.size() / 10);
  EXPECT_EQ(gunzip(gz), state);
}

// A large state is deflated in parts joined into one member; the gzip tool reads it back whole.
TEST_F(StoreTest, LargeStateGzipReadsBackWithTheGzipTool) {
  std::string state = "{\"items\":[";
  for (int i = 0; state.size() < (size_t{17} << 20); ++i)
    state += fmt::format("{}{{\"id\":\"T-{}\",\"titel\":\"Aufgabe {} prüfen\"}}", i ? "," : "", i, i % 977);
  state += "]}";
  ASSERT_TRUE(save(state));
  spit(dir / "out.gz", state_load(*store, true));
  ASSERT_EQ(std::system(fmt::format("gzip -t {0}/out.gz && gzip -dc {0}/out.gz | cmp -s - {0}/state.json",
                                    dir.string())
                            .c_str()),
            0);
  EXPECT_EQ(file("out.gz").substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10));
  // A state that fails the check is not answered, however large.
  fs::remove_all(dir / "backups");
  spit(dir / "state.json", state.substr(0, state.size() - 1));
  EXPECT_EQ(state_load(*store, true), "");
}

TEST_F(StoreTest, DamagedStateFallsBackToTheNewestReadableSnapshot) {
  spit(dir / "state.json", "[not an object]");
  spit(dir / "backups" / "state-100.json", "{\"older\":true}");
  spit(dir / "backups" / "state-200.json", "{\"newer\":");
  spit(dir / "state.journal", "{\"seq\":1}\n");
  EXPECT_EQ(state_journal(*store), "{\"seq\":1}\n");
  EXPECT_EQ(state_load(*store, false), "{\"older\":true}");
  // The journal replays onto the copy; the line after it says what was replaced.
  const std::string note = R"({"zustandErsetzt":{"datei":"state.json.unlesbar-1700000000","groesse":15,)"
                           R"("journal":"state.journal.unlesbar-1700000000","kopie":"state-100.json"}})"
                           "\n";
  EXPECT_EQ(state_journal(*store), "{\"seq\":1}\n" + note);
  ASSERT_TRUE(append("{\"seq\":2}"));
  EXPECT_EQ(state_journal(*store), "{\"seq\":1}\n{\"seq\":2}\n" + note);
  ASSERT_TRUE(save("{}", "0"));
  EXPECT_EQ(state_journal(*store), "{\"seq\":1}\n{\"seq\":2}\n");
  // Nothing usable at all: empty answers, the journal moved aside, only the note.
  fs::remove_all(dir / "backups");
  spit(dir / "state.json", "\xff{}");
  EXPECT_EQ(state_load(*store, true), "");
  EXPECT_EQ(state_journal(*store),
            R"({"zustandErsetzt":{"datei":"state.json.unlesbar-1700000000-2","groesse":3,)"
            R"("journal":"state.journal.unlesbar-1700000000-2","kopie":null}})"
            "\n");
  EXPECT_FALSE(exists("state.journal"));
  EXPECT_EQ(file("state.journal.unlesbar-1700000000-2"), "{\"seq\":1}\n{\"seq\":2}\n");
}

// A state the page cannot use though it is a JSON object (a damaged key, another program's
// object) is refused by the page and handled as a damaged one: kept aside, the newest copy the
// page reads answered (before a newer one it does not), the journal replayed onto it.
TEST_F(StoreTest, AStateThePageRefusesIsReplacedByTheNewestCopyItReads) {
  const std::string copy = R"({"format":1,"mode":"real","state":{"version":3,"tasks":[1,2]}})";
  const std::string refused = R"({"fOrmat":1,"mode":"real","state":{"version":3}})";
  spit(dir / "state.json", refused);
  spit(dir / "backups" / "state-100.json", copy);
  spit(dir / "backups" / "state-200.json", R"({"other":"program"})");
  spit(dir / "state.journal", "{\"seq\":1}\n");
  EXPECT_EQ(state_load(*store, false), refused);  // a JSON object: this side takes it
  EXPECT_EQ(state_load(*store, false, Refusal{"unbekanntes Format"}), copy);
  EXPECT_EQ(file("state.json.unlesbar-1700000000"), refused);
  EXPECT_FALSE(exists("state.json"));
  EXPECT_EQ(state_journal(*store), "{\"seq\":1}\n" R"({"zustandErsetzt":{"datei":"state.json.unlesbar-1700000000",)"
                                   R"("groesse":48,"journal":"state.journal.unlesbar-1700000000","kopie":"state-100.json"}})"
                                   "\n");
}

// A state of a newer format is never written over: kept in place while the page reads a copy,
// saves and appends refused, moved aside only when the person works on from the copy.
TEST_F(StoreTest, ANewerFormatIsNeverWrittenOver) {
  set_locale("en");
  const std::string newer = R"({"format":2,"mode":"real","state":{"version":4}})";
  const std::string copy = R"({"format":1,"mode":"real","state":{"version":3}})";
  spit(dir / "state.json", newer);
  spit(dir / "state.journal", "{\"seq\":7}\n");
  spit(dir / "backups" / "state-100.json", copy);
  EXPECT_EQ(state_load(*store, false, Refusal{"neueres Format", true}), copy);
  EXPECT_EQ(file("state.json"), newer);
  EXPECT_EQ(state_journal(*store), "{\"seq\":7}\n" R"({"zustandErsetzt":{"datei":null,"groesse":48,"journal":null,)"
                                   R"("kopie":"state-100.json"}})"
                                   "\n");
  const std::string refusal = "The saved workspace was written by a newer version (format 2) and is not overwritten.";
  EXPECT_EQ(save(copy, "7").error(), refusal);
  EXPECT_EQ(append("{\"seq\":8}").error(), refusal);
  EXPECT_EQ(file("state.json"), newer);
  EXPECT_EQ(file("state.journal"), "{\"seq\":7}\n");
  // working on from the copy: the newer file goes aside first
  EXPECT_EQ(state_load(*store, false, Refusal{"neueres Format"}), copy);
  EXPECT_EQ(file("state.json.neuer-1700000000"), newer);
  ASSERT_TRUE(save(copy, "7"));
  EXPECT_EQ(file("state.json"), copy);
  for (auto [head, format] : std::initializer_list<std::pair<std::string_view, std::optional<int64_t>>>{
           {R"({"format":2,)", 2}, {R"({"format":12})", 12}, {R"({"format":1,)", std::nullopt},
           {R"({"format":2.5,)", std::nullopt}, {R"({"format":"2",)", std::nullopt}, {R"({"format":2)", std::nullopt},
           {R"({"mode":"x","format":2,)", std::nullopt}})
    EXPECT_EQ(newer_format(head), format) << head;
}

TEST_F(StoreTest, RestoreMarkerConsumedAtLoad) {
  spit(dir / "state.json", "{\"now\":1}");
  spit(dir / "state.journal", "{\"seq\":50}\n");
  // A marker naming a folder without state.json: removed, nothing restored or logged.
  fs::create_directories(dir / "backups" / "vorher-1-leer");
  spit(dir / "wiederherstellen.txt", "vorher-1-leer");
  LogMark mark;
  EXPECT_EQ(state_load(*store, false), "{\"now\":1}");
  EXPECT_FALSE(exists("wiederherstellen.txt"));
  EXPECT_EQ(mark.since().find("wiederhergestellt"), std::string::npos);
  // A backup with state.json but no journal: the state replaced, the journal deleted.
  spit(dir / "backups" / "vorher-2-x" / "state.json", "{\"kept\":2}");
  spit(dir / "wiederherstellen.txt", "  vorher-2-x\n");
  EXPECT_EQ(state_load(*store, false), "{\"kept\":2}");
  EXPECT_FALSE(exists("state.journal"));
  EXPECT_FALSE(exists("wiederherstellen.txt"));
  EXPECT_NE(mark.since().find(" info  [zustand] Sicherung vorher-2-x wiederhergestellt: ok\n"),
            std::string::npos);
}

TEST_F(StoreTest, MarkerNamesOnlyOneBackupFolder) {
  spit(dir / "state.json", "{\"now\":1}");
  spit(dir / "backups" / "state.json", "{\"outside\":1}");
  spit(dir / "elsewhere" / "state.json", "{\"outside\":2}");
  for (const char* name :
       {"../elsewhere", "vorher-1/../../elsewhere", "vorher-..", "state.json", "", "vorher-a\\b"}) {
    spit(dir / "wiederherstellen.txt", name);
    EXPECT_EQ(state_load(*store, false), "{\"now\":1}") << name;
    EXPECT_FALSE(exists("wiederherstellen.txt")) << name;
  }
}

TEST_F(StoreTest, UnreadableMarkerIsMovedAside) {
  spit(dir / "state.json", "{\"now\":1}");
  spit(dir / "wiederherstellen.txt", "vorher-\xff");
  ASSERT_TRUE(save("{\"v\":2}"));
  EXPECT_EQ(file("state.json"), "{\"now\":1}");  // blocked while the marker is there
  LogMark mark;
  EXPECT_EQ(state_load(*store, false), "{\"now\":1}");
  EXPECT_FALSE(exists("wiederherstellen.txt"));
  EXPECT_EQ(file(kUnreadableMarkerName), "vorher-\xff");
  EXPECT_NE(mark.since().find(" warn  [zustand] Wiederherstellungsmarke unlesbar"), std::string::npos);
  ASSERT_TRUE(save("{\"v\":3}"));
  EXPECT_EQ(file("state.json"), "{\"v\":3}");
}

TEST_F(StoreTest, FailedJournalRestoreLeavesNoStaleJournal) {
  spit(dir / "backups" / "vorher-3-x" / "state.json", "{\"kept\":3}");
  spit(dir / "backups" / "vorher-3-x" / "state.journal", "{\"seq\":4}\n");
  // The journal cannot be replaced: a folder stands where the file goes.
  fs::create_directories(dir / "state.journal");
  spit(dir / "wiederherstellen.txt", "vorher-3-x");
  LogMark mark;
  EXPECT_EQ(state_load(*store, false), "{\"kept\":3}");
  EXPECT_NE(mark.since().find("[zustand] Sicherung vorher-3-x wiederhergestellt: gescheitert"),
            std::string::npos);
  EXPECT_FALSE(exists("state.journal"));
  EXPECT_FALSE(exists("wiederherstellen.txt"));
}

}  // namespace
}  // namespace tolvenar::statefile::testing
