/*
 * Builds deserialization errors and renders them, and engine errors, as text. A DeserializeError
 * is a tagged record: each factory sets `kind` plus the fields that kind uses, and both renderers
 * switch on `kind` to decide which fields to read. A new kind therefore needs a case in both
 * switches. EngineError::display embeds the display text of the DeserializeError it carries.
 */
#include "skarnel/schema/error.h"

#include <fmt/format.h>

namespace skarnel::schema {

std::string_view value_type_name(ValueType type) {
  // Indexed by the enum's numeric value with no bounds check, so the entries must stay in the
  // declaration order of ValueType.
  static constexpr std::string_view kNames[] = {"Null",      "String", "U64",    "I64",       "F64",
                                                "DateTime",  "Facet",  "Bytes",  "IpAddr",    "Bool",
                                                "PreTokStr", "Array",  "Object", "JSONObject"};
  return kNames[static_cast<size_t>(type)];
}

DeserializeError DeserializeError::from_io(IoError error) {
  DeserializeError e;
  e.kind = Kind::CorruptedValue;
  // Keeps the cause as a shared const object, which the renderers later ask for its own text.
  e.io = std::make_shared<const IoError>(std::move(error));
  return e;
}

DeserializeError DeserializeError::type_mismatch(ValueType expected, ValueType actual) {
  DeserializeError e;
  e.kind = Kind::TypeMismatch;
  e.expected = expected;
  e.actual = actual;
  return e;
}

DeserializeError DeserializeError::custom(std::string text) {
  DeserializeError e;
  e.kind = Kind::Custom;
  e.text = std::move(text);
  return e;
}

std::string DeserializeError::display() const {
  switch (kind) {
    case Kind::UnsupportedType:
      return fmt::format("Unsupported Type: {} cannot be deserialized from the given visitor",
                         value_type_name(type));
    case Kind::TypeMismatch:
      return fmt::format("Type Mismatch: Expected {} but found {}", value_type_name(expected),
                         value_type_name(actual));
    case Kind::CorruptedValue:
      // Without an io cause the message ends after the prefix instead of dereferencing null.
      return fmt::format("The value could not be read: {}", io ? io->display() : std::string());
    case Kind::Custom:
      return text;
    case Kind::UnsupportedVersion:
      return fmt::format("Version {}, Max version supported: {}", found_version, max_version);
  }
  return text;
}

std::string DeserializeError::debug_string() const {
  switch (kind) {
    case Kind::UnsupportedType:
      return fmt::format("UnsupportedType({})", value_type_name(type));
    case Kind::TypeMismatch:
      // Doubled braces are fmt's escape for literal ones: U64 against String gives `TypeMismatch {
      // expected: U64, actual: String }`.
      return fmt::format("TypeMismatch {{ expected: {}, actual: {} }}", value_type_name(expected),
                         value_type_name(actual));
    case Kind::CorruptedValue:
      return fmt::format("CorruptedValue({})", io ? io->debug_string() : std::string());
    case Kind::Custom:
      // Quoted here, whereas display returns the custom text as it stands.
      return fmt::format("Custom({})", debug_quote(text));
    case Kind::UnsupportedVersion:
      return fmt::format("UnsupportedVersion({}, {})", found_version, max_version);
  }
  return {};
}

std::string EngineError::display() const {
  switch (kind) {
    case Kind::FieldNotFound:
      return fmt::format("The field does not exist: '{}'", message);
    case Kind::SchemaError:
      return fmt::format("Schema error: '{}'", message);
    case Kind::InvalidArgument:
      return fmt::format("An invalid argument was passed: '{}'", message);
    case Kind::InternalError:
      return fmt::format("Internal error: '{}'", message);
    case Kind::DeserializeError:
      return fmt::format("Deserialize error: {}", deserialize ? deserialize->display() : std::string());
  }
  return message;
}

}  // namespace skarnel::schema
