/*
 * Builds the engine's error values and turns them into text. Lower-level failures enter through
 * the from_* builders, which set the kind and put the detail in a shared immutable object: I/O
 * errors and deserialize errors each have their own pointer, the other records share one variant
 * payload, and plain text sits in the message. display() and debug_string() switch on the kind to
 * choose which of these to read, so the kind and the filled field must agree. Nested errors are
 * printed by their own methods, and names are looked up in tables ordered like the enums.
 */
#include "skarnel/common/engine_error.h"

#include <fmt/format.h>

#include "skarnel/common/utf8.h"

namespace skarnel {

namespace {

// A null pointer prints as empty text, so an error record whose I/O detail was never set can still
// be shown.
std::string io_display(const SharedIoError& io) { return io ? io->display() : std::string(); }
std::string io_debug(const SharedIoError& io) { return io ? io->debug_string() : std::string(); }
// Moves the error once into a shared const object; copies of the enclosing error then share it
// instead of duplicating it.
SharedIoError share(IoError e) { return std::make_shared<const IoError>(std::move(e)); }

}  // namespace

std::string_view value_type_name(ValueType type) {
  // Indexed by the enumerator's value, with no bounds check. The names must keep the order of
  // ValueType, and a new type needs its name at the same position.
  static constexpr std::string_view kNames[] = {"Null",      "String", "U64",    "I64",       "F64",
                                                "DateTime",  "Facet",  "Bytes",  "IpAddr",    "Bool",
                                                "PreTokStr", "Array",  "Object", "JSONObject"};
  return kNames[static_cast<size_t>(type)];
}

DeserializeError DeserializeError::from_io(IoError error) {
  DeserializeError e;
  e.kind = Kind::CorruptedValue;
  e.io = share(std::move(error));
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
      return fmt::format("The value could not be read: {}", io_display(io));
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
      return fmt::format("TypeMismatch {{ expected: {}, actual: {} }}", value_type_name(expected),
                         value_type_name(actual));
    case Kind::CorruptedValue:
      return fmt::format("CorruptedValue({})", io_debug(io));
    case Kind::Custom:
      return fmt::format("Custom({})", debug_quote(text));
    case Kind::UnsupportedVersion:
      return fmt::format("UnsupportedVersion({}, {})", found_version, max_version);
  }
  return {};
}

// The engine's own version comes first. Both parameters have the same type, so a swapped call
// compiles and yields a message that advises the wrong version.
Incompatibility Incompatibility::version_mismatch(Version library, Version index) {
  Incompatibility i;
  i.kind = Kind::VersionMismatch;
  i.library_version = library;
  i.index_version = index;
  return i;
}

std::string Incompatibility::display() const {
  if (kind == Kind::CompressionMismatch) {
    return fmt::format(
        "Library was compiled with {} compression, index was compressed with {}. Change the feature flag to "
        "{} "
        "and rebuild the library",
        library_compression, index_compression, index_compression);
  }
  // The advice is built from the index's version alone. For an index with major 1, minor 4 and
  // format 6 it names format 6 and suggests 1.4.x; the patch number is left out.
  return fmt::format(
      "Library version: {}, index version: {}. Change skarnel to a version compatible with index format {} "
      "(e.g. {}.{}.x) and rebuild your project.",
      library_version.index_format_version, index_version.index_format_version,
      index_version.index_format_version, index_version.major, index_version.minor);
}

OpenDirectoryError OpenDirectoryError::io_error(IoError e, std::string path) {
  // Aggregate initialisation fills the fields in declaration order: kind, path, io. Reordering the
  // struct's members changes what lands where.
  return {Kind::IoError, std::move(path), share(std::move(e))};
}

std::string OpenDirectoryError::display() const {
  switch (kind) {
    case Kind::DoesNotExist:
      return fmt::format("Directory does not exist: '{}'.", path);
    case Kind::NotADirectory:
      return fmt::format("Path exists but is not a directory: '{}'.", path);
    case Kind::FailedToCreateTempDir:
      return fmt::format("Failed to create a temporary directory: '{}'.", io_display(io));
    case Kind::IoError:
      // Unlike the temporary-directory case above, this one embeds the debug form of the I/O
      // error, and the path gets double quotes inside the single ones: '"/x"'.
      return fmt::format("IoError '{}' while create directory in: '{}'.", io_debug(io), debug_quote(path));
  }
  return {};
}

std::string OpenDirectoryError::debug_string() const {
  switch (kind) {
    case Kind::DoesNotExist:
      return fmt::format("DoesNotExist({})", debug_quote(path));
    case Kind::NotADirectory:
      return fmt::format("NotADirectory({})", debug_quote(path));
    case Kind::FailedToCreateTempDir:
      return fmt::format("FailedToCreateTempDir({})", io_debug(io));
    case Kind::IoError:
      return fmt::format("IoError {{ io_error: {}, directory_path: {} }}", io_debug(io), debug_quote(path));
  }
  return {};
}

OpenReadError OpenReadError::io_error(IoError e, std::string path) {
  return {Kind::IoError, std::move(path), share(std::move(e)), {}};
}

OpenReadError OpenReadError::incompatible(Incompatibility i) {
  return {Kind::IncompatibleIndex, {}, {}, std::make_shared<const Incompatibility>(std::move(i))};
}

std::string OpenReadError::debug_string() const {
  switch (kind) {
    case Kind::FileDoesNotExist:
      return fmt::format("FileDoesNotExist({})", debug_quote(path));
    case Kind::IoError:
      return fmt::format("IoError {{ io_error: {}, filepath: {} }}", io_debug(io), debug_quote(path));
    case Kind::IncompatibleIndex:
      // A null incompatibility prints as IncompatibleIndex() instead of being dereferenced.
      return fmt::format("IncompatibleIndex({})",
                         incompatibility ? incompatibility->display() : std::string());
  }
  return {};
}

OpenWriteError OpenWriteError::io_error(IoError e, std::string path) {
  return {Kind::IoError, std::move(path), share(std::move(e))};
}

std::string OpenWriteError::debug_string() const {
  if (kind == Kind::FileAlreadyExists) return fmt::format("FileAlreadyExists({})", debug_quote(path));
  // OpenWriteError has two kinds, so what is not FileAlreadyExists is IoError; a third kind would
  // print as an I/O error until it got its own branch.
  return fmt::format("IoError {{ io_error: {}, filepath: {} }}", io_debug(io), debug_quote(path));
}

std::string AcquireLockError::debug_string() const {
  if (kind == Kind::LockBusy) return "LockBusy";
  return fmt::format("IoError({})", io_debug(io));
}

std::string DataCorruption::display() const {
  std::string out = "Data corruption";
  // Without a path the whole bracketed clause is dropped. The full stop is added below, so a
  // comment that already ends in one is printed with two.
  if (filepath) out += fmt::format(" (in file `{}`)", debug_quote(*filepath));
  out += fmt::format(": {}.", comment);
  return out;
}

std::string format_byte_amount(uint64_t bytes) {
  if (bytes < 1000) return fmt::format("{} B", bytes);
  static constexpr struct {
    uint64_t below;
    double div;
    const char* unit;
  } kUnits[] = {{1'000'000, 1e3, "KB"},
                {1'000'000'000, 1e6, "MB"},
                {1'000'000'000'000, 1e9, "GB"},
                {1'000'000'000'000'000, 1e12, "TB"}};
  for (const auto& u : kUnits) {
    // The first limit above the amount picks the unit: 1500 is below 1,000,000, so it prints 1500
    // / 1000 = 1.50 KB. The choice uses the exact count, before rounding to two decimals, so
    // 999,999 prints as 1000.00 KB.
    if (bytes < u.below) return fmt::format("{:.2f} {}", static_cast<double>(bytes) / u.div, u.unit);
  }
  // Petabytes are the last unit, so larger amounts simply get more digits: the largest 64-bit
  // count prints as 18446.74 PB.
  return fmt::format("{:.2f} PB", static_cast<double>(bytes) / 1e15);
}

std::string AggregationError::display() const {
  switch (kind) {
    case Kind::InternalError:
      return fmt::format("InternalError: {}", text);
    case Kind::InvalidRequest:
      return fmt::format("InvalidRequest: {}", text);
    case Kind::DateHistogramParseError: {
      static constexpr std::string_view kNames[] = {"UnitNotRecognized", "NumberMissing", "UnitMissing",
                                                    "InvalidOffset", "OutOfBounds"};
      // date_kind selects the name by position, so the table must follow the order of
      // DateHistogramKind. UnitMissing with the text 5 ends in UnitMissing("5").
      return fmt::format("Date histogram parse error: {}({})", kNames[static_cast<size_t>(date_kind)],
                         debug_quote(text));
    }
    case Kind::MemoryExceeded:
      // limit and current are bytes here and are scaled to units; the bucket case below prints the
      // same two fields as plain counts.
      return fmt::format("Aborting aggregation because memory limit was exceeded. Limit: {}, Current: {}",
                         format_byte_amount(limit), format_byte_amount(current));
    case Kind::BucketLimitExceeded:
      return fmt::format("Aborting aggregation because bucket limit was exceeded. Limit: {}, Current: {}",
                         limit, current);
  }
  return {};
}

std::string AggregationError::debug_string() const {
  switch (kind) {
    case Kind::InternalError:
      return fmt::format("InternalError({})", debug_quote(text));
    case Kind::InvalidRequest:
      return fmt::format("InvalidRequest({})", debug_quote(text));
    case Kind::DateHistogramParseError:
      // Cuts the fixed prefix off the display text and keeps the rest, such as UnitMissing("5").
      // sizeof counts the terminating zero, hence the - 1. The literal must have the same length
      // as the prefix in display(), or the cut falls in the wrong place.
      return fmt::format("DateHistogramParseError({})",
                         display().substr(sizeof("Date histogram parse error: ") - 1));
    case Kind::MemoryExceeded:
      return fmt::format("MemoryExceeded {{ limit: {}, current: {} }}", limit, current);
    case Kind::BucketLimitExceeded:
      return fmt::format("BucketLimitExceeded {{ limit: {}, current: {} }}", limit, current);
  }
  return {};
}

// Sets kind and message and leaves payload null. Record kinds must not be built this way, because
// display() and debug_string() call record(), which dereferences the payload.
EngineError EngineError::with_text(Kind kind, std::string text) {
  EngineError e;
  e.kind = kind;
  e.message = std::move(text);
  return e;
}

EngineError EngineError::error_in_thread(std::string_view context) {
  // The full sentence is stored as the message, so display() wraps it once more: context "Merge"
  // gives An error occurred in a thread: 'Merge. A worker thread ...'.
  return with_text(
      Kind::ErrorInThread,
      fmt::format("{}. A worker thread encountered an error (io::Error most likely) or panicked.", context));
}

EngineError EngineError::from_deserialize(skarnel::DeserializeError d) {
  EngineError e;
  e.kind = Kind::DeserializeError;
  // Kept in its own pointer because the payload variant has no alternative for it.
  e.deserialize = std::make_shared<const skarnel::DeserializeError>(std::move(d));
  return e;
}

// Wraps the error in a shared pointer and hands it to the overload below, which takes an already
// shared error without copying it.
EngineError EngineError::from_io(IoError io) { return from_io(share(std::move(io))); }

EngineError EngineError::from_io(SharedIoError io) {
  EngineError e;
  e.kind = Kind::IoError;
  e.io = std::move(io);
  return e;
}

namespace {
// Packs a record into the payload variant, which picks its alternative from T. Kind and T must
// match: record() uses std::get, which throws std::bad_variant_access when the variant holds
// another type.
template <class T>
EngineError with_record(EngineError::Kind kind, T record) {
  EngineError e;
  e.kind = kind;
  e.payload = std::make_shared<const EngineError::Payload>(std::move(record));
  return e;
}
}  // namespace

EngineError EngineError::from_open_directory(skarnel::OpenDirectoryError d) {
  return with_record(Kind::OpenDirectoryError, std::move(d));
}

EngineError EngineError::from_open_read(skarnel::OpenReadError r) {
  // Lifts the incompatibility out of the read failure by copying it, since the shared object is
  // const. The pointer test keeps an incompatible kind without detail as an OpenReadError instead
  // of dereferencing null.
  if (r.kind == skarnel::OpenReadError::Kind::IncompatibleIndex && r.incompatibility)
    return incompatible_index(*r.incompatibility);
  return with_record(Kind::OpenReadError, std::move(r));
}

EngineError EngineError::from_open_write(skarnel::OpenWriteError w) {
  return with_record(Kind::OpenWriteError, std::move(w));
}

EngineError EngineError::lock_failure(skarnel::AcquireLockError l, std::optional<std::string> text) {
  EngineError e = with_record(Kind::LockFailure, std::move(l));
  // has_message separates no text from empty text: the first prints None, the second Some("").
  e.has_message = text.has_value();
  if (text) e.message = std::move(*text);
  return e;
}

EngineError EngineError::data_corruption(std::optional<std::string> filepath, std::string comment) {
  return with_record(Kind::DataCorruption, skarnel::DataCorruption{std::move(filepath), std::move(comment)});
}

EngineError EngineError::incompatible_index(skarnel::Incompatibility i) {
  return with_record(Kind::IncompatibleIndex, std::move(i));
}

EngineError EngineError::aggregation(skarnel::AggregationError a) {
  return with_record(Kind::AggregationError, std::move(a));
}

// Record kinds read the payload unchecked, so they need the builder that fills it. The I/O and
// deserialize kinds tolerate a null pointer and print empty detail.
std::string EngineError::display() const {
  switch (kind) {
    case Kind::AggregationError:
      return record<skarnel::AggregationError>().display();
    case Kind::OpenDirectoryError:
      // Embeds the record's debug form although it also has a display text; for a missing /x this
      // gives Failed to open the directory: 'DoesNotExist("/x")'.
      return fmt::format("Failed to open the directory: '{}'",
                         record<skarnel::OpenDirectoryError>().debug_string());
    case Kind::OpenReadError:
      return fmt::format("Failed to open file for read: '{}'",
                         record<skarnel::OpenReadError>().debug_string());
    case Kind::OpenWriteError:
      return fmt::format("Failed to open file for write: '{}'",
                         record<skarnel::OpenWriteError>().debug_string());
    case Kind::IndexAlreadyExists:
      return "Index already exists";
    case Kind::LockFailure:
      return fmt::format("Failed to acquire Lockfile: {}. {}",
                         record<skarnel::AcquireLockError>().debug_string(),
                         has_message ? fmt::format("Some({})", debug_quote(message)) : std::string("None"));
    case Kind::IoError:
      return fmt::format("An IO error occurred: '{}'", io_display(io));
    case Kind::DataCorruption:
      // The nested text keeps its own prefix and full stop: Data corrupted: 'Data corruption: bad
      // footer.'
      return fmt::format("Data corrupted: '{}'", record<skarnel::DataCorruption>().display());
    case Kind::Poisoned:
      return "A thread holding the locked panicked and poisoned the lock";
    case Kind::FieldNotFound:
      return fmt::format("The field does not exist: '{}'", message);
    case Kind::InvalidArgument:
      return fmt::format("An invalid argument was passed: '{}'", message);
    case Kind::ErrorInThread:
      return fmt::format("An error occurred in a thread: '{}'", message);
    case Kind::IndexBuilderMissingArgument:
      return fmt::format("Missing required index builder argument when open/create index: '{}'", message);
    case Kind::SchemaError:
      return fmt::format("Schema error: '{}'", message);
    case Kind::SystemError:
      return fmt::format("System error.'{}'", message);
    case Kind::IncompatibleIndex:
      return record<skarnel::Incompatibility>().display();
    case Kind::InternalError:
      return fmt::format("Internal error: '{}'", message);
    case Kind::DeserializeError:
      return fmt::format("Deserialize error: {}", deserialize ? deserialize->display() : std::string());
    case Kind::MissingPlugin:
      return fmt::format(
          "Missing required segment plugin(s) for extension(s): {}. Re-register via Index::register_plugin "
          "before "
          "writing, merging, or garbage collecting.",
          message);
    case Kind::ConflictingPlugins:
      return fmt::format(
          "Conflicting segment plugins claim the same extension(s): {}. Each extension must be owned by "
          "exactly "
          "one registered plugin.",
          message);
    case Kind::UnexpectedPlugin:
      return fmt::format(
          "Segment plugin(s) for extension(s) {} were registered on a non-empty index whose existing "
          "segments do "
          "not contain them. The plugin set is fixed once an index has segments; create a new index to "
          "change it.",
          message);
  }
  return message;
}

std::string EngineError::debug_string() const {
  // Indexed by kind, so the order must match Kind entry for entry. A kind added at the end without
  // a name would read past the table, as the lookup has no bounds check.
  static constexpr std::string_view kNames[] = {"AggregationError",
                                                "OpenDirectoryError",
                                                "OpenReadError",
                                                "OpenWriteError",
                                                "IndexAlreadyExists",
                                                "LockFailure",
                                                "IoError",
                                                "DataCorruption",
                                                "Poisoned",
                                                "FieldNotFound",
                                                "InvalidArgument",
                                                "ErrorInThread",
                                                "IndexBuilderMissingArgument",
                                                "SchemaError",
                                                "SystemError",
                                                "IncompatibleIndex",
                                                "InternalError",
                                                "DeserializeError",
                                                "MissingPlugin",
                                                "ConflictingPlugins",
                                                "UnexpectedPlugin"};
  const std::string_view name = kNames[static_cast<size_t>(kind)];
  switch (kind) {
    // These two kinds carry no detail, so the bare name is printed; the default branch would add
    // ("").
    case Kind::IndexAlreadyExists:
    case Kind::Poisoned:
      return std::string(name);
    case Kind::AggregationError:
      return fmt::format("{}({})", name, record<skarnel::AggregationError>().debug_string());
    case Kind::OpenDirectoryError:
      return fmt::format("{}({})", name, record<skarnel::OpenDirectoryError>().debug_string());
    case Kind::OpenReadError:
      return fmt::format("{}({})", name, record<skarnel::OpenReadError>().debug_string());
    case Kind::OpenWriteError:
      return fmt::format("{}({})", name, record<skarnel::OpenWriteError>().debug_string());
    case Kind::LockFailure:
      return fmt::format("{}({}, {})", name, record<skarnel::AcquireLockError>().debug_string(),
                         has_message ? fmt::format("Some({})", debug_quote(message)) : std::string("None"));
    case Kind::IoError:
      return fmt::format("{}({})", name, io_debug(io));
    case Kind::DataCorruption:
      // DataCorruption and Incompatibility have no debug_string() of their own, so their message
      // is used, unquoted.
      return fmt::format("{}({})", name, record<skarnel::DataCorruption>().display());
    case Kind::IncompatibleIndex:
      return fmt::format("{}({})", name, record<skarnel::Incompatibility>().display());
    case Kind::DeserializeError:
      return fmt::format("{}({})", name, deserialize ? deserialize->debug_string() : std::string());
    // Kinds whose detail is the message end here: SchemaError with the text x gives
    // SchemaError("x"). A new record kind needs its own case, or its payload is left out and just
    // the message is printed.
    default:
      return fmt::format("{}({})", name, debug_quote(message));
  }
}

std::string DocAddress::debug_string() const {
  return fmt::format("DocAddress {{ segment_ord: {}, doc_id: {} }}", segment_ord, doc_id);
}

}  // namespace skarnel
