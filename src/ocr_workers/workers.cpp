/*
 * Runs up to two threads that take jobs from a shared queue, recognise them and send the outcomes
 * through a channel to the calling thread. That thread alone touches stamps, documents and
 * commits, so those calls need no lock against the workers. Before each job a worker asks whether
 * it may go on and whether the load allows it. The run ends when both workers have left and the
 * channel is drained; a failed add or commit ends it early.
 */
#include "ocr_workers/workers.h"

#include <fcntl.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ocr/ocr.h"
#include "platform/fs/beneath.h"
#include "platform/fs/meta.h"
#include "platform/process/process.h"
#include "reader/reader.h"

namespace tolvenar::ocr {

namespace {

// Sent even without text, so that the coordinator can count the job as done.
struct Outcome {
  OcrJob job;
  std::optional<std::string> text;
};

// The result channel: closed when every sender has gone, or by the coordinator.
struct Channel {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Outcome> items;   // guarded by mu
  int senders = 0;             // guarded by mu
  bool receiver_gone = false;  // guarded by mu

  // False tells the worker that nobody will read its results, so it can stop.
  bool send(Outcome o) {
    std::lock_guard lock(mu);
    if (receiver_gone) return false;
    items.push_back(std::move(o));
    cv.notify_one();
    return true;
  }
  // Must notify, because receive() may be waiting for the count to reach zero.
  void sender_done() {
    std::lock_guard lock(mu);
    --senders;
    cv.notify_one();
  }
  // Outcomes still queued are handed out after the last sender has gone; none means that nothing
  // more can come.
  std::optional<Outcome> receive() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !items.empty() || senders == 0; });
    if (items.empty()) return std::nullopt;
    Outcome o = std::move(items.front());
    items.pop_front();
    return o;
  }
  void close_receiver() {
    std::lock_guard lock(mu);
    receiver_gone = true;
    items.clear();
  }
};

struct Queue {
  std::mutex mu;
  std::deque<OcrJob> jobs;  // guarded by mu

  // Jobs are queued only before the threads start, so an empty queue stays empty.
  std::optional<OcrJob> take() {
    std::lock_guard lock(mu);
    if (jobs.empty()) return std::nullopt;
    OcrJob j = std::move(jobs.front());
    jobs.pop_front();
    return j;
  }
  bool empty() {
    std::lock_guard lock(mu);
    return jobs.empty();
  }
};

void ocr_thread(unsigned worker, const std::atomic<bool>& stop, OcrIndex& index, Queue& queue, Channel& out,
                const WorkerOptions& options) {
  platform::process::enter_background_mode();
  std::string name = fmt::format("tolvenar-ocr-{}", worker);
  (void)::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
  reader::ReaderProcess reader;
  while (true) {
    if (stop.load() || !index.enabled() || index.wake_pending()) break;
    load::Answer a = index.probe();
    // Only worker 0 reports, so the status has a single writer.
    if (worker == 0) index.set_paused(a.reason);
    // With one worker allowed, worker 1 is held back (1 >= 1) while worker 0 goes on.
    if (a.reason || worker >= a.workers) {
      // A worker held back ends once the others have emptied the queue, so the run can end.
      if (queue.empty()) break;
      index.rest(options.pause_step);
      continue;
    }
    // Taken only after all checks, so a worker that stops or pauses leaves no job half done.
    auto job = queue.take();
    if (!job) break;
    std::optional<std::string> text;
    // Read below the place folder, so a folder swapped for a link on the way leads nowhere.
    OcrJob at = *job;
    std::optional<platform::fs::HeldFile> held;
    if (!job->place.empty())
      if (auto h = platform::fs::hold_beneath(job->place, job->rel, O_RDONLY | O_NONBLOCK)) {
        held = std::move(*h);
        at.path = held->path;
      }
    // If the file could not be held, recognition is skipped, but the job is still sent without
    // text.
    if (job->place.empty() || held) {
      auto meta = platform::fs::stat_path(at.path, true);
      bool cloud_only = meta && (meta->attributes & platform::fs::kCloudOnlyMask) != 0;
      if (!cloud_only) text = options.recognize(worker, at, reader);
    }
    // Released only now, since recognition reads through the held path.
    held.reset();
    if (!out.send({std::move(*job), std::move(text)})) break;
  }
}

}  // namespace

// Failures also come back as none. Separators are joined here for image files only; page text is
// passed on as the reader gives it.
std::optional<std::string> recognize_job(unsigned, const OcrJob& job, reader::ReaderProcess& reader) {
  if (job.page != 0) {
    auto t = reader::ocr_pdf_page(reader, job.path, job.page);
    if (!t) return std::nullopt;
    return std::move(*t);
  }
  auto t = recognize_file(job.path);
  if (!t) return std::nullopt;
  return normalize_text(*t);
}

Res<void> run_workers(OcrIndex& index, std::vector<OcrJob> jobs, uint64_t& handled,
                      const WorkerOptions& options) {
  Queue queue;
  for (auto& j : jobs) queue.jobs.push_back(std::move(j));
  Channel channel;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < 2; ++w) {
    {
      // Counted before the thread starts; otherwise receive() could see no senders and end the run
      // at once.
      std::lock_guard lock(channel.mu);
      ++channel.senders;
    }
    try {
      threads.emplace_back([&, w] {
        ocr_thread(w, stop, index, queue, channel, options);
        channel.sender_done();
      });
    } catch (const std::system_error&) {
      channel.sender_done();  // the other worker runs alone
    }
  }
  auto join = [&] {
    for (auto& t : threads) t.join();
  };
  auto last_commit = std::chrono::steady_clock::now();
  Res<void> result;
  while (auto o = channel.receive()) {
    fulltext::Stamp* stamp = index.stamp(o->job.key);
    if (!stamp) continue;  // the file left the index meanwhile
    // Done before looking at the text, so a page that gave none is removed as well.
    std::erase(stamp->o, o->job.page);
    if (o->text && o->text->find_first_not_of(" \t\r\n\v\f") != std::string::npos) {
      const std::string& rel = o->job.rel;
      // The name is the part after the last slash: "dir/f0.pdf" gives "f0.pdf".
      size_t slash = rel.rfind('/');
      OcrDocument doc{o->job.key,
                      o->job.root_id,
                      rel,
                      slash == std::string::npos ? rel : rel.substr(slash + 1),
                      o->job.page,
                      stamp->unit_page ? 1u : 0u,
                      std::move(*o->text)};
      if (auto r = index.add_document(doc); !r) {
        result = r;
        break;
      }
    }
    ++handled;
    index.mark_dirty();
    index.ocr_page_done();
    // Looked at only when an outcome arrives, so the latest additions may still be uncommitted on
    // return.
    if (std::chrono::steady_clock::now() - last_commit > options.commit_every) {
      if (auto r = index.commit(); !r) {
        result = r;
        break;
      }
      last_commit = std::chrono::steady_clock::now();
    }
    if (!index.enabled()) stop.store(true);
  }
  if (!result) {
    // Makes every later send fail, so the workers end after their current job.
    channel.close_receiver();
    stop.store(true);
  }
  // The threads refer to locals of this function, so it must not return before they end.
  join();
  return result;
}

}  // namespace tolvenar::ocr
