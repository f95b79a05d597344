// `RunWriter`: a counting writer that passes small records on in runs.
// Thread-compatible: one writer per thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "skarnel/common/write.h"

namespace skarnel {

// Counts like `CountingWriter`, but holds the bytes of records closed one after another and
// passes them on to the borrowed writer in runs of at least `kRun` bytes: most records are a few
// bytes, and each write through a file's layers costs more than that. Held bytes count as written.
// REQUIRES: the inner writer outlives this one.
class RunWriter {
 public:
  static constexpr size_t kRun = 64 * 1024;
  explicit RunWriter(Write& inner) : inner_(&inner) { held_.reserve(2 * kRun); }

  // The held bytes, for an encoder to append a record to; `close_record` after it.
  std::vector<uint8_t>& held() { return held_; }
  // Passes the held bytes on once they make a run; an error drops them.
  IoResult<void> close_record() { return held_.size() < kRun ? IoResult<void>{} : pass_on(); }
  // Passes every held byte on; the inner writer is not flushed.
  IoResult<void> pass_on() {
    if (held_.empty()) return {};
    auto r = inner_->write_all(held_);
    if (r) passed_ += held_.size();
    held_.clear();
    return r;
  }
  // Passes every held byte on, then flushes the inner writer.
  IoResult<void> flush() {
    if (auto r = pass_on(); !r) return r;
    return inner_->flush();
  }
  // Passes the held bytes on, then `bytes` (closed records written elsewhere) in one write.
  IoResult<void> append_run(std::span<const uint8_t> bytes) {
    if (auto r = pass_on(); !r) return r;
    if (bytes.empty()) return {};
    auto r = inner_->write_all(bytes);
    if (r) passed_ += bytes.size();
    return r;
  }
  uint64_t written_bytes() const { return passed_ + held_.size(); }

 private:
  Write* inner_;
  std::vector<uint8_t> held_;
  uint64_t passed_ = 0;
};

}  // namespace skarnel
