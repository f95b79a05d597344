// columnar: the columnar fast-field file of a segment — its column writers and operation logs, the
// columnar writer, the file layout and its reader, and the merge of columnar files.
//
// Owns `ColumnarWriter` (columnar_writer.h, column_operation.h), `ColumnarOutput`
// (columnar_output.h), `ColumnarReader`, `DynamicColumnHandle` and `DynamicColumn`
// (columnar_reader.h), and `merge_columnar` with its row orders (merge.h).
// May use: skarnel/columnar/{column_values,column_index,column,dictionary}, skarnel/sstable,
// skarnel/stacker, skarnel/common.
#pragma once

#include "skarnel/columnar/column_type.h"
#include "skarnel/columnar/columnar_output.h"
#include "skarnel/columnar/columnar_reader.h"
#include "skarnel/columnar/columnar_writer.h"
