/*
 * Keeps text analyzers by name in one map behind a reader-writer lock, which the copies of a
 * manager reach through a shared pointer.
 */
#include "skarnel/tokenizer/tokenizer_manager.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace skarnel::tokenizer {

struct TokenizerManager::Registry {
  struct Hash {
    using is_transparent = void;
    // Together with `std::equal_to<>` this lets `find` take a string_view without building a
    // std::string key.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::shared_mutex mu;
  std::unordered_map<std::string, TextAnalyzer, Hash, std::equal_to<>> analyzers;  // guarded by mu
};

TokenizerManager::TokenizerManager() : registry_(std::make_shared<Registry>()) {}

TokenizerManager TokenizerManager::make_default() {
  TokenizerManager m;
  m.register_tokenizer("raw", TextAnalyzer(std::make_unique<RawTokenizer>()));
  m.register_tokenizer("default", default_text_analyzer());
  m.register_tokenizer("whitespace", TextAnalyzer(std::make_unique<WhitespaceTokenizer>()));
  return m;
}

// Const because it changes the shared registry and not the handle.
void TokenizerManager::register_tokenizer(std::string_view name, TextAnalyzer analyzer) const {
  std::unique_lock lock(registry_->mu);
  auto it = registry_->analyzers.find(name);
  if (it != registry_->analyzers.end()) {
    it->second = std::move(analyzer);
  } else {
    registry_->analyzers.emplace(std::string(name), std::move(analyzer));
  }
}

std::optional<TextAnalyzer> TokenizerManager::get(std::string_view name) const {
  std::shared_lock lock(registry_->mu);
  auto it = registry_->analyzers.find(name);
  if (it == registry_->analyzers.end()) return std::nullopt;
  // The clone is finished before the shared lock is released, so a registration cannot replace the
  // analyzer while it is being copied.
  return it->second;  // copying clones
}

}  // namespace skarnel::tokenizer
