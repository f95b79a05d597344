/*
 * Checks which trash entry `pick_trash_item` chooses for a deleted path and which text each
 * failure gives. A table feeds hand-built entries through the function and turns both outcomes
 * into one string, so an index and an error message compare in the same way. Messages depend on
 * the locale, so each test sets it before it compares a text.
 */
#include "fsops/recycle.h"

#include <gtest/gtest.h>

#include "base/lang.h"

namespace tolvenar::fsops {
namespace {

using platform::trash::TrashItem;

// `when` counts seconds, while the deletion moment passed to `pick_trash_item` counts
// milliseconds.
TrashItem item(std::string from, std::string name, int64_t when) {
  TrashItem i;
  i.deleted_from = std::move(from);
  i.name = std::move(name);
  i.time_deleted = when;
  return i;
}

TEST(PickTrashItem, FindTable) {
  set_locale("en");
  const int64_t t = 1'700'000'000;
  // `at` is in milliseconds, hence the factor 1000 on `t`. An empty `window` accepts any distance;
  // 120 accepts t + 120 but not t - 121. Dates shifted by a zone offset still match: 20'700 s is
  // 5:45 h, so t + 1 - 20'700 is 1 s off once the shift is taken out. A shift of 3'600 s with 60 s
  // left over is refused although 60 is below 120. An entry at t - 900 would fit a quarter-hour
  // shift exactly, yet the plain t - 5 wins.
  struct Case {
    const char* what;
    std::vector<TrashItem> items;
    std::string former;
    uint64_t at;
    std::optional<int64_t> window;
    std::string want;  // "#<index>" or the error text
  } cases[] = {
      {"5 s before wins over 400 s before",
       {item("/P", "Plan.PDF", t - 400), item("/P", "Plan.PDF", t - 5)},
       "/P/Plan.PDF",
       uint64_t(t) * 1000,
       {},
       "#1"},
      {"a tie goes to the first listed",
       {item("/P", "a", t + 3), item("/P", "a", t - 3)},
       "/P/a",
       uint64_t(t) * 1000,
       {},
       "#0"},
      {"name and folder compare exactly",
       {item("/P", "plan.pdf", t), item("/p", "Plan.PDF", t), item("/P/", "Plan.PDF", t)},
       "/P/Plan.PDF",
       uint64_t(t) * 1000,
       {},
       "#2"},
      {"letter case of the name differs",
       {item("/P", "plan.pdf", t)},
       "/P/Plan.PDF",
       uint64_t(t) * 1000,
       {},
       "No longer in the system trash."},
      {"letter case of the folder differs",
       {item("/p", "Plan.PDF", t)},
       "/P/Plan.PDF",
       uint64_t(t) * 1000,
       {},
       "No longer in the system trash."},
      {"at 1999 ms is second 1", {item("/P", "a", 2), item("/P", "a", 1)}, "/P/a", 1999, {}, "#1"},
      {"the root has no file name", {}, "/", 0, {}, "No file name."},
      {"a bare name has no parent", {}, "a", 0, {}, "No parent folder."},
      {"a purge stays within its window",
       {item("/P", "a", t - 121)},
       "/P/a",
       uint64_t(t) * 1000,
       120,
       "No longer in the system trash."},
      {"at the window's edge", {item("/P", "a", t + 120)}, "/P/a", uint64_t(t) * 1000, 120, "#0"},
      {"restore takes any distance", {item("/P", "a", 1000)}, "/P/a", uint64_t(t) * 1000, {}, "#0"},
      {"dates written 4 h off: 5 s before still wins",
       {item("/P", "a", t - 400 + 14'400), item("/P", "a", t - 5 + 14'400)},
       "/P/a",
       uint64_t(t) * 1000,
       {},
       "#1"},
      {"dates written 5:45 h off, within the purge window",
       {item("/P", "a", t + 1 - 20'700)},
       "/P/a",
       uint64_t(t) * 1000,
       120,
       "#0"},
      {"dates written in another zone are held to seconds",
       {item("/P", "a", t + 60 + 3'600)},
       "/P/a",
       uint64_t(t) * 1000,
       120,
       "No longer in the system trash."},
      {"one date within the quarter hour: the zone is the same",
       {item("/P", "a", t - 900), item("/P", "a", t - 5)},
       "/P/a",
       uint64_t(t) * 1000,
       {},
       "#1"},
  };
  for (const auto& c : cases) {
    auto r = pick_trash_item(c.items, c.former, c.former, c.at, c.window);
    // A found item becomes "#" and its index in `items`, so "#1" means the second entry.
    std::string got = r ? "#" + std::to_string(*r) : r.error();
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(PickTrashItem, TextsInBothLanguages) {
  set_locale("de");
  // The list is empty in all three calls, yet "/" and "x" get texts of their own: a faulty path is
  // reported ahead of a missing entry.
  EXPECT_EQ(pick_trash_item({}, "/", "/", 0).error(), "Kein Dateiname.");
  EXPECT_EQ(pick_trash_item({}, "x", "x", 0).error(), "Kein Elternordner.");
  EXPECT_EQ(pick_trash_item({}, "/x", "/x", 0).error(), "Im Papierkorb des Systems nicht mehr vorhanden.");
  EXPECT_EQ(trash_error_text({RecycleOutcome::Kind::kNoRecycleBin, ""}),
            "Auf diesem Laufwerk gibt es keinen Papierkorb. Nichts gelöscht.");
  set_locale("en");
  EXPECT_EQ(trash_error_text({RecycleOutcome::Kind::kNoRecycleBin, ""}),
            "This drive has no recycle bin. Nothing was deleted.");
  // For `kFailed` the system's message passes through unchanged, whereas `kNoRecycleBin` gets a
  // translated text.
  EXPECT_EQ(trash_error_text({RecycleOutcome::Kind::kFailed, "Disk full (os error 28)"}),
            "Disk full (os error 28)");
}

}  // namespace
}  // namespace tolvenar::fsops
