// JSON forms of the preview records: what the point-cloud preview reports.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "skarnel/common/json.h"

namespace tolvenar::preview {

namespace json = skarnel::json;

// Every key is always written; a missing value is null.
struct PointCloudInfo {
  std::string format;
  std::optional<std::string> version;
  uint64_t points = 0;
  bool estimated = false;
  std::optional<std::array<double, 6>> bounds;
  std::optional<std::string> crs;
  std::vector<std::string> attributes;
  std::vector<std::pair<uint8_t, uint64_t>> classes;
  std::optional<uint64_t> scans;
  uint64_t sampled = 0;
  bool partial = false;
  uint32_t width = 0, height = 0;
  std::string png;
  uint64_t ms = 0;
};
void write_json(json::Writer& w, const PointCloudInfo& v);

}  // namespace tolvenar::preview
