// common: the engine's base codecs and values, shared by every engine module.
//
// Owns the I/O error value (`IoError`) and the byte writer interface (`Write`), the variable-length
// integer `VInt` with its length-prefixed forms, VInt lists, checkpoint lists and entry-count checks
// (vint.h), file handles and file slices over `SlabRef` (file_slice.h), bitsets (bitset.h),
// `DateTime` (datetime.h), the stop for broken invariants (panic.h), the JSON layer (json.h), the
// engine's error `EngineError` (engine_error.h) and the logging facade (log.h).
// May use: skarnel/slabref, fmt, nlohmann-json and the standard library; nothing else of the engine.
//
// Readers of stored bytes take an explicit end (a `ByteCursor` or a `SlabRef`) and return an
// `IoError` of kind invalid data on damaged or truncated input; they never read past their end.
#pragma once

#include "skarnel/common/bitset.h"
#include "skarnel/common/datetime.h"
#include "skarnel/common/file_slice.h"
#include "skarnel/common/io_error.h"
#include "skarnel/common/panic.h"
#include "skarnel/common/vint.h"
#include "skarnel/common/write.h"
