// Test support of the previews: a scratch folder, files in it, a clock that steps, and PNG
// decoding through libpng itself. For tests only.
#pragma once

#include <fcntl.h>
#include <png.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/emitter.h"
#include "preview/source.h"

namespace tolvenar::preview::testing {

// A source check that takes every path as it is, opened for reading (a missing file: no
// descriptor); a pipe opens without a writer and blocks on reading.
inline Res<Source> open_source(const std::string& path) {
  platform::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return Source{path, std::move(fd)};
}

// Each call is `step` later than the one before.
class StepClock : public Clock {
 public:
  explicit StepClock(std::chrono::milliseconds step) : step_(step) {}
  std::chrono::steady_clock::time_point steady_now() const override { return now_ += step_; }

 private:
  std::chrono::milliseconds step_;
  mutable std::chrono::steady_clock::time_point now_{};
};

class ScratchDir {
 public:
  ScratchDir() {
    char t[] = "/tmp/tv-cloud-XXXXXX";
    dir_ = ::mkdtemp(t);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return p.string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Decoded {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Decodes with libpng itself, so the encoder is checked against the real reader.
inline std::optional<Decoded> decode_png(const std::vector<uint8_t>& bytes) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
  img.format = PNG_FORMAT_RGBA;
  Decoded d{img.width, img.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(img))};
  if (!png_image_finish_read(&img, nullptr, d.rgba.data(), 0, nullptr)) return std::nullopt;
  return d;
}

}  // namespace tolvenar::preview::testing
