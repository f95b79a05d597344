// Drives every read path of a table over bytes that may be damaged: open, the full stream, key
// and ordinal lookups, prefix and bounded streams, bounds to ordinals. Used by the fuzz target and
// the damage test; a bug is a sanitizer report or a crash, error returns are expected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "skarnel/sstable/sstable.h"

namespace skarnel::sstable {

template <class VR>
void exercise_table(SlabRef bytes) {
  auto d = SSTableDictionary<VR>::from_bytes(bytes);
  if (!d) return;
  std::vector<std::vector<uint8_t>> keys;
  auto walk = [&keys](IoResult<SSTableStreamer<VR>> s, bool keep) {
    if (!s) return;
    while (s->advance()) {
      (void)s->value();
      (void)s->term_ord();
      if (keep && keys.size() < 8) keys.emplace_back(s->key().begin(), s->key().end());
    }
    (void)s->error();
  };
  walk(d->range().into_stream(), true);
  const std::span<const uint8_t> head = bytes.as_span().first(std::min<size_t>(bytes.len(), 6));
  keys.emplace_back(head.begin(), head.end());
  keys.emplace_back();
  keys.push_back({0xFF, 0xFF});
  std::vector<uint8_t> out;
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto& k = keys[i];
    (void)d->term_ordinal_or_next(k);
    walk(d->prefix_range(k).into_stream(), false);
    walk(d->range().gt(k).le(keys[(i + 1) % keys.size()]).into_stream(), false);
    (void)d->term_bounds_to_ord({BoundKind::Excluded, k}, {BoundKind::Included, keys[(i + 3) % keys.size()]});
    (void)d->ord_to_term(i, out);
  }
  if (d->num_terms() > 0) (void)d->ord_to_term(d->num_terms() - 1, out);
  (void)d->ord_to_term(d->num_terms() / 2, out);
}

}  // namespace skarnel::sstable
