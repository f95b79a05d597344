// The point-cloud preview: the reader chosen by extension, then a height-shaded top view of the
// kept points as PNG (Base64) in the preview record. Stateless; runs on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "preview/points.h"
#include "preview/shell_image.h"

namespace tolvenar::preview::points {

// "las"/"laz", "e57", "ply", else the text reader, by the extension of `name` (`path` when empty),
// lower-cased (ASCII) first.
Res<CloudRead> read_cloud(const std::string& path, const std::string& name = {});

// The coordinate on `axis` (0 x, 1 y, 2 z) at fraction `q` of a sorted sample of every
// ⌊n / 50,000⌋-th point. REQUIRES: points is not empty.
double axis_quantile(const std::vector<std::array<double, 3>>& points, int axis, double q);

// The record with its picture of about `size` pixels on the long side (64 to 2,048); `name` as
// for `read_cloud`.
Res<PointCloudInfo> read_preview(const std::string& path, uint32_t size, const std::string& name = {});

}  // namespace tolvenar::preview::points

namespace tolvenar::preview {

// Reads `path` (the source's descriptor) as the format `name` tells.
using PreviewReader =
    std::function<Res<PointCloudInfo>(const std::string& path, uint32_t size, const std::string& name)>;

// The command: the source check first, then the reader with `size` (768 when absent); a
// breakdown inside the reader answers "Could not read the point cloud." instead of ending the
// process.
Res<PointCloudInfo> preview_points(const std::string& path, std::optional<uint32_t> size,
                                   const SourceCheck& local_source,
                                   const PreviewReader& read = points::read_preview);

}  // namespace tolvenar::preview
