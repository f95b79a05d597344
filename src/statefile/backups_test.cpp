/*
 * Tests the backup functions against real files in the fixture's store folder, with a clock that
 * moves only when a test advances it. The starting second, 1700000000, therefore shows up
 * unchanged in the expected folder names. Some tests make backups through `state_keep`, others
 * write the folders by hand to get contents that it would not produce. `LogMark` is set before a
 * call so that only the lines logged since then are searched.
 */
#include "statefile/test_support.h"

namespace tolvenar::statefile::testing {
namespace {

TEST(ReduceReason, KeepsAsciiLettersDigitsAndHyphens) {
  // The spaces, the colon, both bytes of the umlaut, "#" and "!" vanish, while the hyphen stays.
  EXPECT_EQ(reduce_reason("Konto wechseln: \u00e4rger #2-b!"), "Kontowechselnrger2-b");
  EXPECT_EQ(reduce_reason("!!!"), "");
  // The cut comes after 40 kept characters, so the "b" at position 51 is never reached.
  EXPECT_EQ(reduce_reason(std::string(50, 'a') + "b"), std::string(40, 'a'));
}

TEST(BackupName, OneComponentStartingVorher) {
  EXPECT_TRUE(is_backup_name("vorher-1700000000-abmelden"));
  EXPECT_TRUE(is_backup_name("vorher-"));
  for (const char* bad :
       {"", "vorher", "x-vorher-1", "vorher-1/x", "vorher-1\\x", "vorher-..", "vorher-1..2"})
    EXPECT_FALSE(is_backup_name(bad)) << bad;
  // The length is given because a plain C string would end at the NUL and leave "vorher-1", which
  // is a valid name.
  EXPECT_FALSE(is_backup_name(std::string_view("vorher-1\0x", 10)));
}

TEST_F(StoreTest, KeepWithNothingToKeepAnswersNull) {
  LogMark mark;
  auto r = state_keep(*store, "Neu anfangen", "anna");
  ASSERT_TRUE(r);
  // `r` itself is a success; this looks at the optional inside it, which is empty when nothing was
  // kept.
  EXPECT_FALSE(*r);
  EXPECT_FALSE(exists("backups"));
  EXPECT_NE(
      mark.since().find(" info  [zustand] gesichert vor Neubeginn (Neu anfangen): nichts gespeichert\n"),
      std::string::npos);
}

TEST_F(StoreTest, KeepCopiesTheFilesAndRecordsTheAccount) {
  spit(dir / "state.json", "{\"a\":1}");
  spit(dir / "state.journal", "{\"seq\":1}\n");
  LogMark mark;
  // The reason loses its space and "!" in the folder name but is logged in full. The account is
  // stored with its blanks, and the lookup below still finds it because both sides are trimmed.
  auto r = state_keep(*store, "Konto wechseln!", "  anna@example.com ");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, "vorher-1700000000-Kontowechseln");
  const fs::path folder = dir / "backups" / **r;
  EXPECT_EQ(slurp(folder / "state.json"), "{\"a\":1}");
  EXPECT_EQ(slurp(folder / "state.journal"), "{\"seq\":1}\n");
  EXPECT_EQ(slurp(folder / "konto.txt"), "  anna@example.com ");
  EXPECT_NE(mark.since().find(
                "[zustand] gesichert vor Neubeginn (Konto wechseln!): vorher-1700000000-Kontowechseln"),
            std::string::npos);
  EXPECT_EQ(state_kept(*store, "anna@example.com"), 1700000000u);
  EXPECT_EQ(state_kept(*store, "Anna@example.com"), std::nullopt);  // exact comparison
}

TEST_F(StoreTest, TwoKeepsInOneSecondStayApart) {
  spit(dir / "state.json", "{\"a\":1}");
  auto first = state_keep(*store, "x", "anna");
  spit(dir / "state.json", "{\"a\":2}");
  // The clock has not moved, so the base name is the same and the second folder gets "-2". Without
  // an account there is no "konto.txt".
  auto second = state_keep(*store, "x", std::nullopt);
  ASSERT_TRUE(first && *first && second && *second);
  EXPECT_EQ(**first, "vorher-1700000000-x");
  EXPECT_EQ(**second, "vorher-1700000000-x-2");
  EXPECT_EQ(slurp(dir / "backups" / **first / "state.json"), "{\"a\":1}");
  EXPECT_EQ(slurp(dir / "backups" / **second / "state.json"), "{\"a\":2}");
  EXPECT_FALSE(fs::exists(dir / "backups" / **second / "konto.txt"));
}

TEST_F(StoreTest, PruningKeepsFiveAndNeverTheNewOne) {
  spit(dir / "state.json", "{}");
  std::vector<std::string> names;
  // Six backups ten seconds apart: the sixth makes the excess 1, and names[0] is removed as the
  // oldest. All the times have ten digits, so order by name is order by time.
  for (int i = 0; i < 6; ++i) {
    names.push_back(**state_keep(*store, "r", "anna"));
    clock.advance_seconds(10);
  }
  auto all = list_backups(dir);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all.front().filename(), names[1]);
  // Clock set back: the new folder sorts first but stays; the oldest other one goes.
  clock.advance_seconds(-1000);
  // The clock stood 60 seconds past the start and is now 940 before it, so this name carries
  // 1699999060 and sorts before the others. Pruning has to skip it and take names[1].
  auto back = **state_keep(*store, "r", "anna");
  all = list_backups(dir);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all.front().filename(), back);
  EXPECT_FALSE(fs::exists(dir / "backups" / names[1]));
  // Snapshot files and links to folders are no backups.
  spit(dir / "backups" / "state-1.json", "{}");
  fs::create_directory_symlink(all.back(), dir / "backups" / "vorher-9999999999-link");
  EXPECT_EQ(list_backups(dir).size(), 5u);
}

// Each folder after the first lacks one condition of a match, so the oldest is the answer although
// newer ones exist.
TEST_F(StoreTest, AccountMatchNeedsKontoAndState) {
  spit(dir / "backups" / "vorher-10-a" / "state.json", "{}");
  spit(dir / "backups" / "vorher-10-a" / "konto.txt", "anna\n");
  spit(dir / "backups" / "vorher-20-b" / "konto.txt", "anna");  // no state.json: only the journal was kept
  spit(dir / "backups" / "vorher-20-b" / "state.journal", "{\"seq\":1}\n");
  spit(dir / "backups" / "vorher-30-c" / "state.json", "{}");  // no account
  spit(dir / "backups" / "vorher-40-d" / "state.json", "{}");
  // A lone 0xff byte is not UTF-8, so this folder is passed over rather than compared.
  spit(dir / "backups" / "vorher-40-d" / "konto.txt", "\xff");
  EXPECT_EQ(state_kept(*store, " anna "), 10u);
  EXPECT_EQ(state_kept(*store, ""), std::nullopt);
  // "x" sorts after the digits, which makes this folder the last match for the account.
  spit(dir / "backups" / "vorher-x9-e" / "state.json", "{}");
  spit(dir / "backups" / "vorher-x9-e" / "konto.txt", "anna");
  EXPECT_EQ(state_kept(*store, "anna"), std::nullopt);  // the newest does not read; older ones are not tried
}

TEST_F(StoreTest, RestoreKeptWritesTheMarker) {
  LogMark mark;
  // An account without a backup is a plain false, not an error, and leaves no marker that a later
  // load could act on.
  EXPECT_EQ(state_restore_kept(*store, "nobody"), false);
  EXPECT_FALSE(exists("wiederherstellen.txt"));
  EXPECT_NE(mark.since().find("[zustand] Wiederherstellen angefordert: keine Sicherung\n"),
            std::string::npos);
  spit(dir / "backups" / "vorher-10-a" / "state.json", "{}");
  spit(dir / "backups" / "vorher-10-a" / "konto.txt", "anna");
  EXPECT_EQ(state_restore_kept(*store, "anna"), true);
  // The marker holds the bare folder name without a path or line break.
  EXPECT_EQ(file("wiederherstellen.txt"), "vorher-10-a");
  EXPECT_NE(mark.since().find("[zustand] Wiederherstellen angefordert: ja\n"), std::string::npos);
}

TEST_F(StoreTest, ForgetRemovesTheAccountsBackupsAndEverySnapshot) {
  spit(dir / "backups" / "vorher-10-a" / "state.json", "{}");
  spit(dir / "backups" / "vorher-10-a" / "konto.txt", "anna");
  spit(dir / "backups" / "vorher-11-a" / "state.json", "{}");
  spit(dir / "backups" / "vorher-11-a" / "konto.txt", "ben");
  spit(dir / "backups" / "state-1.json", "{}");
  spit(dir / "backups" / "state-2.json", "{}");
  spit(dir / "state.json", "{}");
  LogMark mark;
  // One backup folder of this account plus two snapshots make 3. The backup of "ben" and the live
  // state remain.
  EXPECT_EQ(state_forget(*store, "anna"), 3u);
  EXPECT_EQ(list_backups(dir).size(), 1u);
  EXPECT_TRUE(list_snapshots(dir).empty());
  EXPECT_TRUE(exists("state.json"));
  EXPECT_NE(mark.since().find("[zustand] Daten eines Kontos gel\u00f6scht: 3 Sicherungen\n"),
            std::string::npos);
  // Zero here also depends on the first call having removed the snapshots, since they go for any
  // account.
  EXPECT_EQ(state_forget(*store, "carl"), 0u);
}

// The front end's road: save with "+7", append, load gzip, journal, keep, restore, load.
TEST_F(StoreTest, DriverSequence) {
  ASSERT_TRUE(append("{\"seq\":6,\"op\":\"a\"}\n{\"seq\":7,\"op\":\"b\"}\n{\"seq\":8,\"op\":\"c\"}"));
  const std::string state = "{\"seq\":7,\"projekte\":[\"P1\"]}";
  // "+7" says that the state covers the journal up to sequence 7, so only the line with 8 is left.
  ASSERT_TRUE(save(state, "+7"));
  EXPECT_EQ(file("state.journal"), "{\"seq\":8,\"op\":\"c\"}\n");
  ASSERT_TRUE(append("{\"seq\":9,\"op\":\"d\"}"));
  std::string gz = state_load(*store, true);
  ASSERT_GE(gz.size(), 2u);
  // These two bytes open every gzip stream.
  EXPECT_EQ(gz.substr(0, 2), "\x1f\x8b");
  const std::string journal = "{\"seq\":8,\"op\":\"c\"}\n{\"seq\":9,\"op\":\"d\"}\n";
  EXPECT_EQ(state_journal(*store), journal);
  auto kept = state_keep(*store, "abmelden", "anna@example.com");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, "vorher-1700000000-abmelden");
  // The front end starts over.
  ASSERT_TRUE(save("{\"seq\":0}"));
  EXPECT_FALSE(exists("state.journal"));
  EXPECT_EQ(state_kept(*store, "anna@example.com"), 1700000000u);
  EXPECT_EQ(state_restore_kept(*store, "anna@example.com"), true);
  ASSERT_TRUE(save("{\"seq\":1}"));  // dropped while the restore is pending
  // The load carries out the restore: it returns the kept state rather than the one just saved,
  // puts the kept journal back and removes the marker.
  EXPECT_EQ(state_load(*store, false), state);
  EXPECT_EQ(state_journal(*store), journal);
  EXPECT_FALSE(exists("wiederherstellen.txt"));
}

}  // namespace
}  // namespace tolvenar::statefile::testing
