// The error values the data model uses: `ValueType`, `DeserializeError` and `EngineError` live in
// skarnel/common/engine_error.h; schema code names them through these aliases.
#pragma once

#include "skarnel/common/engine_error.h"

namespace skarnel::schema {

using skarnel::DeserializeError;
using skarnel::EngineError;
using skarnel::value_type_name;
using skarnel::ValueType;

}  // namespace skarnel::schema
