/*
 * Checks the language choice from environment variables through to the wording of a message.
 * Detection runs on made-up environments, and the set_locale test decides the flag before querying
 * it, so no result depends on the machine's own locale.
 */
#include "base/lang.h"

#include <gtest/gtest.h>

#include <map>

#include "base/text.h"

namespace tolvenar {
namespace {

EnvFn env_of(std::map<std::string, std::string> vars) {
  // The map is captured by copy, because the returned function outlives the parameter.
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Language, TableOfPreferences) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> tags;
    bool english;
  };
  // Expected tags keep the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG. French alone falls back to
  // English, but with German behind it in LANGUAGE, German wins even over an English LANG.
  const Case cases[] = {
      {{{"LANG", "de_DE.UTF-8"}}, {"de-DE"}, false},
      {{{"LANGUAGE", "fr_FR:de_DE"}, {"LANG", "en_US.UTF-8"}}, {"fr-FR", "de-DE", "en-US"}, false},
      {{{"LANGUAGE", "en_GB"}, {"LANG", "de_DE"}}, {"en-GB", "de-DE"}, true},
      {{{"LANGUAGE", "de_DE"}, {"LANG", "de_DE"}}, {"de-DE"}, false},
      {{}, {}, true},
      {{{"LANG", "fr_FR"}}, {"fr-FR"}, true},
      {{{"LC_ALL", "de_AT.UTF-8@euro"}}, {"de-AT"}, false},
      {{{"LANGUAGE", ".UTF-8:C:POSIX"}, {"LANG", "C.UTF-8"}}, {}, true},
      {{{"LANG", "DE-de"}}, {"DE-de"}, false},
      {{{"LANGUAGE", "::en"}, {"LC_MESSAGES", "de_CH"}}, {"en", "de-CH"}, true},
  };
  for (const auto& c : cases) {
    auto tags = detect_ui_languages(env_of(c.env));
    EXPECT_EQ(tags, c.tags);
    EXPECT_EQ(prefers_english_from(tags), c.english);
  }
}

TEST(Language, NormalizeCutsAtDotOrAt) {
  // The first two names both become "de-DE", so one is dropped; the last two show that whichever
  // cut character comes first ends the tag.
  EXPECT_EQ(normalize_locale_tags({"de_DE@euro", "de_DE.UTF-8", "a@b.c", "x.y@z"}),
            (std::vector<std::string>{"de-DE", "a", "x"}));
}

TEST(Language, SetLocaleSwitchesTexts) {
  // "EN" counts as not English: set_locale compares case-sensitively, unlike prefers_english_from.
  const std::pair<const char*, bool> cases[] = {{"en-US", true}, {"en", true}, {"EN", false},
                                                {"de", false},   {"", false},  {"e", false}};
  for (auto [lang, english] : cases) {
    // Each call replaces the previous decision, so the cases need no reset between them.
    set_locale(lang);
    EXPECT_EQ(ui_prefers_english(), english) << lang;
    EXPECT_EQ(trf("{} liegt außerhalb der Ablage.", "{} is outside the storage location.", "/x"),
              english ? "/x is outside the storage location." : "/x liegt außerhalb der Ablage.");
  }
}

}  // namespace
}  // namespace tolvenar
