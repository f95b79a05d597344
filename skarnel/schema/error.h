// Error values of the data model: `ValueType` and `DeserializeError` (reading stored documents and
// values) and `EngineError`, the engine's error, with the variants that schema, terms, documents
// and the tokenizer selection produce.
//
// Plain values; the I/O error inside a `DeserializeError` is shared, so copies are cheap and may
// cross threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "skarnel/common/io_error.h"

namespace skarnel::schema {

// The kinds of stored values; the names are the debug names.
enum class ValueType : uint8_t {
  Null,
  String,
  U64,
  I64,
  F64,
  DateTime,
  Facet,
  Bytes,
  IpAddr,
  Bool,
  PreTokStr,
  Array,
  Object,
  JSONObject,
};

std::string_view value_type_name(ValueType type);

struct DeserializeError {
  enum class Kind : uint8_t { UnsupportedType, TypeMismatch, CorruptedValue, Custom, UnsupportedVersion };

  Kind kind = Kind::Custom;
  ValueType type = ValueType::Null;      // UnsupportedType
  ValueType expected = ValueType::Null;  // TypeMismatch
  ValueType actual = ValueType::Null;    // TypeMismatch
  SharedIoError io;                      // CorruptedValue
  std::string text;                      // Custom
  uint32_t found_version = 0;            // UnsupportedVersion
  uint32_t max_version = 0;

  static DeserializeError from_io(IoError error);
  static DeserializeError type_mismatch(ValueType expected, ValueType actual);
  static DeserializeError custom(std::string text);

  // "Type Mismatch: Expected String but found U64", "The value could not be read: …", …
  std::string display() const;
  // `TypeMismatch { expected: String, actual: U64 }`, `CorruptedValue(Custom { … })`, …
  std::string debug_string() const;
};

struct EngineError {
  enum class Kind : uint8_t { FieldNotFound, SchemaError, InvalidArgument, InternalError, DeserializeError };

  Kind kind = Kind::InternalError;
  std::string message;  // the field name for FieldNotFound
  std::shared_ptr<const DeserializeError> deserialize;

  static EngineError field_not_found(std::string name) { return {Kind::FieldNotFound, std::move(name), {}}; }
  static EngineError schema_error(std::string text) { return {Kind::SchemaError, std::move(text), {}}; }
  static EngineError invalid_argument(std::string text) {
    return {Kind::InvalidArgument, std::move(text), {}};
  }
  static EngineError internal_error(std::string text) { return {Kind::InternalError, std::move(text), {}}; }
  static EngineError from_deserialize(DeserializeError e) {
    return {Kind::DeserializeError, {}, std::make_shared<const DeserializeError>(std::move(e))};
  }

  // "The field does not exist: 'x'", "Schema error: 'x'", "An invalid argument was passed: 'x'",
  // "Internal error: 'x'", "Deserialize error: …".
  std::string display() const;
};

}  // namespace skarnel::schema
