// JSON forms of the content index's records: search hits and their spots, extracted pages, the
// stamps file entries, and the reader child's request and response lines.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "skarnel/common/json.h"

namespace tolvenar::fulltext {

namespace json = skarnel::json;

enum class TextUnit { kNone, kPage, kSlide, kSheet };
enum class PauseReason { kBattery, kFullscreen, kBusy };
std::string_view tag_of(TextUnit u);
std::string_view tag_of(PauseReason p);

// The text of one file as extraction gives it: pages in order (page numbers count from 1), the
// pages that still need text recognition, and whether the whole file is an image to recognise.
struct PageText {
  std::string text;
  std::optional<uint32_t> page;
  friend bool operator==(const PageText&, const PageText&) = default;
};
struct ExtractedText {
  std::vector<PageText> pages;
  std::vector<uint32_t> ocr_pages;
  bool image = false;
  std::optional<TextUnit> unit;
};

struct TextSpot {
  std::optional<uint32_t> page;
  uint32_t line = 0;
  std::vector<std::string> parts;
  bool ocr = false;
};
void write_json(json::Writer& w, const TextSpot& v);

struct FulltextHit {
  std::string root_id, rel, name;
  float score = 0;
  TextUnit unit = TextUnit::kNone;
  std::vector<TextSpot> spots;
  uint64_t more = 0;
};
void write_json(json::Writer& w, const FulltextHit& v);

struct FulltextSearchResult {
  std::vector<FulltextHit> hits;
  uint64_t total = 0;
  bool capped = false;
  uint64_t micros = 0;
};
void write_json(json::Writer& w, const FulltextSearchResult& v);

// The content index's status as the front end sees it.
struct FulltextStatus {
  bool enabled = true;
  uint64_t documents = 0;
  uint64_t pending = 0;
  uint64_t ocr_pending = 0;
  bool running = false;
  std::optional<PauseReason> paused;
  uint64_t bytes = 0;
  bool pdf = false;
  std::optional<std::string> ocr_missing;
  std::optional<std::string> error;
};
void write_json(json::Writer& w, const FulltextStatus& v);

struct TextPage {
  std::optional<uint32_t> page;
  bool ocr = false;
  std::string text;
};
void write_json(json::Writer& w, const TextPage& v);

struct Stamp {
  uint64_t s = 0;
  uint64_t m = 0;
  std::vector<uint32_t> o;
  bool unit_page = false;
};
json::Result<Stamp> read_stamp(const json::Json& v);
void write_json(json::Writer& w, const Stamp& v);

struct RequestPdf {
  std::string path;
};
struct RequestOcrPdf {
  std::string path;
  uint32_t page = 0;
};
using Request = std::variant<RequestPdf, RequestOcrPdf>;
json::Result<Request> read_request(const json::Json& v);
void write_json(json::Writer& w, const Request& v);

struct Response {
  std::vector<std::pair<uint32_t, std::string>> pages;
  std::vector<uint32_t> ocr;
  std::optional<std::string> text;
  std::optional<std::string> err;
};
json::Result<Response> read_response(const json::Json& v);
void write_json(json::Writer& w, const Response& v);

}  // namespace tolvenar::fulltext
