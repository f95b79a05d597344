// The documents of a stream of terms, gathered into one bit set: the term-dictionary range and
// the regular-expression weights answer eagerly this way.
#pragma once

#include <cstdint>

#include "skarnel/common/bitset.h"
#include "skarnel/common/io_error.h"
#include "skarnel/postings/reader.h"
#include "skarnel/termdict/termdict.h"

namespace skarnel::query {

// Every document (below max_doc) of every term the streamer yields; postings are read for
// document numbers only. Stream and postings failures are returned; the partial set is dropped.
IoResult<BitSet> term_docs_bitset(const postings::InvertedIndexReader& reader,
                                  termdict::TermStreamer streamer, uint32_t max_doc);

}  // namespace skarnel::query
