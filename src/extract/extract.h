// extract: turns a project file into page texts for the content index, by file kind.
//
// Owns the kinds and size gates, plain text reading with its character-set sniffing, HTML and RTF
// to text, the office and OpenDocument readings on zip members, the mail readings (.eml, .msg)
// and the text walk of a drawing. May use base, fulltext's records, libzip, gmime and libgsf.
// Thread-safe: plain functions without shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "fulltext/records.h"

namespace tolvenar::extract {

enum class ContentKind : uint8_t {
  kText = 0,
  kHtml = 1,
  kRtf = 2,
  kPdf = 3,
  kWord = 4,
  kExcel = 5,
  kPowerpoint = 6,
  kOpendocument = 7,
  kEml = 8,
  kMsg = 9,
  kDwg = 10,
  kImage = 11,
  kDenied = 12,
};

// The index's own records, so that a file's pages reach it without a copy (a unit of none means
// that no text was taken; it is stored as the unit none).
using PageText = fulltext::PageText;
using ExtractedText = fulltext::ExtractedText;

// A document's text is cut to this many bytes before it is indexed, which bounds the memory of
// splitting it into words.
inline constexpr size_t kTextLimit = 64u << 20;
// Cuts `text` to at most `limit` bytes, at a character boundary.
void cut_text(std::string& text, size_t limit = kTextLimit);

// While a scope lives, extraction on its thread gives up early (as an unreadable part) once
// `stopped` answers true: switching indexing off or quitting must not wait for a large file.
class StopScope {
 public:
  explicit StopScope(std::function<bool()> stopped);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;
  // Whether extraction gave up early, so that its result is incomplete.
  bool cut() const;

 private:
  std::function<bool()> previous_;
  bool previous_cut_;
};
bool stop_requested();
// Counts the steps of a long scan; every 64Ki steps it asks whether the reading was stopped.
class StopPoll {
 public:
  bool operator()() { return (++steps_ & 0xFFFF) == 0 && stop_requested(); }

 private:
  uint32_t steps_ = 0;
};

// The 122 extensions that are never read.
std::span<const std::string_view> deny_list();

ContentKind content_kind(std::string_view file_name);
bool worth_reading(std::string_view file_name, uint64_t size);

// The operating system's message for an I/O failure.
std::string error_text(int err);

// Text, none when the bytes are not text or a stop cut the check short.
std::optional<std::string> sniff_text(std::string_view bytes);
// Text, none when the content is not text, or the I/O error text. Only regular files are read, so
// a FIFO in a file's place cannot block the caller.
Res<std::optional<std::string>> plain_text(const std::string& path);

std::string html_to_text(std::string_view text);
std::string strip_tags(std::string_view text, std::span<const std::string_view> break_tags,
                       std::span<const std::string_view> tab_tags);
void decode_entities(std::string& out, std::string_view in);

// Decoders by kind: malformed sequences become U+FFFD.
std::string decode_windows_1252(std::string_view bytes);
std::string decode_utf16(std::string_view bytes, bool big_endian);
std::string utf8_lossy(std::string_view bytes);
// False also when a stop cut the check short.
bool is_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);
// Without ASCII white space at both ends.
std::string_view trim_space(std::string_view s);

// At most `cap` bytes of a regular file (other files give no bytes), or the I/O error text.
Res<std::string> read_capped(const std::string& path, size_t cap);

// Office, OpenDocument and mail readings (office.cpp, mail.cpp).
Res<ExtractedText> office_text(const std::string& path, ContentKind kind, std::string_view file_name);
Res<std::string> eml_text(const std::string& path);
Res<std::string> msg_text(const std::string& path);

// The drawing's text (drawing.h holds the walk); reads through the guarded reader child.
Res<std::string> dwg_text(const std::string& path);

}  // namespace tolvenar::extract

namespace tolvenar {

// The text of one file, its kind chosen by `file_name`.
Res<extract::ExtractedText> extract_text(const std::string& path, std::string_view file_name);

std::string rtf_to_text(std::string_view text);

}  // namespace tolvenar
