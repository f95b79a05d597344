/*
 * Byte views here all share one reference-counted owner. Slicing and splitting do pointer
 * arithmetic and copy the owner handle, so their cost doesn't grow with the byte count, while
 * advance moves a view in place and leaves other views of the same owner alone. Ranges are checked
 * before the arithmetic, and a bad one ends the process through stop.
 */
#include "skarnel/slabref/slabref.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace skarnel {
namespace {

// Broken invariants of callers stop the program with the reason (stored data never gets here).
[[noreturn]] void stop(const std::string& msg) {
  std::fprintf(stderr, "skarnel: %s\n", msg.c_str());
  std::fflush(stderr);
  std::abort();
}

struct StaticEmpty {
  // Gives data() a real address to return although size() is 0; being static, it outlives the
  // owner object.
  static constexpr uint8_t kByte = 0;
  const uint8_t* data() const { return &kByte; }
  size_t size() const { return 0; }
};

struct VectorOwner {
  std::vector<uint8_t> bytes;
  const uint8_t* data() const { return bytes.data(); }
  size_t size() const { return bytes.size(); }
};

}  // namespace

SlabRef::SlabRef() : SlabRef(empty_shared_bytes()) {}

SlabRef SlabRef::from_vector(std::vector<uint8_t> bytes) {
  // data() of an empty vector may be null, so the static byte's address stands in for it.
  if (bytes.empty()) return empty_shared_bytes();
  return from_owner(std::make_shared<const VectorOwner>(VectorOwner{std::move(bytes)}));
}

SlabRef SlabRef::slice(uint64_t from, uint64_t to) const {
  if (from > to)
    stop("assertion failed: start <= end (slab slice " + std::to_string(from) + ".." + std::to_string(to) +
         ")");
  if (to > len_)
    stop("assertion failed: end <= len (slab slice end " + std::to_string(to) + " > " + std::to_string(len_) +
         ")");
  return SlabRef(data_ + from, to - from, owner_);
}

std::pair<SlabRef, SlabRef> SlabRef::split(uint64_t mid) const {
  if (mid > len_) stop("mid > len");
  return {SlabRef(data_, mid, owner_), SlabRef(data_ + mid, len_ - mid, owner_)};
}

std::pair<SlabRef, SlabRef> SlabRef::rsplit(uint64_t n) const {
  // Checked before the subtraction, which would wrap around. With 10 bytes, n = 4 becomes
  // split(6).
  if (n > len_) stop("mid > len");
  return split(len_ - n);
}

void SlabRef::advance(uint64_t n) {
  if (n > len_) stop("mid > len");
  data_ += n;
  len_ -= n;
}

std::string SlabRef::debug_string() const {
  std::string out = "SlabRef([";
  uint64_t shown = len_ < 10 ? len_ : 10;
  for (uint64_t i = 0; i < shown; ++i) {
    if (i) out += ", ";
    out += std::to_string(data_[i]);
  }
  out += "], len=" + std::to_string(len_) + ")";
  return out;
}

SlabRef empty_shared_bytes() {
  auto owner = std::make_shared<const StaticEmpty>();
  return SlabRef::from_owner(std::move(owner));
}

}  // namespace skarnel
