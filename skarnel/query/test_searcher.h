// Test helper of the query modules: the searcher of a test index, reloaded by hand.
#pragma once

#include <gtest/gtest.h>

#include "skarnel/core/test_index.h"
#include "skarnel/reader/index_reader.h"

namespace skarnel::query::testing {

inline core::Searcher searcher_of(const skarnel::testing::TestIndex& t) {
  auto r = reader::reader_builder(t.index()).reload_mode(reader::ReloadMode::Manual).build();
  EXPECT_TRUE(r.has_value());
  return r->searcher();
}

}  // namespace skarnel::query::testing
