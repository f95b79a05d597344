// The point sample of a point-cloud preview: the points a reader keeps, in reading order, and the
// number tokens of the text formats. Thread-compatible: one reader fills one buffer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvenar::preview::points {

struct PointBuffer {
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<uint8_t, 3>> colours;

  PointBuffer();

  // Appends a point whose coordinates are all finite, with its colour while every point so far
  // had one; the first kept point without a colour stops the colour list for good.
  void push(double x, double y, double z, std::optional<std::array<uint8_t, 3>> colour);

  // Every kept point has its colour.
  bool coloured() const { return colours.size() == points.size(); }
};

// The value of a text that is, in full, a decimal number (sign, digits with an optional point,
// optional exponent) or inf, infinity or nan in any case with an optional sign; else nothing.
std::optional<double> number_token(std::string_view text);

}  // namespace tolvenar::preview::points
