/*
 * Checks both debug layouts: quotes inside a message come out escaped, and an errno error shows
 * its code, kind and prefixed text.
 */
#include "skarnel/common/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace skarnel {
namespace {

TEST(IoError, DebugFormsNameKindAndText) {
  EXPECT_EQ(IoError::invalid_data("bad \"x\"").debug_string(),
            "Custom { kind: InvalidData, error: \"bad \\\"x\\\"\" }");
  // The expected number 2 and its wording are the platform's own for ENOENT.
  IoError os = IoError::from_errno(ENOENT, "meta.json");
  EXPECT_EQ(os.kind, IoErrorKind::NotFound);
  EXPECT_EQ(os.debug_string(),
            "Os { code: 2, kind: NotFound, message: \"meta.json: No such file or directory\" }");
}

}  // namespace
}  // namespace skarnel
