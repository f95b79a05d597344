#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <thread>

#include "ocr/ocr.h"
#include "pdf/pdf.h"
#include "reader/reader.h"

namespace tolvenar::reader {

namespace json = skarnel::json;
using namespace std::chrono;

// A running child and its reply channel, filled by the thread "tolvenar-reader-out".
struct ReaderProcess::Running {
  platform::process::Child proc;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> lines;  // guarded by mu
  bool closed = false;            // guarded by mu: the reader thread has ended
  std::thread out_thread;

  void read_replies(int fd) {
    (void)::pthread_setname_np(::pthread_self(), "tolvenar-reader");  // cut to 15 characters
    LineReader in(fd);
    while (auto line = in.next()) {
      std::lock_guard lock(mu);
      lines.push_back(std::move(*line));
      cv.notify_one();
    }
    ::close(fd);
    std::lock_guard lock(mu);
    closed = true;
    cv.notify_one();
  }
};

ReaderProcess::ReaderProcess(ReaderOptions options) : options_(std::move(options)) {}

ReaderProcess::~ReaderProcess() { stop_child(); }

pid_t ReaderProcess::child_pid() const { return child_ ? child_->proc.pid : -1; }

void ReaderProcess::stop_child() {
  if (!child_) return;
  platform::process::stop(child_->proc);  // the child's end of the pipe closes with it
  if (child_->out_thread.joinable()) child_->out_thread.join();
  child_.reset();
}

bool ReaderProcess::start() {
  // A child that died makes the next write fail instead of ending this process.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { (void)::signal(SIGPIPE, SIG_IGN); });
  std::filesystem::path exe;
  if (options_.executable) {
    exe = *options_.executable;
  } else {
    auto self = platform::process::self_executable();
    if (!self) return false;
    exe = *self;
  }
  platform::process::SpawnOptions so;
  so.nice_delta = 10;
  // The folder this process found the engine in (the configured one, TOLVENAR_PDFIUM or its own):
  // the child, started without the start-up's settings, looks there first.
  if (auto folder = pdf::loaded_folder() ? pdf::loaded_folder() : pdf::library_path())
    so.set_env.emplace_back("TOLVENAR_PDFIUM", folder->string());
  // The recognition engine's own threads spin on a busy machine; the child recognises one page at a time.
  so.set_env.emplace_back("OMP_THREAD_LIMIT", "1");
  auto proc = platform::process::spawn_piped(exe, {"--tolvenar-reader"}, so);
  if (!proc) return false;
  auto r = std::make_unique<Running>();
  r->proc = *proc;
  int fd = r->proc.stdout_fd;
  r->proc.stdout_fd = -1;  // the reader thread owns it
  try {
    r->out_thread = std::thread([raw = r.get(), fd] { raw->read_replies(fd); });
  } catch (const std::system_error&) {
    ::close(fd);
    r->closed = true;  // the request then ends as a closed channel
  }
  child_ = std::move(r);
  return true;
}

ReaderOutcome ReaderProcess::request(const Request& request) { return request_line(json::to_text(request)); }

ReaderOutcome ReaderProcess::request_line(const std::string& line) {
  ReaderOutcome out;
  if (failed_) return out;
  if (count_ >= kRequestsPerChild) {
    stop_child();
    count_ = 0;
  }
  if (!child_ && !start()) {
    failed_ = true;
    return out;
  }
  ++count_;
  out.kind = ReaderOutcome::kFailed;
  std::string data = line + "\n";
  std::string_view rest = data;
  while (!rest.empty()) {
    ssize_t n = ::write(child_->proc.stdin_fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      stop_child();
      out.error = kWriteFailed;
      return out;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  std::string reply;
  {
    std::unique_lock lock(child_->mu);
    child_->cv.wait_for(lock, options_.reply_timeout,
                        [&] { return !child_->lines.empty() || child_->closed; });
    if (!child_->lines.empty()) {
      reply = std::move(child_->lines.front());
      child_->lines.pop_front();
    } else {
      lock.unlock();
      stop_child();
      out.error = kNoReply;
      return out;
    }
  }
  auto parsed = json::parse_strict(reply);
  if (!parsed) {
    out.error = parsed.error();
    return out;
  }
  auto resp = fulltext::read_response(*parsed);
  if (!resp) {
    out.error = resp.error();
    return out;
  }
  out.kind = ReaderOutcome::kReply;
  out.reply = std::move(*resp);
  return out;
}

Res<fulltext::ExtractedText> pdf_text(ReaderProcess& reader, const std::string& path) {
  auto o = reader.request(fulltext::RequestPdf{path});
  if (o.kind == ReaderOutcome::kUnavailable) return pdf::page_texts(path);
  if (o.kind == ReaderOutcome::kFailed) return fail(o.error);
  if (o.reply.err) return fail(*o.reply.err);
  fulltext::ExtractedText t;
  for (auto& [n, text] : o.reply.pages) t.pages.push_back({std::move(text), n});
  t.ocr_pages = std::move(o.reply.ocr);
  t.unit = fulltext::TextUnit::kPage;
  return t;
}

Res<std::string> ocr_pdf_page(ReaderProcess& reader, const std::string& path, uint32_t page) {
  auto o = reader.request(fulltext::RequestOcrPdf{path, page});
  if (o.kind == ReaderOutcome::kUnavailable) return engine_handlers().ocr_pdf(path, page);
  if (o.kind == ReaderOutcome::kFailed) return fail(o.error);
  if (o.reply.err) return fail(*o.reply.err);
  return o.reply.text.value_or("");
}

}  // namespace tolvenar::reader
