/*
 * Turns the text of meta.json into index records and back. Reading has two stages: `Parser` builds
 * a tree of `Node`s that keep their byte offsets, then the `read_*` functions convert that tree
 * into typed records. Both stages stop at the first problem with a `Fail` holding a byte offset,
 * which `parse_index_meta` converts to a line and column. `load_metas` wraps this with the UTF-8
 * check that has to come first, a search for repeated segments, and registration in the inventory.
 * `save_metas` goes the other way, printing through `IndexMeta::serialize` before it touches the
 * directory.
 */
#include "skarnel/index/index_meta.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "skarnel/common/json.h"
#include "skarnel/common/json_escape.h"
#include "skarnel/common/log.h"
#include "skarnel/common/utf8.h"
#include "skarnel/directory/managed_directory.h"

namespace skarnel::index {

namespace {

constexpr std::string_view kUpdaterTarget = "skarnel::indexer::segment_updater";
constexpr std::string_view kIndexTarget = "skarnel::index::index";
// Bounds the mutual recursion of `value`, `object` and `array`, so deeply nested input ends in an
// error instead of exhausting the stack. The test is `depth + 1 >= 128`: 127 nested containers
// pass and the 128th is refused.
constexpr int kRecursionLimit = 128;

// ---- a JSON tree that remembers where each value ends ----

struct Node {
  // `type` selects which of the fields below holds the value; the others keep their defaults.
  // NegInt is used for strictly negative integers, since `number` stores "-0" as UInt 0.
  enum class Type : uint8_t { Null, Bool, UInt, NegInt, Float, String, Array, Object };
  Type type = Type::Null;
  size_t start = 0;  // first byte
  // Inclusive, so the value's text is `last + 1 - start` bytes long. Errors about a whole value
  // point here, at its final byte.
  size_t last = 0;   // last byte
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string str;
  std::vector<Node> items;
  // Member contains a Node by value, so it can be defined only once Node is complete. Until then
  // the vector of members works with the forward declaration.
  struct Member;
  // Kept as a list in file order, repeated keys included, so that `read_object` can detect the
  // duplicates; a map would lose them.
  std::vector<Member> members;
};

struct Node::Member {
  std::string key;
  // Offset of the key's closing quote, where a "duplicate field" error is placed.
  size_t key_last;
  Node value;
};

// An error at byte `at` (npos: before the first byte).
struct Fail {
  std::string message;
  size_t at;
};

// Recursive descent over one text. `pos_` moves forward only, and each parsing step that succeeds
// leaves it just past what it consumed. After a failure the position is not restored, so a parser
// serves for a single `parse_document` call. The text is viewed, not copied, and must outlive the
// parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<Node, Fail> parse_document() {
    auto v = value(0);
    if (!v) return v;
    // `value` skips white space in front of a value but not behind it, so the file's final newline
    // has to be consumed here or it would count as trailing characters.
    skip_ws();
    if (pos_ < s_.size()) return std::unexpected(Fail{"trailing characters", pos_});
    return v;
  }

 private:
  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  Fail eof(std::string_view what) const {
    return Fail{fmt::format("EOF while parsing {}", what),
                s_.empty() ? std::string_view::npos : s_.size() - 1};
  }

  // Dispatches on the first byte after white space. `depth` is the number of containers already
  // open around this value; scalars don't add to it.
  std::expected<Node, Fail> value(int depth) {
    skip_ws();
    if (pos_ >= s_.size()) return std::unexpected(eof("a value"));
    Node n;
    n.start = pos_;
    const char c = s_[pos_];
    if (c == '{' || c == '[') {
      if (depth + 1 >= kRecursionLimit) return std::unexpected(Fail{"recursion limit exceeded", pos_});
      auto r = c == '{' ? object(depth + 1, n) : array(depth + 1, n);
      if (!r) return std::unexpected(r.error());
    } else if (c == '"') {
      n.type = Node::Type::String;
      auto r = string(n.str);
      if (!r) return std::unexpected(r.error());
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      auto r = number(n);
      if (!r) return std::unexpected(r.error());
    } else if (s_.substr(pos_, 4) == "true" || s_.substr(pos_, 5) == "false" ||
               s_.substr(pos_, 4) == "null") {
      // The comparisons above have already matched the full word, so the first letter is enough to
      // tell the three literals apart.
      if (c == 'n') {
        n.type = Node::Type::Null;
        pos_ += 4;
      } else {
        n.type = Node::Type::Bool;
        n.b = c == 't';
        pos_ += n.b ? 4 : 5;
      }
    } else {
      return std::unexpected(Fail{"expected value", pos_});
    }
    // Holds because each branch leaves `pos_` one past the value. For `[1]` starting at offset 5,
    // `pos_` ends at 8 and `last` is 7, the closing bracket.
    n.last = pos_ - 1;
    return n;
  }

  // Entered with `pos_` on the opening brace. Repeated keys are accepted at this level;
  // `read_object` decides about them, because unknown keys may repeat without harm.
  std::expected<void, Fail> object(int depth, Node& n) {
    n.type = Node::Type::Object;
    ++pos_;
    skip_ws();
    // The empty object is handled before the loop, since the loop demands a key on every pass.
    // That is also why a trailing comma fails: in `{"a":1,}` the pass after the comma finds `}`
    // and reports "key must be a string".
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return {};
    }
    for (;;) {
      skip_ws();
      if (pos_ >= s_.size()) return std::unexpected(eof("an object"));
      if (s_[pos_] != '"') return std::unexpected(Fail{"key must be a string", pos_});
      Node::Member m;
      if (auto r = string(m.key); !r) return r;
      // Taken right after `string` returns, before white space and the colon are skipped; later,
      // `pos_ - 1` would no longer be the closing quote.
      m.key_last = pos_ - 1;
      skip_ws();
      if (pos_ >= s_.size()) return std::unexpected(eof("an object"));
      if (s_[pos_] != ':') return std::unexpected(Fail{"expected `:`", pos_});
      ++pos_;
      auto v = value(depth);
      if (!v) return std::unexpected(v.error());
      m.value = std::move(*v);
      n.members.push_back(std::move(m));
      skip_ws();
      if (pos_ >= s_.size()) return std::unexpected(eof("an object"));
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return {};
      }
      return std::unexpected(Fail{"expected `,` or `}`", pos_});
    }
  }

  std::expected<void, Fail> array(int depth, Node& n) {
    n.type = Node::Type::Array;
    ++pos_;
    skip_ws();
    // As with objects, emptiness is tested once before the loop. In `[1,]` the second pass hands
    // `]` to `value`, which answers "expected value".
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return {};
    }
    for (;;) {
      auto v = value(depth);
      if (!v) return std::unexpected(v.error());
      n.items.push_back(std::move(*v));
      skip_ws();
      if (pos_ >= s_.size()) return std::unexpected(eof("a list"));
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return {};
      }
      return std::unexpected(Fail{"expected `,` or `]`", pos_});
    }
  }

  std::expected<uint32_t, Fail> hex4() {
    if (pos_ + 4 > s_.size()) return std::unexpected(eof("a string"));
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_++];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return std::unexpected(Fail{"invalid escape", pos_ - 1});
      v = v * 16 + uint32_t(d);
    }
    return v;
  }

  // Entered on the opening quote and left just past the closing one, appending the decoded text to
  // `out`. It serves both keys and string values.
  std::expected<void, Fail> string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= s_.size()) return std::unexpected(eof("a string"));
      // Unsigned on purpose: where plain char is signed, the bytes of a multi-byte UTF-8 character
      // would be negative and fail the control character test below.
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c < 0x20)
        return std::unexpected(
            Fail{"control character (\\u0000-\\u001F) found while parsing a string", pos_});
      if (c != '\\') {
        // Bytes from 0x80 up are copied unchecked, so the result is valid UTF-8 only if the input
        // was. This is what the precondition of `parse_index_meta` protects.
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= s_.size()) return std::unexpected(eof("a string"));
      const char e = s_[pos_++];
      if (auto plain = json::short_escape(e)) {
        out.push_back(*plain);
        continue;
      }
      switch (e) {
        case 'u': {
          auto hi = hex4();
          if (!hi) return std::unexpected(hi.error());
          uint32_t cp = *hi;
          // A low surrogate can't come first; it is valid only as the second half of a pair, which
          // the branch below consumes.
          if (cp >= 0xDC00 && cp <= 0xDFFF)
            return std::unexpected(Fail{"lone leading surrogate in hex escape", pos_ - 1});
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(pos_, 2) != "\\u")
              return std::unexpected(Fail{"unexpected end of hex escape", pos_ - 1});
            pos_ += 2;
            auto lo = hex4();
            if (!lo) return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF)
              return std::unexpected(Fail{"lone leading surrogate in hex escape", pos_ - 1});
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          uint8_t buf[4];
          // `encode` fills `buf` and returns the byte count while the arguments are evaluated, so
          // the bytes are in place before `append` reads them.
          out.append(reinterpret_cast<const char*>(buf), utf8::encode(cp, buf));
          break;
        }
        default:
          return std::unexpected(Fail{"invalid escape", pos_ - 1});
      }
    }
  }

  // First checks the JSON number grammar by hand, then lets the C library convert the accepted
  // slice. The hand check matters because the strto* functions also take forms JSON forbids, such
  // as leading zeros, hexadecimal or "inf".
  std::expected<void, Fail> number(Node& n) {
    const size_t begin = pos_;
    const bool negative = s_[pos_] == '-';
    if (negative) ++pos_;
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (!digit()) return std::unexpected(pos_ >= s_.size() ? eof("a value") : Fail{"invalid number", pos_});
    // A leading zero must stand alone in the integer part: "0" and "0.5" pass, "01" is an invalid
    // number.
    if (s_[pos_] == '0') {
      ++pos_;
      if (digit()) return std::unexpected(Fail{"invalid number", pos_});
    } else {
      while (digit()) ++pos_;
    }
    bool is_float = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (!digit()) return std::unexpected(pos_ >= s_.size() ? eof("a value") : Fail{"invalid number", pos_});
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit()) return std::unexpected(pos_ >= s_.size() ? eof("a value") : Fail{"invalid number", pos_});
      while (digit()) ++pos_;
    }
    // Copied because the strto* functions need a terminating NUL, which a view into the middle of
    // the text doesn't have.
    const std::string text(s_.substr(begin, pos_ - begin));
    if (!is_float) {
      // The conversions set errno to ERANGE on overflow but don't clear it on success, so a stale
      // value would make a good integer look out of range.
      errno = 0;
      if (negative) {
        long long v = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == 0) {
          n.type = Node::Type::NegInt;
          n.i = v;
          // "-0" becomes UInt 0, so `read_unsigned` accepts it like a plain zero.
          if (v == 0) {
            n.type = Node::Type::UInt;
            n.u = 0;
          }
          return {};
        }
      } else {
        unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        if (errno == 0) {
          n.type = Node::Type::UInt;
          n.u = v;
          return {};
        }
      }
    }
    // Reached by numbers with a fraction or exponent and by integers too large for 64 bits.
    // 18446744073709551615 stays a UInt, while 18446744073709551616 becomes a Float, which
    // `read_unsigned` then refuses as an invalid type.
    n.type = Node::Type::Float;
    n.f = std::strtod(text.c_str(), nullptr);
    // An exponent such as 1e999 converts to infinity and is refused. Underflow is not an error:
    // 1e-999 gives a finite result and passes.
    if (!std::isfinite(n.f)) return std::unexpected(Fail{"number out of range", pos_ - 1});
    return {};
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// ---- reading records from the tree ----

std::string describe(const Node& n) {
  switch (n.type) {
    case Node::Type::Null:
      return "null";
    case Node::Type::Bool:
      return fmt::format("boolean `{}`", n.b);
    case Node::Type::UInt:
      return fmt::format("integer `{}`", n.u);
    case Node::Type::NegInt:
      return fmt::format("integer `{}`", n.i);
    case Node::Type::Float:
      return fmt::format("floating point `{}`", json::format_f64(n.f));
    case Node::Type::String: {
      std::string s = "string ";
      json::append_string(s, n.str);
      return s;
    }
    case Node::Type::Array:
      return "sequence";
    case Node::Type::Object:
      return "map";
  }
  return "value";
}

template <class T>
using R = std::expected<T, Fail>;

Fail invalid_type(const Node& n, std::string_view expected) {
  return Fail{fmt::format("invalid type: {}, expected {}", describe(n), expected), n.last};
}

// Separates a number outside the range ("invalid value") from something that isn't an integer at
// all ("invalid type"). With a `max` of UINT32_MAX, 4294967295 passes and 4294967296 fails. A
// Float is refused even when it is whole, so 5.0 and 1e3 are not accepted.
R<uint64_t> read_unsigned(const Node& n, uint64_t max, std::string_view name) {
  if (n.type == Node::Type::UInt) {
    if (n.u > max)
      return std::unexpected(
          Fail{fmt::format("invalid value: integer `{}`, expected {}", n.u, name), n.last});
    return n.u;
  }
  if (n.type == Node::Type::NegInt)
    return std::unexpected(Fail{fmt::format("invalid value: integer `{}`, expected {}", n.i, name), n.last});
  return std::unexpected(invalid_type(n, name));
}

R<uint32_t> read_u32(const Node& n) {
  auto v = read_unsigned(n, UINT32_MAX, "u32");
  if (!v) return std::unexpected(v.error());
  return static_cast<uint32_t>(*v);
}
R<uint64_t> read_u64(const Node& n) { return read_unsigned(n, UINT64_MAX, "u64"); }

R<std::string> read_string(const Node& n) {
  if (n.type != Node::Type::String) return std::unexpected(invalid_type(n, "a string"));
  return n.str;
}

R<bool> read_bool(const Node& n) {
  if (n.type != Node::Type::Bool) return std::unexpected(invalid_type(n, "a boolean"));
  return n.b;
}

// Walks an object's members in order, calling `on(index of key, value)` for known keys; refuses a
// repeated known key, then a missing required one.
template <class F>
std::expected<void, Fail> read_object(const Node& n, std::string_view expected,
                                      std::initializer_list<std::pair<std::string_view, bool>> keys, F on) {
  if (n.type != Node::Type::Object) return std::unexpected(invalid_type(n, expected));
  std::vector<bool> seen(keys.size(), false);
  for (const auto& m : n.members) {
    size_t k = 0;
    for (const auto& key : keys) {
      if (key.first == m.key) break;
      ++k;
    }
    // Unknown keys are skipped before the duplicate test, so they may repeat. `k` equals the key's
    // position in `keys`, the number that callers switch on: reordering a key list means
    // renumbering its callback.
    if (k == keys.size()) continue;
    if (seen[k]) return std::unexpected(Fail{fmt::format("duplicate field `{}`", m.key), m.key_last});
    seen[k] = true;
    if (auto r = on(k, m.value); !r) return r;
  }
  // Runs after all members were read, so an error inside a value wins over a missing key. Among
  // several missing keys the first in `keys` order is reported, at the object's closing brace.
  size_t k = 0;
  for (const auto& key : keys) {
    if (key.second && !seen[k])
      return std::unexpected(Fail{fmt::format("missing field `{}`", key.first), n.last});
    ++k;
  }
  return {};
}

// Stores a reader's result in a field, or passes its error on and leaves the field unchanged. T is
// deduced from both arguments, so the types must match exactly; optional fields don't, which is
// why the callbacks set those by hand.
template <class T>
std::expected<void, Fail> assign(T& out, R<T> r) {
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}

// Takes either the bare name, "Asc", or an object with that name as its single key and null as its
// value, `{"Asc": null}`. An object with no members or with several is an invalid type.
R<Order> read_order(const Node& n) {
  const std::string* name = nullptr;
  if (n.type == Node::Type::String) {
    name = &n.str;
  } else if (n.type == Node::Type::Object && n.members.size() == 1) {
    if (n.members[0].value.type != Node::Type::Null)
      return std::unexpected(invalid_type(n.members[0].value, "unit variant"));
    name = &n.members[0].key;
  } else {
    return std::unexpected(invalid_type(n, "enum Order"));
  }
  if (*name == "Asc") return Order::Asc;
  if (*name == "Desc") return Order::Desc;
  return std::unexpected(Fail{json::unknown_variant(*name, {"Asc", "Desc"}), n.last});
}

R<IndexSortByField> read_sort_by_field(const Node& n) {
  IndexSortByField out;
  auto r = read_object(n, "struct IndexSortByField", {{"field", true}, {"order", true}},
                       [&](size_t k, const Node& v) -> std::expected<void, Fail> {
                         if (k == 0) return assign(out.field, read_string(v));
                         return assign(out.order, read_order(v));
                       });
  if (!r) return std::unexpected(r.error());
  return out;
}

R<Compressor> read_compressor(const Node& n) {
  auto s = read_string(n);
  if (!s) return std::unexpected(s.error());
  if (*s == "none") return Compressor::None;
  if (*s == "lz4") return Compressor::Lz4;
  // Matches by prefix, so a name with parameters after "zstd" gets this message too instead of
  // being listed as an unknown variant.
  if (s->starts_with("zstd"))
    return std::unexpected(
        Fail{"unsupported variant `zstd`, please enable Skarnel's `zstd-compression` feature", n.last});
  return std::unexpected(Fail{json::unknown_variant(*s, {"none", "lz4"}), n.last});
}

// Keys that are absent keep the defaults of IndexSettings, so `{}` yields lz4, the dedicated
// thread on and a block size of 16384. Null is accepted for `sort_by_field` alone; for the other
// three it is an invalid type.
R<IndexSettings> read_settings(const Node& n) {
  IndexSettings out;
  auto r = read_object(n, "struct IndexSettings",
                       {{"sort_by_field", false},
                        {"docstore_compression", false},
                        {"docstore_compress_dedicated_thread", false},
                        {"docstore_blocksize", false}},
                       [&](size_t k, const Node& v) -> std::expected<void, Fail> {
                         switch (k) {
                           case 0:
                             if (v.type == Node::Type::Null) {
                               out.sort_by_field.reset();
                               return {};
                             }
                             {
                               auto s = read_sort_by_field(v);
                               if (!s) return std::unexpected(s.error());
                               out.sort_by_field = std::move(*s);
                             }
                             return {};
                           case 1:
                             return assign(out.docstore_compression, read_compressor(v));
                           case 2:
                             return assign(out.docstore_compress_dedicated_thread, read_bool(v));
                           default:
                             return assign(out.docstore_blocksize, read_u64(v));
                         }
                       });
  if (!r) return std::unexpected(r.error());
  return out;
}

R<DeleteMeta> read_deletes(const Node& n) {
  DeleteMeta out;
  auto r = read_object(n, "struct DeleteMeta", {{"num_deleted_docs", true}, {"opstamp", true}},
                       [&](size_t k, const Node& v) -> std::expected<void, Fail> {
                         if (k == 0) return assign(out.num_deleted_docs, read_u32(v));
                         return assign(out.opstamp, read_u64(v));
                       });
  if (!r) return std::unexpected(r.error());
  return out;
}

// `deletes` may be absent or null, with the same result. The comparison of the two counts waits
// until the whole object is read, because "deletes" may come before "max_doc". Equal counts pass:
// a segment may have all its documents deleted.
R<InnerSegmentMeta> read_segment(const Node& n) {
  InnerSegmentMeta out;
  auto r =
      read_object(n, "struct InnerSegmentMeta", {{"segment_id", true}, {"max_doc", true}, {"deletes", false}},
                  [&](size_t k, const Node& v) -> std::expected<void, Fail> {
                    if (k == 0) {
                      auto s = read_string(v);
                      if (!s) return std::unexpected(s.error());
                      auto id = SegmentId::from_uuid_string(*s);
                      if (!id) return std::unexpected(Fail{"UUID parsing failed: " + id.error(), v.last});
                      out.segment_id = *id;
                      return {};
                    }
                    if (k == 1) return assign(out.max_doc, read_u32(v));
                    if (v.type == Node::Type::Null) {
                      out.deletes.reset();
                      return {};
                    }
                    auto d = read_deletes(v);
                    if (!d) return std::unexpected(d.error());
                    out.deletes = *d;
                    return {};
                  });
  if (!r) return std::unexpected(r.error());
  // A count above max_doc would make the live count wrap around.
  if (out.deletes && out.deletes->num_deleted_docs > out.max_doc) {
    return std::unexpected(Fail{fmt::format("invalid value: num_deleted_docs `{}` exceeds max_doc `{}`",
                                            out.deletes->num_deleted_docs, out.max_doc),
                                n.last});
  }
  return out;
}

// Converts items in order and gives up at the first that fails, so no partial list is returned. An
// empty array gives an empty vector.
template <class T, class F>
R<std::vector<T>> read_list(const Node& n, F read) {
  if (n.type != Node::Type::Array) return std::unexpected(invalid_type(n, "a sequence"));
  std::vector<T> out;
  out.reserve(n.items.size());
  for (const auto& item : n.items) {
    auto v = read(item);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

std::pair<size_t, size_t> line_column(std::string_view text, size_t at) {
  if (at == std::string_view::npos) return {1, 0};
  size_t line = 1, line_start = 0;
  for (size_t k = 0; k < at && k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return {line, at - line_start + 1};
}

}  // namespace

std::string MetaParseError::debug_string() const {
  return fmt::format("Error({}, line: {}, column: {})", utf8::debug_quote(message), line, column);
}

std::expected<UntrackedIndexMeta, MetaParseError> parse_index_meta(std::string_view text) {
  // Must work on the same `text` the parser saw, since the offsets in a Fail mean nothing against
  // any other.
  auto to_error = [&](const Fail& f) {
    auto [line, column] = line_column(text, f.at);
    return MetaParseError{f.message, line, column};
  };
  auto root = Parser(text).parse_document();
  if (!root) return std::unexpected(to_error(root.error()));
  UntrackedIndexMeta out;
  auto r = read_object(
      *root, "struct IndexMeta",
      {{"index_settings", false},
       {"segments", true},
       {"schema", true},
       {"opstamp", true},
       {"payload", false},
       {"persisted_custom_extensions", false}},
      [&](size_t k, const Node& v) -> std::expected<void, Fail> {
        switch (k) {
          case 0:
            return assign(out.index_settings, read_settings(v));
          case 1:
            return assign(out.segments, read_list<InnerSegmentMeta>(v, read_segment));
          case 2: {
            // The schema has its own reader, which takes JSON text, so it gets the exact bytes of
            // this value cut out by the node's offsets. Its error carries no position here and is
            // placed at the value's last byte.
            auto schema = schema::Schema::from_json_text(text.substr(v.start, v.last + 1 - v.start));
            if (!schema) return std::unexpected(Fail{schema.error(), v.last});
            out.schema = std::move(*schema);
            return {};
          }
          case 3:
            return assign(out.opstamp, read_u64(v));
          case 4:
            // Null and absent both leave the payload unset, whereas "" sets an empty one;
            // `serialize` keeps that difference.
            if (v.type == Node::Type::Null) {
              out.payload.reset();
              return {};
            }
            {
              auto s = read_string(v);
              if (!s) return std::unexpected(s.error());
              out.payload = std::move(*s);
            }
            return {};
          default:
            return assign(out.persisted_custom_extensions, read_list<std::string>(v, read_string));
        }
      });
  if (!r) return std::unexpected(to_error(r.error()));
  return out;
}

// Takes `meta` by value and empties it, so a caller moves its record in. Both structs have the
// same fields apart from the segment type; a field added to them must be carried over here too, or
// it is lost on load.
IndexMeta IndexMeta::track(UntrackedIndexMeta meta, const SegmentMetaInventory& inventory) {
  IndexMeta out;
  out.index_settings = std::move(meta.index_settings);
  for (auto& s : meta.segments) out.segments.push_back(inventory.track(std::move(s)));
  out.schema = std::move(meta.schema);
  out.opstamp = meta.opstamp;
  out.payload = std::move(meta.payload);
  out.persisted_custom_extensions = std::move(meta.persisted_custom_extensions);
  return out;
}

// Leaves out what reads back as the default: an unset sort field, an empty extension list, an
// unset payload. `manual_doc_id_mapping` isn't written, so it is false after a reload. The writer
// is asked for errors once, at the end, and the partial text is then dropped.
std::expected<std::string, std::string> IndexMeta::serialize() const {
  std::string out;
  out.reserve(128);
  json::Writer w(out, /*pretty=*/true);
  w.begin_object();
  w.key("index_settings").begin_object();
  if (const auto& sort = index_settings.sort_by_field) {
    w.key("sort_by_field").begin_object();
    w.field("field", sort->field);
    w.field("order", sort->order == Order::Asc ? "Asc" : "Desc");
    w.end_object();
  }
  w.field("docstore_compression", index_settings.docstore_compression == Compressor::Lz4 ? "lz4" : "none");
  // Written only when false, because a missing key reads back as true, the default in
  // IndexSettings. Changing that default would change the meaning of files already written.
  if (!index_settings.docstore_compress_dedicated_thread)
    w.field("docstore_compress_dedicated_thread", false);
  w.field("docstore_blocksize", index_settings.docstore_blocksize);
  w.end_object();
  if (!persisted_custom_extensions.empty()) {
    w.key("persisted_custom_extensions").begin_array();
    for (const auto& e : persisted_custom_extensions) w.value(e);
    w.end_array();
  }
  w.key("segments").begin_array();
  for (const auto& s : segments) {
    w.begin_object();
    w.field("segment_id", s.id().to_uuid_string());
    w.field("max_doc", s.max_doc());
    if (const auto& d = s.deletes()) {
      w.key("deletes").begin_object();
      w.field("num_deleted_docs", d->num_deleted_docs);
      w.field("opstamp", d->opstamp);
      w.end_object();
    } else {
      // An explicit null, unlike the optional settings, which are left out; `read_segment` treats
      // it the same as a missing key.
      w.field_null("deletes");
    }
    w.end_object();
  }
  w.end_array();
  w.key("schema");
  schema.write_json(w);
  w.field("opstamp", opstamp);
  if (payload) w.field("payload", *payload);
  w.end_object();
  if (!w.ok()) return std::unexpected(w.error());
  return out;
}

std::expected<void, EngineError> save_metas(const IndexMeta& metas, const directory::Directory& directory) {
  log(LogLevel::Debug, kUpdaterTarget, "save metas");
  // Serialized before any directory call, so a text that can't be printed leaves the stored
  // meta.json as it was.
  auto text = metas.serialize();
  if (!text) return std::unexpected(EngineError::from_io(IoError::invalid_data(text.error())));
  std::string bytes = std::move(*text);
  bytes.push_back('\n');
  // Comes before the write, so a failed sync returns with the old meta.json still in place.
  if (auto s = directory.sync_directory(); !s) return std::unexpected(EngineError::from_io(s.error()));
  if (auto w = directory.atomic_write(directory::kMetaFilepath,
                                      {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
      !w)
    return std::unexpected(EngineError::from_io(w.error()));
  // Tested first because quoting the whole file is wasted work when debug logging is off. The
  // newline added for the file is removed again so it doesn't show in the message.
  if (log_enabled(LogLevel::Debug)) {
    bytes.pop_back();
    log(LogLevel::Debug, kUpdaterTarget, fmt::format("Saved metas Ok({})", utf8::debug_quote(bytes)));
  }
  return {};
}

std::expected<IndexMeta, EngineError> load_metas(const directory::Directory& directory,
                                                 const SegmentMetaInventory& inventory) {
  auto bytes = directory.atomic_read(directory::kMetaFilepath);
  if (!bytes) return std::unexpected(EngineError::from_open_read(bytes.error()));
  // A view into `bytes`, which therefore has to stay alive through parsing and the building of
  // error messages below.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!utf8::is_valid(text)) {
    log(LogLevel::Error, kIndexTarget, "Meta data is not valid utf8.");
    return std::unexpected(EngineError::data_corruption(std::string(directory::kMetaFilepath),
                                                        "Meta file does not contain valid utf8 file."));
  }
  auto meta = parse_index_meta(text);
  if (!meta) {
    return std::unexpected(
        EngineError::data_corruption(std::string(directory::kMetaFilepath),
                                     fmt::format("Meta file cannot be deserialized. {}. Content: {}",
                                                 meta.error().debug_string(), utf8::debug_quote(text))));
  }
  // A segment listed twice would be searched twice and merged with itself.
  std::unordered_set<SegmentId, SegmentIdHash> seen;
  // Done before `track`, so a file that repeats a segment is refused without registering any of
  // its records.
  for (const auto& segment : meta->segments) {
    if (!seen.insert(segment.segment_id).second) {
      return std::unexpected(EngineError::data_corruption(
          std::string(directory::kMetaFilepath),
          fmt::format("segment {} is listed twice", segment.segment_id.to_uuid_string())));
    }
  }
  return IndexMeta::track(std::move(*meta), inventory);
}

}  // namespace skarnel::index
