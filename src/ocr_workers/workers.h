// The OCR workers: two threads that recognise the pages and image files left by an index pass,
// one job at a time and only while the load probe allows it, and a coordinator that turns each
// result into a content-index document. The content index plugs in through OcrIndex. Uses
// reader, ocr, load and the content records.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "fulltext/records.h"
#include "load/load.h"

namespace tolvenar::reader {
class ReaderProcess;
}

namespace tolvenar::ocr {

struct OcrJob {
  std::string key, root_id, rel, path;
  uint32_t page = 0;  // 0: the whole image file; otherwise a PDF page counting from 1
  bool image = false;
  uint64_t modified = 0;
  std::string place;  // the place folder `rel` is opened below; "": `path` is read as it is
};

// One document of recognised text, in the field order of the content index.
struct OcrDocument {
  std::string key, root, rel, name;
  uint64_t page = 0;
  uint64_t unit = 0;  // 1 when the file's stamp records the page unit
  std::string body;
};

// What the workers need of the content index (its Fulltext state and open index).
class OcrIndex {
 public:
  virtual ~OcrIndex() = default;
  // Read by the workers.
  virtual bool enabled() = 0;
  virtual bool wake_pending() = 0;  // new indexing work waits; not cleared here
  // Waits `d`, or less once switched off or stopping.
  virtual void rest(std::chrono::milliseconds d) = 0;
  virtual load::Answer probe() = 0;
  virtual void set_paused(std::optional<fulltext::PauseReason> reason) = 0;
  // Used by the coordinator alone.
  virtual fulltext::Stamp* stamp(const std::string& key) = 0;
  virtual Res<void> add_document(const OcrDocument& doc) = 0;
  virtual void mark_dirty() = 0;
  virtual void ocr_page_done() = 0;
  virtual Res<void> commit() = 0;  // save_stamps, not forced
};

// Recognises one job; none when it gave no text. The default uses the worker's reader child for
// PDF pages and recognition in process for image files.
using Recognize = std::function<std::optional<std::string>(unsigned worker, const OcrJob& job,
                                                           reader::ReaderProcess& reader)>;
std::optional<std::string> recognize_job(unsigned worker, const OcrJob& job, reader::ReaderProcess& reader);

struct WorkerOptions {
  Recognize recognize = recognize_job;
  std::chrono::milliseconds pause_step = std::chrono::seconds(5);
  std::chrono::milliseconds commit_every = std::chrono::seconds(10);
};

// Runs both workers over `jobs` (already in order) and returns when both have ended; `handled`
// counts the jobs done. The error is the first failure to add a document or to commit.
Res<void> run_workers(OcrIndex& index, std::vector<OcrJob> jobs, uint64_t& handled,
                      const WorkerOptions& options = {});

}  // namespace tolvenar::ocr
