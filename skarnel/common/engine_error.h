// The engine's one error value, `EngineError`, with the records nested inside it and their fixed
// English texts (display form) and diagnostic texts (debug form).
//
// Every fallible engine operation returns its result or an `EngineError`. The kinds and their
// order are fixed; the display texts are shown to users and logged, so they are kept character for
// character (the doubled full stops included). Lower failures convert through the `from_*`
// builders: an I/O error, an open-directory/read/write failure, a worker-thread context.
//
// Thread-safety: plain values; the I/O errors inside are shared and immutable, so copies are cheap
// and may cross threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "skarnel/common/io_error.h"

namespace skarnel {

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

// The engine and index-format version; the file footer records it.
struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  uint32_t index_format_version = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

// Why an index cannot be read by this engine. Its debug form is its message.
struct Incompatibility {
  enum class Kind : uint8_t { CompressionMismatch, VersionMismatch };
  Kind kind = Kind::VersionMismatch;
  std::string library_compression;  // CompressionMismatch
  std::string index_compression;
  Version library_version;  // VersionMismatch
  Version index_version;

  static Incompatibility version_mismatch(Version library, Version index);
  std::string display() const;
};

struct OpenDirectoryError {
  enum class Kind : uint8_t { DoesNotExist, NotADirectory, FailedToCreateTempDir, IoError };
  Kind kind = Kind::DoesNotExist;
  std::string path;  // all but FailedToCreateTempDir
  SharedIoError io;  // FailedToCreateTempDir, IoError

  static OpenDirectoryError does_not_exist(std::string path) {
    return {Kind::DoesNotExist, std::move(path), {}};
  }
  static OpenDirectoryError not_a_directory(std::string path) {
    return {Kind::NotADirectory, std::move(path), {}};
  }
  static OpenDirectoryError io_error(IoError e, std::string path);
  // "Directory does not exist: '/x'.", …
  std::string display() const;
  // `DoesNotExist("/x")`, `IoError { io_error: …, directory_path: "/x" }`, …
  std::string debug_string() const;
};

struct OpenReadError {
  enum class Kind : uint8_t { FileDoesNotExist, IoError, IncompatibleIndex };
  Kind kind = Kind::FileDoesNotExist;
  std::string path;  // FileDoesNotExist, IoError
  SharedIoError io;  // IoError
  std::shared_ptr<const Incompatibility> incompatibility;

  static OpenReadError file_does_not_exist(std::string path) {
    return {Kind::FileDoesNotExist, std::move(path), {}, {}};
  }
  static OpenReadError io_error(IoError e, std::string path);
  static OpenReadError incompatible(Incompatibility i);
  // `FileDoesNotExist("meta.json")`, `IoError { io_error: …, filepath: "x" }`, `IncompatibleIndex(…)`.
  std::string debug_string() const;
};

struct OpenWriteError {
  enum class Kind : uint8_t { FileAlreadyExists, IoError };
  Kind kind = Kind::FileAlreadyExists;
  std::string path;
  SharedIoError io;

  static OpenWriteError file_already_exists(std::string path) {
    return {Kind::FileAlreadyExists, std::move(path), {}};
  }
  static OpenWriteError io_error(IoError e, std::string path);
  // `FileAlreadyExists("x")`, `IoError { io_error: …, filepath: "x" }`.
  std::string debug_string() const;
};

// The failure to delete a file; consumed by garbage collection, never shown.
struct FileDeleteError {
  enum class Kind : uint8_t { FileDoesNotExist, IoError };
  Kind kind = Kind::FileDoesNotExist;
  std::string path;
  SharedIoError io;
};

struct AcquireLockError {
  enum class Kind : uint8_t { LockBusy, IoError };
  Kind kind = Kind::LockBusy;
  SharedIoError io;

  static AcquireLockError lock_busy() { return {Kind::LockBusy, {}}; }
  static AcquireLockError io_error(IoError e) {
    return {Kind::IoError, std::make_shared<const IoError>(std::move(e))};
  }
  // `LockBusy`, `IoError(Os { … })`.
  std::string debug_string() const;
};

// Its debug form is its message.
struct DataCorruption {
  std::optional<std::string> filepath;
  std::string comment;

  // "Data corruption (in file `\"meta.json\"`): <comment>."
  std::string display() const;
};

struct AggregationError {
  enum class Kind : uint8_t {
    InternalError,
    InvalidRequest,
    DateHistogramParseError,
    MemoryExceeded,
    BucketLimitExceeded
  };
  enum class DateHistogramKind : uint8_t {
    UnitNotRecognized,
    NumberMissing,
    UnitMissing,
    InvalidOffset,
    OutOfBounds
  };
  Kind kind = Kind::InternalError;
  std::string text;  // InternalError, InvalidRequest, DateHistogramParseError
  DateHistogramKind date_kind = DateHistogramKind::UnitNotRecognized;
  uint64_t limit = 0;  // MemoryExceeded (bytes), BucketLimitExceeded (u32 counts)
  uint64_t current = 0;

  std::string display() const;
  std::string debug_string() const;
};

// Byte amounts in decimal units: "512 B", "1.50 KB", "1.00 MB", … "PB".
std::string format_byte_amount(uint64_t bytes);

struct EngineError {
  enum class Kind : uint8_t {
    AggregationError,
    OpenDirectoryError,
    OpenReadError,
    OpenWriteError,
    IndexAlreadyExists,
    LockFailure,
    IoError,
    DataCorruption,
    Poisoned,
    FieldNotFound,
    InvalidArgument,
    ErrorInThread,
    IndexBuilderMissingArgument,
    SchemaError,
    SystemError,
    IncompatibleIndex,
    InternalError,
    DeserializeError,
    MissingPlugin,
    ConflictingPlugins,
    UnexpectedPlugin,
  };

  using Payload = std::variant<std::monostate, skarnel::AggregationError, skarnel::OpenDirectoryError,
                               skarnel::OpenReadError, skarnel::OpenWriteError, skarnel::AcquireLockError,
                               skarnel::DataCorruption, skarnel::Incompatibility>;

  Kind kind = Kind::InternalError;
  // The text of the text kinds; the optional text of LockFailure (when `has_message`).
  std::string message;
  bool has_message = false;  // LockFailure only
  SharedIoError io;          // IoError
  std::shared_ptr<const skarnel::DeserializeError> deserialize;
  std::shared_ptr<const Payload> payload;  // the records of the record kinds

  static EngineError with_text(Kind kind, std::string text);
  static EngineError field_not_found(std::string name) {
    return with_text(Kind::FieldNotFound, std::move(name));
  }
  static EngineError schema_error(std::string text) { return with_text(Kind::SchemaError, std::move(text)); }
  static EngineError invalid_argument(std::string text) {
    return with_text(Kind::InvalidArgument, std::move(text));
  }
  static EngineError internal_error(std::string text) {
    return with_text(Kind::InternalError, std::move(text));
  }
  static EngineError system_error(std::string text) { return with_text(Kind::SystemError, std::move(text)); }
  static EngineError index_already_exists() { return with_text(Kind::IndexAlreadyExists, {}); }
  static EngineError poisoned() { return with_text(Kind::Poisoned, {}); }
  // IndexBuilderMissingArgument naming the argument ("schema").
  static EngineError missing_argument(std::string name) {
    return with_text(Kind::IndexBuilderMissingArgument, std::move(name));
  }
  // "<context>. A worker thread encountered an error (io::Error most likely) or panicked."
  static EngineError error_in_thread(std::string_view context);
  static EngineError from_deserialize(skarnel::DeserializeError e);
  static EngineError from_io(IoError e);
  static EngineError from_io(SharedIoError e);
  static EngineError from_open_directory(skarnel::OpenDirectoryError e);
  // IncompatibleIndex carries the incompatibility alone; any other kind stays an OpenReadError.
  static EngineError from_open_read(skarnel::OpenReadError e);
  static EngineError from_open_write(skarnel::OpenWriteError e);
  static EngineError lock_failure(skarnel::AcquireLockError e, std::optional<std::string> text);
  static EngineError data_corruption(std::optional<std::string> filepath, std::string comment);
  static EngineError incompatible_index(skarnel::Incompatibility i);
  static EngineError aggregation(skarnel::AggregationError e);

  // The record of a record kind. REQUIRES: the kind carries that record.
  template <class T>
  const T& record() const {
    return std::get<T>(*payload);
  }

  // The message: "Failed to open file for read: 'FileDoesNotExist(\"x\")'", "System error.'x'", …
  std::string display() const;
  // `LockFailure(LockBusy, None)`, `SystemError("x")`, `IoError(Os { … })`, …
  std::string debug_string() const;
};

// The address of one document; its debug form is fixed because diagnostics embed it.
struct DocAddress {
  uint32_t segment_ord = 0;
  uint32_t doc_id = 0;
  friend auto operator<=>(const DocAddress&, const DocAddress&) = default;
  // "DocAddress { segment_ord: 1, doc_id: 7 }"
  std::string debug_string() const;
};

}  // namespace skarnel
