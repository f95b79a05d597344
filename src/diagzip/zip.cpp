/*
 * Builds a ZIP archive in one in-memory string. Each add compresses its data, appends a local
 * header, the name and the packed bytes, and records the checksum, sizes and offset in an entry.
 * finish replays those entries as the central directory, appends the end record and moves the
 * string out, so it is called once, after the last add.
 */
#include "diagzip/zip.h"

#include <zlib.h>

#include <stdexcept>

namespace tolvenar::diagzip {

namespace {

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string deflate_raw(std::string_view data) {
  z_stream z{};
  // Negative window bits make zlib leave out its own header and trailer; ZIP carries the checksum
  // in its headers instead.
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate could not start");
  // deflateBound gives the worst-case size, so the single Z_FINISH call below has room to end the
  // stream.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // Released before the result is checked, so the throw below does not leak zlib's state.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

void ZipWriter::add(std::string_view name, std::string_view data) {
  std::string packed = deflate_raw(data);
  // The offset is taken before any header byte is written, so it points at this member's local
  // signature: 0 for the first.
  Entry e{std::string(name),
          static_cast<uint32_t>(
              crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))),
          static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(data.size()),
          static_cast<uint32_t>(out_.size())};
  put32(out_, kLocalSignature);
  put16(out_, kVersion);
  put16(out_, kUtf8Names);
  put16(out_, kDeflate);
  put16(out_, kFixedTime);
  put16(out_, kFixedDate);
  put32(out_, e.crc);
  put32(out_, e.csize);
  put32(out_, e.usize);
  put16(out_, static_cast<uint16_t>(e.name.size()));
  put16(out_, 0);
  out_ += e.name;
  out_ += packed;
  entries_.push_back(std::move(e));
}

std::string ZipWriter::finish() {
  uint32_t cd_offset = static_cast<uint32_t>(out_.size());
  for (const auto& e : entries_) {
    put32(out_, kCentralSignature);
    put16(out_, kVersion);
    put16(out_, kVersion);
    put16(out_, kUtf8Names);
    put16(out_, kDeflate);
    put16(out_, kFixedTime);
    put16(out_, kFixedDate);
    put32(out_, e.crc);
    put32(out_, e.csize);
    put32(out_, e.usize);
    put16(out_, static_cast<uint16_t>(e.name.size()));
    put16(out_, 0);  // extra
    put16(out_, 0);  // comment
    put16(out_, 0);  // disk number start
    put16(out_, 0);  // internal attributes
    put32(out_, 0);  // external attributes
    put32(out_, e.offset);
    out_ += e.name;
  }
  // Measured before the end record is appended, so it covers the central entries alone.
  uint32_t cd_size = static_cast<uint32_t>(out_.size()) - cd_offset;
  put32(out_, kEndSignature);
  put16(out_, 0);
  put16(out_, 0);
  put16(out_, static_cast<uint16_t>(entries_.size()));
  put16(out_, static_cast<uint16_t>(entries_.size()));
  put32(out_, cd_size);
  put32(out_, cd_offset);
  put16(out_, 0);
  return std::move(out_);
}

}  // namespace tolvenar::diagzip
