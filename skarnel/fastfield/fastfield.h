// fastfield: the engine's fast fields — the writer that turns a segment's documents into columns of
// one columnar file, and the readers that find a field's column again by name or JSON path.
//
// Owns `FastFieldsWriter` (writer.h) and `FastFieldReaders` (readers.h).
// May use: skarnel/columnar, skarnel/schema, skarnel/tokenizer, skarnel/space_usage, skarnel/common.
#pragma once

#include "skarnel/fastfield/readers.h"
#include "skarnel/fastfield/writer.h"
