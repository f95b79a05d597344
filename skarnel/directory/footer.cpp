/*
 * Writes and reads the trailer that closes a component file. On the way out `FooterWriter` passes
 * body bytes to the inner sink while extending a CRC, and `terminate` appends JSON, length and
 * magic before finishing that sink. On the way in `Footer::extract` works backwards from the last
 * eight bytes to the JSON and cuts the body off in front of it. Whether the format is readable is
 * a separate question, answered by `is_compatible`.
 */
#include "skarnel/directory/footer.h"

#include <cstring>

#include <fmt/format.h>

#include "skarnel/common/json.h"
#include "skarnel/common/panic.h"
#include "skarnel/directory/crc32.h"

namespace skarnel::directory {

const Version& engine_version() {
  static const Version kVersion{0, 27, 0, 7};
  return kVersion;
}

uint32_t crc32_of(std::span<const uint8_t> bytes) { return crc32_update(0, bytes); }

std::string Footer::to_json() const {
  std::string out;
  out.reserve(128);
  // Doubled braces print as single ones. Key order and spacing are part of the bytes on disk,
  // which the golden test compares exactly.
  out +=
      fmt::format(R"({{"version":{{"major":{},"minor":{},"patch":{},"index_format_version":{}}},"crc":{}}})",
                  version.major, version.minor, version.patch, version.index_format_version, crc);
  return out;
}

std::expected<void, Incompatibility> Footer::is_compatible() const {
  const uint32_t v = version.index_format_version;
  // Both ends are included. The upper one follows `engine_version`, so raising the format there
  // also widens what is accepted here.
  if (v >= kOldestReadableFormat && v <= engine_version().index_format_version) return {};
  return std::unexpected(Incompatibility::version_mismatch(engine_version(), version));
}

namespace {

uint32_t read_u32_le(const uint8_t* p) {
  // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more shifted by
  // 24 would not fit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

IoError footer_json_error(const std::string& message) {
  // The parser reports only text, so the error kind hangs on this phrase: JSON cut short becomes
  // an unexpected end, anything else invalid data. Rewording the parser's message would change the
  // kind.
  if (message.find("unexpected end of input") != std::string::npos) return IoError::unexpected_eof(message);
  return IoError::invalid_data(message);
}

json::Result<Version> read_version(const json::Json& v) {
  Version out;
  json::RecordReader r(v, "struct Version", 4);
  r.required("major", out.major, json::read_int<uint32_t>);
  r.required("minor", out.minor, json::read_int<uint32_t>);
  r.required("patch", out.patch, json::read_int<uint32_t>);
  r.required("index_format_version", out.index_format_version, json::read_int<uint32_t>);
  // The results of the `required` calls are not looked at one by one; `out` may be used only after
  // `finish` succeeds.
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return out;
}

json::Result<Footer> parse_footer(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return std::unexpected(v.error());
  Footer out;
  json::RecordReader r(*v, "struct Footer", 2);
  r.required("version", out.version, read_version);
  r.required("crc", out.crc, json::read_int<uint32_t>);
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return out;
}

}  // namespace

IoResult<std::pair<Footer, FileSlice>> Footer::extract(const FileSlice& file) {
  const uint64_t len = file.len();
  if (len < 4) {
    return std::unexpected(IoError::unexpected_eof(
        fmt::format("File corrupted. The file is smaller than 4 bytes (len={}).", len)));
  }
  // Files of 4 to 7 bytes pass the check above but cannot hold length and magic; without this,
  // `len - 8` would wrap around.
  if (len < 8) return std::unexpected(IoError::unexpected_eof("failed to fill whole buffer"));
  auto tail = file.read_bytes_slice(len - 8, len);
  if (!tail) return std::unexpected(tail.error());
  if (tail->len() < 8) return std::unexpected(IoError::unexpected_eof("failed to fill whole buffer"));
  const uint32_t footer_len = read_u32_le(tail->data());
  const uint32_t magic = read_u32_le(tail->data() + 4);
  // Tested before the length, which means nothing in a file that does not end in the magic.
  if (magic != kFooterMagic) {
    return std::unexpected(
        IoError::invalid_data("Footer magic byte mismatch. File corrupted or index was created using old an "
                              "skarnel version which is not "
                              "supported anymore. Please use skarnel 0.15 or above to recreate the index."));
  }
  // Limits how much is read on the word of a damaged length. Exactly 50,000 still passes.
  if (footer_len > kMaxFooterJsonLen) {
    return std::unexpected(IoError::invalid_data(fmt::format(
        "Footer seems invalid as it suggests a footer len of {}. File is corrupted, or the index was "
        "created with a different & old version of skarnel.",
        footer_len)));
  }
  // For the body "abc" the file has 96 bytes and the JSON 85: total is 93, the JSON lies in [3,
  // 88) and the body in [0, 3). The comparison below keeps `len - total` from wrapping.
  const uint64_t total = uint64_t(footer_len) + 8;
  if (len < total) {
    return std::unexpected(IoError::unexpected_eof(
        fmt::format("File corrupted. The file is smaller than it's footer bytes (len={}).", total)));
  }
  auto json_bytes = file.read_bytes_slice(len - total, len - 8);
  if (!json_bytes) return std::unexpected(json_bytes.error());
  // A view into `json_bytes`, which has to outlive the parsing.
  std::string_view text(reinterpret_cast<const char*>(json_bytes->data()), json_bytes->len());
  auto footer = parse_footer(text);
  if (!footer) return std::unexpected(footer_json_error(footer.error()));
  // A footer with an unreadable format is returned as well; callers have to ask `is_compatible`
  // themselves.
  return std::pair<Footer, FileSlice>(*footer, file.slice_to(len - total));
}

FooterWriter::FooterWriter(std::unique_ptr<FileSink> inner) : crc_(crc32_of({})), inner_(std::move(inner)) {}

FileSink& FooterWriter::inner() {
  if (!inner_ || !crc_) panic("FooterWriter used after terminate");
  return *inner_;
}

IoResult<size_t> FooterWriter::write(std::span<const uint8_t> bytes) {
  // The sink may take fewer bytes than offered. The CRC advances over the accepted `*n` only,
  // since the caller offers the rest again.
  auto n = inner().write(bytes);
  if (!n) return n;
  *crc_ = crc32_update(*crc_, bytes.first(*n));
  return n;
}

// The base loop calls this class's `write`, so each accepted piece enters the CRC. Handing the
// span to the inner sink's `write_all` would bypass it.
IoResult<void> FooterWriter::write_all(std::span<const uint8_t> bytes) { return FileSink::write_all(bytes); }

IoResult<void> FooterWriter::flush() { return inner().flush(); }

IoResult<void> FooterWriter::terminate() {
  if (!crc_) panic("FooterWriter terminated twice");
  const uint32_t crc = *crc_;
  // Emptied before anything can fail, so that even after a failed attempt a later call stops in
  // `inner()` or at the check above.
  crc_.reset();
  if (!inner_) panic("FooterWriter has no inner writer");
  // A local owner, so every early return below destroys the sink.
  std::unique_ptr<FileSink> inner = std::move(inner_);
  const std::string json = Footer{engine_version(), crc}.to_json();
  uint8_t trailer[8];
  const uint32_t json_len = static_cast<uint32_t>(json.size());
  for (int i = 0; i < 4; ++i) {
    trailer[i] = uint8_t(json_len >> (8 * i));
    trailer[4 + i] = uint8_t(kFooterMagic >> (8 * i));
  }
  // Goes straight to the inner sink: the footer is not part of the body, and its CRC is already
  // fixed in the JSON.
  if (auto r = inner->write_all({reinterpret_cast<const uint8_t*>(json.data()), json.size()}); !r) return r;
  if (auto r = inner->write_all({trailer, 4}); !r) return r;
  if (auto r = inner->write_all({trailer + 4, 4}); !r) return r;
  return inner->terminate();
}

}  // namespace skarnel::directory
