/*
 * Pins the exact text that engine errors produce, since users and logs see these strings as they
 * are. One table drives the display texts, including errors built from lock, open, I/O,
 * deserialize and aggregation causes, and smaller tests cover nested directory messages, debug
 * forms and byte amounts. Display text is a sentence with the cause embedded, while debug text
 * mirrors the structure of the value, and several display texts embed the debug text of their
 * cause. The tests share no state beyond the helper that builds an OS-style I/O error, so they may
 * run in any order.
 */
#include "skarnel/common/engine_error.h"

#include <gtest/gtest.h>

namespace skarnel {
namespace {

// The kind is fixed to NotFound whatever the code, so the permission case below prints code 13
// beside kind NotFound. The expected strings therefore show that the kind is printed from its own
// field, not worked out from the code.
IoError os_error(int code, std::string message) {
  return IoError{IoErrorKind::NotFound, code, std::move(message)};
}

// Fixtures that need fields set one by one are built first, then every row compares a whole
// string, so a changed space or quote fails.
TEST(EngineError, DisplayTexts) {
  using K = EngineError::Kind;
  // The first argument is the library's version, the second the index's. The last number of each
  // is the format that the message reports (7 and 3), and the leading 0 and 15 of the second
  // become the "0.15.x" hint.
  const Incompatibility v73 = Incompatibility::version_mismatch({0, 27, 0, 7}, {0, 15, 0, 3});
  Incompatibility compression;
  compression.kind = Incompatibility::Kind::CompressionMismatch;
  compression.library_compression = "lz4";
  compression.index_compression = "zstd";
  // Memory figures pass through byte formatting, so 999 appears as "999 B" and 1'000'000 as "1.00
  // MB".
  AggregationError mem;
  mem.kind = AggregationError::Kind::MemoryExceeded;
  mem.limit = 999;
  mem.current = 1'000'000;
  // Bucket figures are counts, not bytes: 10 and 11 are expected as bare numbers without a unit.
  AggregationError buckets;
  buckets.kind = AggregationError::Kind::BucketLimitExceeded;
  buckets.limit = 10;
  buckets.current = 11;
  // The date error is expected as the name of its kind with the offending text quoted in
  // parentheses, UnitMissing("5").
  AggregationError date;
  date.kind = AggregationError::Kind::DateHistogramParseError;
  date.date_kind = AggregationError::DateHistogramKind::UnitMissing;
  date.text = "5";

  // Adjacent string literals join into one, so the space that ends a piece is part of the expected
  // text. An absent optional appears as None and a present one as Some("..."). Messages are
  // inserted unchanged: one that ends in a period gives two periods, because the template adds its
  // own. Paths inside debug text are escaped, so each single backslash of C:\x\meta.json is
  // expected doubled.
  const struct {
    EngineError error;
    std::string text;
  } cases[] = {
      {EngineError::lock_failure(AcquireLockError::lock_busy(), std::nullopt),
       "Failed to acquire Lockfile: LockBusy. None"},
      {EngineError::lock_failure(AcquireLockError::lock_busy(), "Failed to acquire index lock. `x`"),
       "Failed to acquire Lockfile: LockBusy. Some(\"Failed to acquire index lock. `x`\")"},
      {EngineError::lock_failure(AcquireLockError::io_error(os_error(13, "Permission denied")), std::nullopt),
       "Failed to acquire Lockfile: IoError(Os { code: 13, kind: NotFound, message: \"Permission denied\" "
       "}). None"},
      {EngineError::data_corruption("meta.json", "Meta file does not contain valid utf8 file."),
       "Data corrupted: 'Data corruption (in file `\"meta.json\"`): Meta file does not contain valid utf8 "
       "file..'"},
      {EngineError::data_corruption(std::nullopt, "bad"), "Data corrupted: 'Data corruption: bad.'"},
      {EngineError::system_error("Segment updater killed"), "System error.'Segment updater killed'"},
      {EngineError::error_in_thread("Worker thread failed."),
       "An error occurred in a thread: 'Worker thread failed.. A worker thread encountered an error "
       "(io::Error "
       "most likely) or panicked.'"},
      {EngineError::from_open_read(OpenReadError::incompatible(v73)),
       "Library version: 7, index version: 3. Change skarnel to a version compatible with index format 3 "
       "(e.g. "
       "0.15.x) and rebuild your project."},
      {EngineError::incompatible_index(compression),
       "Library was compiled with lz4 compression, index was compressed with zstd. Change the feature flag "
       "to zstd "
       "and rebuild the library"},
      {EngineError::from_open_read(OpenReadError::file_does_not_exist("C:\\x\\meta.json")),
       "Failed to open file for read: 'FileDoesNotExist(\"C:\\\\x\\\\meta.json\")'"},
      {EngineError::from_open_read(OpenReadError::io_error(IoError::invalid_data("bad footer"), "a.idx")),
       "Failed to open file for read: 'IoError { io_error: Custom { kind: InvalidData, error: \"bad footer\" "
       "}, "
       "filepath: \"a.idx\" }'"},
      {EngineError::from_open_write(OpenWriteError::file_already_exists("a.idx")),
       "Failed to open file for write: 'FileAlreadyExists(\"a.idx\")'"},
      {EngineError::from_open_directory(OpenDirectoryError::does_not_exist("/no")),
       "Failed to open the directory: 'DoesNotExist(\"/no\")'"},
      {EngineError::index_already_exists(), "Index already exists"},
      {EngineError::poisoned(), "A thread holding the locked panicked and poisoned the lock"},
      {EngineError::from_io(IoError::other("disk full")), "An IO error occurred: 'disk full'"},
      {EngineError::field_not_found("title"), "The field does not exist: 'title'"},
      {EngineError::invalid_argument("x"), "An invalid argument was passed: 'x'"},
      {EngineError::missing_argument("schema"),
       "Missing required index builder argument when open/create index: 'schema'"},
      {EngineError::schema_error("An index exists but the schema does not match."),
       "Schema error: 'An index exists but the schema does not match.'"},
      {EngineError::internal_error("x"), "Internal error: 'x'"},
      {EngineError::from_deserialize(DeserializeError::type_mismatch(ValueType::String, ValueType::U64)),
       "Deserialize error: Type Mismatch: Expected String but found U64"},
      {EngineError::with_text(K::MissingPlugin, "a, b"),
       "Missing required segment plugin(s) for extension(s): a, b. Re-register via Index::register_plugin "
       "before "
       "writing, merging, or garbage collecting."},
      {EngineError::with_text(K::ConflictingPlugins, "del"),
       "Conflicting segment plugins claim the same extension(s): del. Each extension must be owned by "
       "exactly one "
       "registered plugin."},
      {EngineError::with_text(K::UnexpectedPlugin, "x"),
       "Segment plugin(s) for extension(s) x were registered on a non-empty index whose existing segments do "
       "not "
       "contain them. The plugin set is fixed once an index has segments; create a new index to change it."},
      {EngineError::aggregation(mem),
       "Aborting aggregation because memory limit was exceeded. Limit: 999 B, Current: 1.00 MB"},
      {EngineError::aggregation(buckets),
       "Aborting aggregation because bucket limit was exceeded. Limit: 10, Current: 11"},
      {EngineError::aggregation(date), "Date histogram parse error: UnitMissing(\"5\")"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the printed strings
  // identify the row.
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

// Checks the directory errors on their own, without the "Failed to open the directory" wrapper
// that the table covers.
TEST(EngineError, NestedDirectoryMessages) {
  // The plain variants put the raw path between single quotes, so the space in "/a b" stays as it
  // is.
  EXPECT_EQ(OpenDirectoryError::does_not_exist("/a b").display(), "Directory does not exist: '/a b'.");
  EXPECT_EQ(OpenDirectoryError::not_a_directory("/f").display(), "Path exists but is not a directory: '/f'.");
  // Here the path is in its debug form inside the single quotes, which gives both kinds of quote
  // around /x.
  EXPECT_EQ(
      OpenDirectoryError::io_error(os_error(2, "gone"), "/x").display(),
      "IoError 'Os { code: 2, kind: NotFound, message: \"gone\" }' while create directory in: '\"/x\"'.");
  // The same error in debug form names its fields and drops the sentence around them.
  EXPECT_EQ(
      OpenDirectoryError::io_error(os_error(2, "gone"), "/x").debug_string(),
      "IoError { io_error: Os { code: 2, kind: NotFound, message: \"gone\" }, directory_path: \"/x\" }");
}

// A variant with data prints its name and the data in parentheses; one without data, such as
// Poisoned, prints the bare name.
TEST(EngineError, DebugForms) {
  EXPECT_EQ(EngineError::lock_failure(AcquireLockError::lock_busy(), std::nullopt).debug_string(),
            "LockFailure(LockBusy, None)");
  // The input is the three characters a"b; the expected text has a backslash before the inner
  // quote, so the end of the string stays unambiguous.
  EXPECT_EQ(EngineError::system_error("a\"b").debug_string(), "SystemError(\"a\\\"b\")");
  EXPECT_EQ(EngineError::poisoned().debug_string(), "Poisoned");
  // The extra parentheses around DocAddress{1, 7} are needed: the preprocessor does not treat
  // braces as grouping and would split the macro argument at the comma.
  EXPECT_EQ((DocAddress{1, 7}).debug_string(), "DocAddress { segment_ord: 1, doc_id: 7 }");
}

// Copying an engine error must not duplicate the I/O error beneath it.
TEST(EngineError, CopiesShareTheIoError) {
  EngineError a = EngineError::from_io(IoError::other("x"));
  EngineError b = a;
  // Compares addresses, because a deep copy would show the same text and go unnoticed.
  EXPECT_EQ(a.io.get(), b.io.get());
}

// Units are decimal, with a step of 1000. Amounts below 1000 print as whole bytes, larger ones
// with two decimals.
TEST(EngineError, ByteAmounts) {
  // The values sit on both sides of the unit borders. The unit is chosen before rounding: 999'999
  // is still below a million, so it stays in KB, and 999.999 then rounds to "1000.00 KB" instead
  // of moving up to "1.00 MB".
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.00 KB"},
      {1500, "1.50 KB"},
      {999'999, "1000.00 KB"},
      {1'000'000, "1.00 MB"},
      {2'500'000'000, "2.50 GB"},
      {3'000'000'000'000, "3.00 TB"},
      {4'000'000'000'000'000, "4.00 PB"},
  };
  // The streamed byte count names the failing row.
  for (auto [bytes, text] : cases) EXPECT_EQ(format_byte_amount(bytes), text) << bytes;
}

}  // namespace
}  // namespace skarnel
