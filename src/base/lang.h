// The process-wide message language: worked out once from the user's preferred languages
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), overridden by set_locale. Thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar {

// Reads one environment variable; nullopt when unset. Injectable for tests.
using EnvFn = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> process_env(const char* name);

// Cuts at "." or "@", maps "_" to "-", drops empty, "C" and "POSIX" and repeats.
std::vector<std::string> normalize_locale_tags(const std::vector<std::string>& names);

// The user's language tags, in order of preference, without duplicates.
std::vector<std::string> detect_ui_languages(const EnvFn& env = process_env);

// true = English, false = German. Decided once from detect_ui_languages unless set_locale came first.
bool ui_prefers_english();

// The front end's choice: English exactly when `lang` begins with "en".
void set_locale(std::string_view lang);

// Decides the flag from a list of tags (first tag starting "de"/"en", case-insensitively; else English).
bool prefers_english_from(const std::vector<std::string>& tags);

// Tests only: forget the decision so the next ui_prefers_english works it out again.
void reset_language_for_tests();

}  // namespace tolvenar
