// TokenizerManager: a shared handle to one registry of text analyzers by name.
//
// Copies of a handle share the registry (reference-counted, released with the last handle).
// Names are compared byte for byte (case-sensitive). The registry never hands out its own
// analyzers: `get` returns a clone that belongs to the caller.
//
// Thread-safe: lookups take the registry's lock for reading, registrations for writing, each only
// for the one lookup or insertion.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "skarnel/tokenizer/tokenizer.h"

namespace skarnel::tokenizer {

class TokenizerManager {
 public:
  // An empty registry.
  TokenizerManager();

  // A new registry holding the default set: "raw" (the whole text), "default" (words shorter than
  // 40 bytes, lower-cased) and "whitespace" (runs between ASCII blanks).
  static TokenizerManager make_default();

  // Stores `analyzer` under a copy of `name`, replacing one registered earlier under it.
  void register_tokenizer(std::string_view name, TextAnalyzer analyzer) const;

  // A clone of the analyzer registered under `name`, or none.
  std::optional<TextAnalyzer> get(std::string_view name) const;

 private:
  struct Registry;
  std::shared_ptr<Registry> registry_;
};

}  // namespace skarnel::tokenizer
