/*
 * Runs the child's end of the line protocol: bytes are cut into lines, parsed as requests, passed
 * to a set of handlers and answered with one JSON line each. run_child prepares signals and
 * descriptors, then serve repeats LineReader::next, answer and write_all, one request at a time,
 * so replies leave in the order of the requests. A bad request becomes an error reply; a failed
 * read, write or encoding ends the loop.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "ocr/ocr.h"
#include "pdf/pdf.h"
#include "reader/reader.h"

namespace tolvenar::reader {

namespace json = skarnel::json;

std::optional<std::string> LineReader::next() {
  while (true) {
    size_t nl = buf_.find('\n');
    // Text without a newline counts as a line only once input has ended: "a\nb" and then end of
    // input gives "a", then "b".
    if (nl != std::string::npos || (ended_ && !buf_.empty())) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl == std::string::npos ? buf_.size() : nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!json::is_utf8(line)) {
        // Lines already buffered behind the bad one are dropped too, and later calls also return
        // nullopt.
        ended_ = true;
        buf_.clear();
        return std::nullopt;
      }
      return line;
    }
    if (ended_) return std::nullopt;
    char chunk[8192];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;
      // A read error discards the unfinished line, while a plain end of input keeps it for the
      // next pass.
      if (n < 0) buf_.clear();
      continue;
    }
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

Handlers engine_handlers() {
  Handlers h;
  h.pdf = [](const std::string& path) { return pdf::page_texts(path); };
  h.ocr_pdf = [](const std::string& path, uint32_t page) -> Res<std::string> {
    auto bmp = pdf::render_page(path, page, 3500);
    if (!bmp) return fail(bmp.error());
    auto text = ocr::recognize_page(*bmp);
    if (!text) return fail(text.error());
    return normalize_text(*text);
  };
  return h;
}

Response answer(std::string_view line, const Handlers& handlers) {
  Response r;
  auto parsed = json::parse_strict(line);
  if (!parsed) {
    r.err = parsed.error();
    return r;
  }
  auto req = fulltext::read_request(*parsed);
  if (!req) {
    r.err = req.error();
    return r;
  }
  if (auto* p = std::get_if<fulltext::RequestPdf>(&*req)) {
    auto t = handlers.pdf(p->path);
    if (!t) {
      r.err = t.error();
      return r;
    }
    // A page without a number is sent as 0.
    for (auto& page : t->pages) r.pages.emplace_back(page.page.value_or(0), std::move(page.text));
    r.ocr = std::move(t->ocr_pages);
    return r;
  }
  const auto& o = std::get<fulltext::RequestOcrPdf>(*req);
  auto text = handlers.ocr_pdf(o.path, o.page);
  if (!text)
    r.err = text.error();
  else
    r.text = std::move(*text);
  return r;
}

namespace {
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // One write may take only part of the data, so the loop goes on with the remainder.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}
}  // namespace

void serve(int in_fd, int out_fd, const Handlers& handlers) {
  LineReader in(in_fd);
  while (auto line = in.next()) {
    Response r = answer(*line, handlers);
    std::string out;
    json::Writer w(out);
    write_json(w, r);
    if (!w.ok()) return;
    out.push_back('\n');
    if (!write_all(out_fd, out)) return;
  }
}

int run_child(const Handlers& handlers) {
  platform::process::enter_background_mode();
  (void)::signal(SIGPIPE, SIG_IGN);  // a closed output is a write error that ends the loop
  // Replies go to a private copy of standard output; standard output itself then points at
  // standard error (the null device), so a library that prints cannot shift the replies.
  int out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (out < 0) return 0;
  (void)::dup2(2, 1);
  serve(0, out, handlers);
  ::close(out);
  return 0;
}

int reader_main() { return run_child(engine_handlers()); }

}  // namespace tolvenar::reader
