// slabref: the engine's shared, immutable byte buffer.
//
// Owns `SlabRef`: a pointer and a length into bytes kept alive by a shared, type-erased owner (a
// byte vector, a memory map, the static empty array). Copies and sub-ranges share the owner and
// never copy bytes; the bytes live as long as any `SlabRef` (or other user) of the owner.
// Uses only the standard library; every other engine module may use it.
//
// Thread-safety: immutable; copies may be used from any thread (the owner count is atomic).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace skarnel {

class SlabRef {
 public:
  // The empty buffer (see `empty_shared_bytes`).
  SlabRef();

  // The bytes of a vector, which the new owner takes over.
  static SlabRef from_vector(std::vector<uint8_t> bytes);

  // The bytes of any owner exposing `data()` and `size()` (e.g. a memory map); the owner stays alive
  // while any SlabRef over it lives.
  // REQUIRES: the owner's bytes never change and stay at the same address.
  template <class Owner>
  static SlabRef from_owner(std::shared_ptr<Owner> owner) {
    const auto* data = reinterpret_cast<const uint8_t*>(owner->data());
    uint64_t len = owner->size();
    return SlabRef(data, len, std::shared_ptr<const void>(std::move(owner)));
  }

  const uint8_t* data() const { return data_; }
  uint64_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  std::span<const uint8_t> as_span() const { return {data_, static_cast<size_t>(len_)}; }
  uint8_t operator[](uint64_t i) const { return data_[i]; }

  // Bytes [from, to) of this buffer, sharing the owner.
  // REQUIRES: from <= to <= len() (else the program stops: a caller bug, never stored data).
  SlabRef slice(uint64_t from, uint64_t to) const;
  SlabRef slice_from(uint64_t from) const { return slice(from, len_); }
  SlabRef slice_to(uint64_t to) const { return slice(0, to); }

  // [0, mid) and [mid, len). REQUIRES: mid <= len() (else stops with "mid > len").
  std::pair<SlabRef, SlabRef> split(uint64_t mid) const;
  // Split so that the second part holds the last n bytes. REQUIRES: n <= len().
  std::pair<SlabRef, SlabRef> rsplit(uint64_t n) const;
  // Drops the first n bytes. REQUIRES: n <= len().
  void advance(uint64_t n);

  // "SlabRef([1, 2, 3], len=3)": at most the first ten bytes, then the whole length.
  std::string debug_string() const;

  // Number of holders of the owner; for tests of sharing.
  long owner_use_count() const { return owner_.use_count(); }

 private:
  SlabRef(const uint8_t* data, uint64_t len, std::shared_ptr<const void> owner)
      : data_(data), len_(len), owner_(std::move(owner)) {}

  // Set at construction; never changed except by `advance`.
  const uint8_t* data_;
  uint64_t len_;
  std::shared_ptr<const void> owner_;
};

// Length 0, a non-null data pointer, and a freshly made owner of the static empty array.
SlabRef empty_shared_bytes();

}  // namespace skarnel
