/*
 * Turns the environment's locale variables into an ordered list of tags and reduces that list to
 * one flag, English or German. The flag is worked out on the first query and then kept in two
 * atomics, so later queries take no lock. Writers of either atomic hold the mutex, which keeps a
 * first query and set_locale from interleaving.
 */
#include "base/lang.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace tolvenar {

namespace {
std::atomic<bool> g_decided{false};
std::atomic<bool> g_english{true};
std::mutex g_compute_mu;
}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::vector<std::string> normalize_locale_tags(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    // Without "." or "@" the search gives npos and substr keeps the whole name; ".UTF-8" becomes
    // empty and is dropped.
    std::string tag = name.substr(0, name.find_first_of(".@"));
    if (tag.empty()) continue;
    for (char& c : tag)
      if (c == '_') c = '-';
    if (tag == "C" || tag == "POSIX") continue;
    bool seen = false;
    for (const auto& t : out) seen = seen || t == tag;
    if (!seen) out.push_back(std::move(tag));
  }
  return out;
}

std::vector<std::string> detect_ui_languages(const EnvFn& env) {
  std::vector<std::string> names;
  // LANGUAGE is a preference list like the UI language list; the locale variables follow it.
  if (auto language = env("LANGUAGE")) {
    size_t start = 0;
    // Empty pieces are skipped: "::en" yields nothing at 0 and 1, then "en" from 2 to 4, and start
    // becomes 5, past the size, which ends the loop.
    while (start <= language->size()) {
      size_t end = language->find(':', start);
      if (end == std::string::npos) end = language->size();
      if (end > start) names.push_back(language->substr(start, end - start));
      start = end + 1;
    }
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = env(var); v && !v->empty()) names.push_back(*v);
  }
  return normalize_locale_tags(names);
}

bool prefers_english_from(const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    if (tag.size() < 2) continue;
    // Setting bit 0x20 lowers ASCII letters, so "DE" matches too. Other languages are passed over:
    // fr-FR, de-DE gives German.
    char a = tag[0] | 0x20, b = tag[1] | 0x20;
    if (a == 'd' && b == 'e') return false;
    if (a == 'e' && b == 'n') return true;
  }
  return true;
}

bool ui_prefers_english() {
  if (g_decided.load(std::memory_order_acquire)) return g_english.load(std::memory_order_acquire);
  std::lock_guard lock(g_compute_mu);
  // Another thread may have decided while this one waited for the lock.
  if (!g_decided.load(std::memory_order_acquire)) {
    bool english = prefers_english_from(detect_ui_languages());
    // set_locale takes the same lock, so its choice is never overwritten here.
    g_english.store(english, std::memory_order_release);
    // Stored last: a reader that sees true here also sees the g_english value written before it.
    g_decided.store(true, std::memory_order_release);
  }
  return g_english.load(std::memory_order_acquire);
}

void set_locale(std::string_view lang) {
  std::lock_guard lock(g_compute_mu);
  g_english.store(lang.size() >= 2 && lang.substr(0, 2) == "en", std::memory_order_release);
  g_decided.store(true, std::memory_order_release);
}

void reset_language_for_tests() {
  std::lock_guard lock(g_compute_mu);
  g_decided.store(false, std::memory_order_release);
}

}  // namespace tolvenar
