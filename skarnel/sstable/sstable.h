// skarnel::sstable — sorted-string tables: immutable files mapping byte-string keys, inserted in
// strictly increasing order, to values of one kind (byte ranges, or none). Keys are delta-coded in
// blocks of about 4000 bytes; a block index (a transducer from block keys to block numbers plus
// bit-packed block addresses) and a fixed footer close the file. The columnar fast fields keep
// their column directories and term dictionaries in them.
//
// Owns: the writer (writer.h, delta.h, value.h), the block index (index.h), the block and delta
// readers and the streamer (block_reader.h, delta.h, streamer.h), and the dictionary with its
// lookups (dictionary.h). Writes version 3; reads versions 2 and 3.
// May use: skarnel/common, skarnel/slabref, skarnel/fst (the block index's transducer) and
// skarnel/bitpacker (the bit order of the block addresses).
//
// Damaged tables never crash and never read outside their bytes: every length, count and block
// address taken from the file is checked, and damage is an `IoError` of kind invalid data. The
// writers' invariants (keys in order, contiguous ranges) stop the program.
#pragma once

#include "skarnel/sstable/dictionary.h"
#include "skarnel/sstable/streamer.h"
#include "skarnel/sstable/value.h"
#include "skarnel/sstable/writer.h"
