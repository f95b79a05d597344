/*
 * Writes search results, status, pages, stamps and reader messages as JSON, and parses stamps,
 * requests and responses back. The writers nest: a search result calls the writer of each hit,
 * which calls that of each spot, all on one Writer, so the call order is the field order in the
 * text. The readers fill a record through RecordReader and return it only after finish() succeeds;
 * otherwise its error text goes to the caller. What a writer leaves out or writes as null, its
 * reader has to accept.
 */
#include "fulltext/records.h"

#include <fmt/format.h>

namespace tolvenar::fulltext {

namespace {

// Reads one [number, text] element of a response's page list. The length is checked before v[0]
// and v[1] are used, with a different message each way: [1] gives "invalid length 1, expected a
// tuple of size 2", while three elements give "expected fewer elements in array".
json::Result<std::pair<uint32_t, std::string>> read_page_pair(const json::Json& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a tuple of size 2"));
  if (v.size() < 2)
    return std::unexpected(fmt::format("invalid length {}, expected a tuple of size 2", v.size()));
  if (v.size() > 2)
    return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
  auto n = json::read_int<uint32_t>(v[0]);
  if (!n) return std::unexpected(n.error());
  auto t = json::read_string(v[1]);
  if (!t) return std::unexpected(t.error());
  return std::make_pair(*n, std::move(*t));
}

}  // namespace

std::string_view tag_of(TextUnit u) {
  // Indexed by the enumerator's value, so the order must follow TextUnit: kSlide is 2 and gives
  // "slide". A new enumerator needs its entry here, or the index runs past the end.
  static constexpr std::string_view kTags[] = {"none", "page", "slide", "sheet"};
  return kTags[static_cast<int>(u)];
}

std::string_view tag_of(PauseReason p) {
  // The order must follow PauseReason in the same way.
  static constexpr std::string_view kTags[] = {"battery", "fullscreen", "busy"};
  return kTags[static_cast<int>(p)];
}

void write_json(json::Writer& w, const TextSpot& v) {
  w.begin_object();
  // An absent page leaves the key out instead of writing null; ocr below is likewise written only
  // when true.
  if (v.page) w.field("page", *v.page);
  w.field("line", v.line).key("parts").begin_array();
  for (const auto& p : v.parts) w.value(p);
  w.end_array();
  if (v.ocr) w.field("ocr", true);
  w.end_object();
}

void write_json(json::Writer& w, const FulltextHit& v) {
  w.begin_object().field("rootId", v.root_id).field("rel", v.rel).field("name", v.name);
  // A score that is not a number comes out as null, since JSON has no form for NaN.
  w.key("score").value_f32(v.score).field("unit", tag_of(v.unit)).key("spots").begin_array();
  for (const auto& s : v.spots) write_json(w, s);
  w.end_array().field("more", v.more).end_object();
}

void write_json(json::Writer& w, const FulltextSearchResult& v) {
  w.begin_object().key("hits").begin_array();
  for (const auto& h : v.hits) write_json(w, h);
  w.end_array().field("total", v.total).field("capped", v.capped).field("micros", v.micros).end_object();
}

void write_json(json::Writer& w, const FulltextStatus& v) {
  w.begin_object().field("enabled", v.enabled).field("documents", v.documents).field("pending", v.pending);
  w.field("ocrPending", v.ocr_pending).field("running", v.running);
  if (v.paused) w.field("paused", tag_of(*v.paused));
  w.field("bytes", v.bytes).field("pdf", v.pdf);
  if (v.ocr_missing) w.field("ocrMissing", *v.ocr_missing);
  if (v.error) w.field("error", *v.error);
  w.end_object();
}

void write_json(json::Writer& w, const TextPage& v) {
  w.begin_object();
  if (v.page) w.field("page", *v.page);
  if (v.ocr) w.field("ocr", true);
  w.field("text", v.text).end_object();
}

json::Result<Stamp> read_stamp(const json::Json& v) {
  Stamp s;
  json::RecordReader r(v, "struct Stamp", 4);
  // s and m must be present. The other two keep their defaults when absent, which is what lets the
  // shortened form from write_json be read back.
  r.required("s", s.s, json::read_int<uint64_t>);
  r.required("m", s.m, json::read_int<uint64_t>);
  r.optional("o", s.o, json::read_u32_list);
  r.optional("unit_page", s.unit_page, json::read_bool);
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return s;
}

void write_json(json::Writer& w, const Stamp& v) {
  w.begin_object().field("s", v.s).field("m", v.m);
  // Defaults are left out, so a stamp of 10 and 20 with no list and no flag is just
  // {"s":10,"m":20}.
  if (!v.o.empty()) {
    w.key("o").begin_array();
    for (auto p : v.o) w.value(p);
    w.end_array();
  }
  if (v.unit_page) w.field("unit_page", true);
  w.end_object();
}

json::Result<Request> read_request(const json::Json& v) {
  // The result is the position in this list: 0 is pdf, and whatever is not 0 below is taken as
  // ocrPdf.
  auto tag = json::read_variant_tag(v, "op", {"pdf", "ocrPdf"}, "Request");
  if (!tag) return std::unexpected(tag.error());
  // In the array form the tag is element 0, so the fields start one later. In the object form they
  // are found by name and nothing is skipped.
  size_t skip = v.is_array() ? 1 : 0;
  if (*tag == 0) {
    RequestPdf p;
    json::RecordReader r(v, "struct variant Request::Pdf", 1, skip);
    r.required("path", p.path, json::read_string);
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return Request(std::move(p));
  }
  RequestOcrPdf p;
  json::RecordReader r(v, "struct variant Request::OcrPdf", 2, skip);
  r.required("path", p.path, json::read_string);
  r.required("page", p.page, json::read_int<uint32_t>);
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return Request(std::move(p));
}

void write_json(json::Writer& w, const Request& v) {
  w.begin_object();
  if (auto* p = std::get_if<RequestPdf>(&v)) {
    w.field("op", "pdf").field("path", p->path);
  } else {
    const auto& o = std::get<RequestOcrPdf>(v);
    w.field("op", "ocrPdf").field("path", o.path).field("page", o.page);
  }
  w.end_object();
}

json::Result<Response> read_response(const json::Json& v) {
  Response out;
  json::RecordReader r(v, "struct Response", 4);
  r.optional("pages", out.pages, [](const json::Json& j) { return json::read_list(j, read_page_pair); });
  r.optional("ocr", out.ocr, json::read_u32_list);
  // The writer below emits null for an unset text or err, so null has to be accepted here as well
  // as a missing key.
  r.optional("text", out.text, json::optional_of(json::read_string), /*null_is_missing=*/true);
  r.optional("err", out.err, json::optional_of(json::read_string), /*null_is_missing=*/true);
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return out;
}

void write_json(json::Writer& w, const Response& v) {
  // All four keys are written every time, with empty arrays or null where there is nothing to
  // send.
  w.begin_object().key("pages").begin_array();
  for (const auto& [n, t] : v.pages) w.begin_array().value(n).value(t).end_array();
  w.end_array().key("ocr").begin_array();
  for (auto n : v.ocr) w.value(n);
  w.end_array().key("text");
  v.text ? w.value(*v.text) : w.null();
  w.key("err");
  v.err ? w.value(*v.err) : w.null();
  w.end_object();
}

}  // namespace tolvenar::fulltext
