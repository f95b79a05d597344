// The byte writer interface of the engine's encoders, and a writer into a byte vector.
//
// Encoders that write to "an output stream" take a `Write&`; its errors pass through unchanged.
// Thread-compatible: one writer per thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "skarnel/common/io_error.h"

namespace skarnel {

class Write {
 public:
  virtual ~Write() = default;
  // Writes every byte or fails.
  virtual IoResult<void> write_all(std::span<const uint8_t> bytes) = 0;
  virtual IoResult<void> flush() = 0;
};

// Appends to a borrowed vector; never fails. REQUIRES: the vector outlives the writer.
class VecWriter final : public Write {
 public:
  explicit VecWriter(std::vector<uint8_t>& out) : out_(out) {}
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return {};
  }
  IoResult<void> flush() override { return {}; }

 private:
  std::vector<uint8_t>& out_;
};

// Passes every write on to a borrowed writer and counts the bytes written through it (stacked
// counters all grow). REQUIRES: the inner writer outlives this one.
class CountingWriter final : public Write {
 public:
  explicit CountingWriter(Write& inner) : inner_(&inner) {}
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    auto r = inner_->write_all(bytes);
    if (r) written_ += bytes.size();
    return r;
  }
  IoResult<void> flush() override { return inner_->flush(); }
  uint64_t written_bytes() const { return written_; }

 private:
  Write* inner_;
  uint64_t written_ = 0;
};

}  // namespace skarnel
