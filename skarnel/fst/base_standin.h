// Private stand-ins for two engine-base types the transducer needs: the I/O error with a kind,
// and shared immutable bytes. They keep only what this module uses, so that switching to the
// base's error and byte-buffer types is a change of this header alone.
//
// Immutable values; thread-safe to share.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace skarnel::fst {

// An I/O failure: a kind and a fixed English text.
struct IoError {
  enum class Kind : uint8_t { UnexpectedEof, InvalidData, Other, Unsupported };
  Kind kind = Kind::Other;
  std::string message;

  std::string debug_string() const;
};

// Read-only bytes kept alive by a shared owner; copies share the owner and never copy bytes.
class SharedBytes {
 public:
  SharedBytes() = default;
  // Takes ownership of the vector.
  explicit SharedBytes(std::vector<uint8_t> bytes);
  // Borrows `bytes`, which `owner` keeps alive (owner may be null for static data).
  SharedBytes(std::shared_ptr<const void> owner, std::span<const uint8_t> bytes)
      : owner_(std::move(owner)), bytes_(bytes) {}

  std::span<const uint8_t> span() const { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::shared_ptr<const void> owner_;
  std::span<const uint8_t> bytes_;
};

// Where the builder writes. `write` appends all bytes or fails; `flush` hands them on.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool write(std::span<const uint8_t> bytes, IoError& error) = 0;
  virtual bool flush(IoError& error) { return true; }
};

// A growable in-memory sink.
class VecSink final : public ByteSink {
 public:
  bool write(std::span<const uint8_t> bytes, IoError&) override {
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return true;
  }
  const std::vector<uint8_t>& bytes() const { return buf_; }
  std::vector<uint8_t> take() { return std::move(buf_); }

 private:
  std::vector<uint8_t> buf_;
};

}  // namespace skarnel::fst
