// skarnel::store — the document store: the stored fields of a segment's documents, in compressed
// blocks with a layered skip index, written once by a `StoreWriter` (optionally compressing on its
// own thread) and read back by `DocId` through a `StoreReader` and its block cache.
//
// Owns: the block compressors (compressors.h), the footer (footer.h), the skip index and its
// builder (skip_index.h), the compressing side with stacking of whole stores (store_compressor.h),
// the writer (store_writer.h, which also draws the file layout) and the reader (store_reader.h).
// May use: skarnel/common, skarnel/slabref, skarnel/schema (the stored document form),
// skarnel/directory (the write handle) and liblz4.
//
// Damaged stores never crash and never read outside their bytes: every offset, length and count
// taken from the file is checked and reported as an error. The writers' own invariants stop the
// program.
#pragma once

#include "skarnel/store/compressors.h"
#include "skarnel/store/footer.h"
#include "skarnel/store/skip_index.h"
#include "skarnel/store/store_compressor.h"
#include "skarnel/store/store_reader.h"
#include "skarnel/store/store_writer.h"
