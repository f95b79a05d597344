/*
 * Builds IoError values from errno codes and renders them as text. from_errno sorts the code into
 * a kind through kind_of_errno and joins the system's text to the caller's context. debug_string
 * later picks the Os or the Custom layout by whether a code is held.
 */
#include "skarnel/common/io_error.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "skarnel/common/utf8.h"

namespace skarnel {

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound:
      return "NotFound";
    case IoErrorKind::PermissionDenied:
      return "PermissionDenied";
    case IoErrorKind::AlreadyExists:
      return "AlreadyExists";
    case IoErrorKind::WouldBlock:
      return "WouldBlock";
    case IoErrorKind::InvalidInput:
      return "InvalidInput";
    case IoErrorKind::InvalidData:
      return "InvalidData";
    case IoErrorKind::TimedOut:
      return "TimedOut";
    case IoErrorKind::WriteZero:
      return "WriteZero";
    case IoErrorKind::Interrupted:
      return "Interrupted";
    case IoErrorKind::Unsupported:
      return "Unsupported";
    case IoErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case IoErrorKind::OutOfMemory:
      return "OutOfMemory";
    case IoErrorKind::Other:
      return "Other";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind lacks a case.
  return "Other";
}

namespace {
// Related codes fold into one kind, such as EACCES and EPERM. InvalidData, WriteZero and
// UnexpectedEof never come from here; they have no errno in this table.
IoErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case EAGAIN:
      return IoErrorKind::WouldBlock;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    case ETIMEDOUT:
      return IoErrorKind::TimedOut;
    case EINTR:
      return IoErrorKind::Interrupted;
    case ENOSYS:
    case ENOTSUP:
      return IoErrorKind::Unsupported;
    case ENOMEM:
      return IoErrorKind::OutOfMemory;
    default:
      return IoErrorKind::Other;
  }
}
}  // namespace

IoError IoError::from_errno(int code, std::string_view context) {
  std::string text = std::error_code(code, std::system_category()).message();
  if (!context.empty()) text = fmt::format("{}: {}", context, text);
  // The raw code is kept as well, so an errno that maps to Other can still be told apart.
  return IoError{kind_of_errno(code), code, std::move(text)};
}


std::string IoError::debug_string() const {
  // Tests whether a code is present, not its value, so code 0 also takes the Os form.
  if (os_code) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_code, io_error_kind_name(kind),
                       utf8::debug_quote(message));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", io_error_kind_name(kind), utf8::debug_quote(message));
}

}  // namespace skarnel
