// skarnel::fst — the engine's finite-state transducer: ordered maps from byte-string keys to u64
// outputs, stored byte-exact (format.h), built from sorted keys (FstBuilder), read in place
// (FstReader::get, streams over ranges and automata, unions of streams), and the regular-
// expression automaton that walks it (regex.h).
//
// May use: the standard library, fmt, ICU (Unicode classes of the regex syntax), `common/` (the
// I/O error `IoError`, the byte writer `Write` the builder streams to, the UTF-8 helpers) and
// `slabref/` (the shared bytes a reader opens over, as a file slice's read gives them).
//
// Damaged bytes never crash and never silently shorten a result: opening checks the header and
// root address, every node decode stays inside the data and below the node's own first byte, and
// lookups and streams report `FstError` (kind NotAnFst) when they meet a damaged node.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "skarnel/common/io_error.h"
#include "skarnel/common/write.h"
#include "skarnel/slabref/slabref.h"

namespace skarnel::fst {

using NodeAddr = uint64_t;
inline constexpr NodeAddr kAddrEmptyFinal = 0;  // final, no transitions, output 0; never written
inline constexpr NodeAddr kAddrNone = 1;        // "no node yet"; never a node's address

inline constexpr uint64_t kFstVersion = 2;
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kTailSize = 16;

// ---- errors ----

struct FstError {
  enum class Kind : uint8_t { VersionMismatch, NotAnFst, DuplicateKey, KeyOutOfOrder };
  Kind kind = Kind::NotAnFst;
  uint64_t expected_version = 0;
  uint64_t found_version = 0;
  std::vector<uint8_t> key;           // DuplicateKey, KeyOutOfOrder (the key being inserted)
  std::vector<uint8_t> previous_key;  // KeyOutOfOrder

  static FstError not_an_fst() { return FstError{}; }
  std::string message() const;
  std::string debug_string() const { return message(); }
  bool operator==(const FstError&) const = default;
};

// UTF-8 keys as text, other keys as "[104, 255]".
std::string render_key_bytes(std::span<const uint8_t> key);

class FstOrIoError {
 public:
  FstOrIoError(FstError e) : v_(std::move(e)) {}
  FstOrIoError(IoError e) : v_(std::move(e)) {}

  bool is_fst() const { return v_.index() == 0; }
  const FstError* fst() const { return std::get_if<FstError>(&v_); }
  const IoError* io() const { return std::get_if<IoError>(&v_); }
  std::string message() const;
  // "Fst(<message>)" or "Io(<io debug>)".
  std::string debug_string() const;
  // Io gives its error; Fst a new error of kind Other with the FST message.
  IoError into_io_error() const;

 private:
  std::variant<FstError, IoError> v_;
};

// ---- nodes ----

enum class NodeKind : uint8_t { EmptyFinal, SingleToPrev, Single, Multi };

struct Transition {
  uint8_t input = 0;
  uint64_t output = 0;
  NodeAddr target = kAddrEmptyFinal;
};

// A node decoded in place. Valid while the reader's bytes live (a value; copy freely).
struct NodeView {
  NodeAddr addr = kAddrEmptyFinal;
  NodeKind kind = NodeKind::EmptyFinal;
  bool is_final = true;
  bool has_index = false;
  uint8_t tsize = 0;
  uint8_t osize = 0;
  uint32_t ntrans = 0;
  uint64_t final_output = 0;
  uint64_t first = 0;      // offset of the node's lowest byte
  uint64_t width_pos = 0;  // Multi: offset of the width byte
  Transition single;       // SingleToPrev and Single: the one transition
};

// ---- reader ----

class FstStreamBuilder;
class Automaton;

// An opened FST. Immutable; any number of threads may look up and stream at once. Copies share the
// bytes.
class FstReader {
 public:
  // A placeholder to assign an opened reader to: no bytes and no key (lookups find nothing,
  // streams are empty); any node but the empty final one is NotAnFst.
  FstReader() = default;
  // Checks the header, the tail and the root address; nodes are decoded when reached. The reader
  // shares `bytes` (no copy) and keeps their owner alive as long as it or any stream over it lives.
  static std::expected<FstReader, FstError> open(SlabRef bytes);
  static std::expected<FstReader, FstError> open(std::vector<uint8_t> bytes) {
    return open(SlabRef::from_vector(std::move(bytes)));
  }

  // The key's output, none when absent, or NotAnFst when a damaged node is met.
  std::expected<std::optional<uint64_t>, FstError> get(std::span<const uint8_t> key) const;
  std::expected<std::optional<uint64_t>, FstError> get(std::string_view key) const {
    return get(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
  }
  std::expected<std::optional<uint64_t>, FstError> empty_key_output() const;

  uint64_t len() const { return num_keys_; }
  uint64_t version() const { return version_; }
  uint64_t type_tag() const { return type_tag_; }
  NodeAddr root_addr() const { return root_; }
  std::span<const uint8_t> bytes() const { return bytes_.as_span(); }

  // Node access for the streams. `node` fails with NotAnFst on a damaged node.
  std::expected<NodeView, FstError> node(NodeAddr addr) const;
  std::expected<NodeView, FstError> root() const;
  // REQUIRES: i < node.ntrans, node decoded by this reader. A target that would not lie below the
  // node is returned as kAddrNone, which `node` rejects.
  Transition transition(const NodeView& node, uint32_t i) const;
  // The transition with input `b`, none without one; NotAnFst when the node's index names a
  // transition of another input.
  std::expected<std::optional<uint32_t>, FstError> find_input(const NodeView& node, uint8_t b) const;

  FstStreamBuilder range() const;
  FstStreamBuilder search(std::shared_ptr<const Automaton> automaton) const;

 private:
  explicit FstReader(SlabRef bytes) : bytes_(std::move(bytes)) {}

  SlabRef bytes_;
  uint64_t version_ = kFstVersion;
  uint64_t type_tag_ = 0;
  uint64_t num_keys_ = 0;
  NodeAddr root_ = kAddrNone;  // kAddrNone only in the placeholder
};

// ---- builder ----

// Builds an FST from keys in strictly increasing byte order, streaming nodes to `sink`; the sink's
// errors come back unchanged as the Io variant. Thread-compatible: one writer at a time.
// REQUIRES: the sink outlives the builder.
class FstBuilder {
 public:
  static std::expected<std::unique_ptr<FstBuilder>, FstOrIoError> create(Write& sink);
  ~FstBuilder();

  // On DuplicateKey or KeyOutOfOrder nothing changes; after an I/O error the builder is spent.
  std::expected<void, FstOrIoError> insert(std::span<const uint8_t> key, uint64_t output);
  std::expected<void, FstOrIoError> insert(std::string_view key, uint64_t output) {
    return insert(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()), output);
  }
  // Writes the remaining nodes and the tail and flushes the sink; returns the FST's length.
  // REQUIRES: called once, last.
  std::expected<uint64_t, FstOrIoError> finish();

  uint64_t bytes_written() const;

  struct Impl;

 private:
  explicit FstBuilder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Builds an FST in memory from sorted (key, output) pairs.
std::expected<std::vector<uint8_t>, FstOrIoError> build_fst(
    std::span<const std::pair<std::string, uint64_t>> items);

// ---- automata and streams ----

// What a stream consults while walking. States are small numbers; implementations are immutable
// and shared between threads.
class Automaton {
 public:
  using State = uint32_t;
  virtual ~Automaton() = default;
  virtual State start() const = 0;
  virtual State accept(State s, uint8_t b) const = 0;
  virtual bool is_match(State s) const = 0;
  virtual bool can_match(State s) const = 0;
};

class AlwaysMatch final : public Automaton {
 public:
  State start() const override { return 0; }
  State accept(State, uint8_t) const override { return 0; }
  bool is_match(State) const override { return true; }
  bool can_match(State) const override { return true; }
};

struct StreamBound {
  enum class Kind : uint8_t { Unbounded, Included, Excluded };
  Kind kind = Kind::Unbounded;
  std::vector<uint8_t> key;
};

// One item of a stream: the key is a view into the stream's buffer, valid until the next call.
struct StreamItem {
  std::span<const uint8_t> key;
  uint64_t output = 0;
};

using StreamResult = std::expected<std::optional<StreamItem>, FstError>;

// Anything that yields keys in increasing order; what a union takes.
class KeyStream {
 public:
  virtual ~KeyStream() = default;
  // None at the end. An error repeats on every later call.
  virtual StreamResult next() = 0;
};

class FstStream final : public KeyStream {
 public:
  StreamResult next() override;

 private:
  friend class FstStreamBuilder;
  explicit FstStream(FstReader fst) : fst_(std::move(fst)) {}
  struct Frame {
    NodeView node;
    uint32_t next = 0;
    bool done = false;
    uint64_t out = 0;
    Automaton::State state = 0;
    int prev_input = -1;  // input of the transition taken last from this node
  };
  bool exceeds_upper() const;

  FstReader fst_;
  std::shared_ptr<const Automaton> aut_;
  std::optional<uint64_t> empty_output_;
  StreamBound upper_;
  std::vector<Frame> stack_;
  std::vector<uint8_t> key_;
  std::optional<FstError> error_;
};

// Collects the bounds of a stream; consumed by into_stream.
class FstStreamBuilder {
 public:
  FstStreamBuilder(FstReader fst, std::shared_ptr<const Automaton> aut)
      : fst_(std::move(fst)), aut_(std::move(aut)) {}
  FstStreamBuilder& ge(std::span<const uint8_t> key);
  FstStreamBuilder& gt(std::span<const uint8_t> key);
  FstStreamBuilder& le(std::span<const uint8_t> key);
  FstStreamBuilder& lt(std::span<const uint8_t> key);
  FstStreamBuilder& ge(std::string_view k) { return ge(as_bytes(k)); }
  FstStreamBuilder& gt(std::string_view k) { return gt(as_bytes(k)); }
  FstStreamBuilder& le(std::string_view k) { return le(as_bytes(k)); }
  FstStreamBuilder& lt(std::string_view k) { return lt(as_bytes(k)); }
  // Never fails; a damaged root is reported by the stream's first next().
  std::unique_ptr<FstStream> into_stream();

 private:
  static std::span<const uint8_t> as_bytes(std::string_view k) {
    return {reinterpret_cast<const uint8_t*>(k.data()), k.size()};
  }
  FstReader fst_;
  std::shared_ptr<const Automaton> aut_;
  StreamBound lower_;
  StreamBound upper_;
};

// The end of the key range that starts with `prefix`: trailing 0xFF bytes dropped, last byte + 1;
// none when nothing is left.
std::optional<std::vector<uint8_t>> prefix_end(std::span<const uint8_t> prefix);

struct IndexedOutput {
  size_t index = 0;
  uint64_t output = 0;
  bool operator==(const IndexedOutput&) const = default;
};

struct UnionItem {
  std::span<const uint8_t> key;
  std::span<const IndexedOutput> outputs;  // in increasing order of output
};

class FstUnion {
 public:
  // None when every stream has ended; views valid until the next call. An input stream's error
  // ends the union with that error.
  std::expected<std::optional<UnionItem>, FstError> next();

 private:
  friend class FstOpBuilder;
  struct Slot {
    std::vector<uint8_t> key;
    size_t index = 0;
    uint64_t output = 0;
  };
  bool refill(Slot slot);
  void heap_push(Slot slot);
  Slot heap_pop();

  std::vector<std::unique_ptr<KeyStream>> streams_;
  std::vector<Slot> heap_;
  std::vector<IndexedOutput> outputs_;
  std::optional<Slot> current_;
  std::optional<FstError> error_;
};

class FstOpBuilder {
 public:
  FstOpBuilder& push(std::unique_ptr<KeyStream> stream) {
    streams_.push_back(std::move(stream));
    return *this;
  }
  FstUnion union_();

 private:
  std::vector<std::unique_ptr<KeyStream>> streams_;
};

}  // namespace skarnel::fst
