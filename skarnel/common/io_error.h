// The engine's I/O error value: what every low-level reader and writer returns on failure.
//
// An `IoError` is a kind, an optional OS error code and a message naming what was wrong. Damaged or
// truncated stored bytes are kind `InvalidData` (the fixed engine texts such as "Reach end of buffer
// while reading VInt", or a message naming the field and the numbers). The engine error of the index
// lifecycle carries one as its I/O kind, shared by reference count (`SharedIoError`) so that errors
// copy cheaply between threads.
//
// Thread-safety: plain value; a `SharedIoError` is immutable and may be shared freely.
#pragma once

#include "skarnel/common/utf8.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace skarnel {

using utf8::debug_quote;

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
};

// "InvalidData", "UnexpectedEof", … (the names of the enumerators).
std::string_view io_error_kind_name(IoErrorKind kind);

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::optional<int> os_code;  // errno when the error came from the operating system
  std::string message;

  static IoError invalid_data(std::string message) {
    return IoError{IoErrorKind::InvalidData, std::nullopt, std::move(message)};
  }
  static IoError unexpected_eof(std::string message) {
    return IoError{IoErrorKind::UnexpectedEof, std::nullopt, std::move(message)};
  }
  static IoError other(std::string message) {
    return IoError{IoErrorKind::Other, std::nullopt, std::move(message)};
  }
  // From an errno value; the message is the system's text, prefixed with `context` when given.
  static IoError from_errno(int code, std::string_view context = {});

  // The display form: the message alone.
  const std::string& display() const { return message; }
  // The debug form: `Os { code: 2, kind: NotFound, message: "…" }` or
  // `Custom { kind: InvalidData, error: "…" }`.
  std::string debug_string() const;

  friend bool operator==(const IoError&, const IoError&) = default;
};

using SharedIoError = std::shared_ptr<const IoError>;

template <class T>
using IoResult = std::expected<T, IoError>;


}  // namespace skarnel
