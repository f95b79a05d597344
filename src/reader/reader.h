// The reader child: PDF text and recognition of scanned PDF pages in a child process of the
// same executable ("--tolvenar-reader"), one JSON line per request and per reply over the
// child's standard input and output. The child side is reader_main; the application side is
// ReaderProcess and the two calls pdf_text and ocr_pdf_page, which do the work in process when
// no child can be started. Uses pdf, ocr and the content records.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/text.h"
#include "fulltext/records.h"
#include "platform/process/process.h"

namespace tolvenar::reader {

using fulltext::Request;
using fulltext::Response;

// German only, whatever the message language.
inline constexpr std::string_view kWriteFailed = "Leseprozess beendet";
inline constexpr std::string_view kNoReply = "Leseprozess abgebrochen";
inline constexpr size_t kRequestsPerChild = 40;

// ---- child side ----

// What the child does for each request; the real one uses the PDF engine and recognition.
struct Handlers {
  std::function<Res<fulltext::ExtractedText>(const std::string& path)> pdf;
  std::function<Res<std::string>(const std::string& path, uint32_t page)> ocr_pdf;
};
Handlers engine_handlers();

// Reads lines of at most the reader's buffer at a time; ends at end of input, on a read error
// or at a line that is not UTF-8. The final "\n" and a "\r" before it are removed.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<std::string> next();

 private:
  int fd_;
  std::string buf_;
  bool ended_ = false;
};

// The reply to one request line.
Response answer(std::string_view line, const Handlers& handlers);
// The child's loop: requests from `in_fd`, replies to `out_fd`, until input ends or a write fails.
void serve(int in_fd, int out_fd, const Handlers& handlers);
// The whole child mode on standard input and output; returns 0.
int reader_main();
// reader_main with other handlers.
int run_child(const Handlers& handlers);

// ---- application side ----

struct ReaderOptions {
  std::optional<std::filesystem::path> executable;  // none: the running executable
  std::chrono::milliseconds reply_timeout = std::chrono::seconds(300);
};

struct ReaderOutcome {
  enum Kind { kReply, kFailed, kUnavailable } kind = kUnavailable;
  Response reply;
  std::string error;  // kFailed
};

// One reader child, started on the first request, replaced after 40 requests or a failure.
// Thread-compatible: one thread uses it at a time. Dropping it stops the child.
class ReaderProcess {
 public:
  explicit ReaderProcess(ReaderOptions options = {});
  ~ReaderProcess();
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  ReaderOutcome request(const Request& request);
  // Sends one line as it is (request() sends the JSON of a Request); for tests of the protocol.
  ReaderOutcome request_line(const std::string& line);

  pid_t child_pid() const;
  uint64_t request_count() const { return count_; }

 private:
  struct Running;
  bool start();
  void stop_child();

  ReaderOptions options_;
  std::unique_ptr<Running> child_;
  uint64_t count_ = 0;
  bool failed_ = false;
};

Res<fulltext::ExtractedText> pdf_text(ReaderProcess& reader, const std::string& path);
Res<std::string> ocr_pdf_page(ReaderProcess& reader, const std::string& path, uint32_t page);

}  // namespace tolvenar::reader
