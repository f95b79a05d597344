// Window and monitor geometry as the shell reports it: physical pixels of the virtual desktop.
#pragma once

#include <cstdint>

namespace tolvenar::shell {

struct Point {
  int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// A monitor without the task bar and docked bars.
struct WorkArea {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

struct Monitor {
  WorkArea work;
  double scale = 1.0;  // 1.0 at 96 dots per inch
};

}  // namespace tolvenar::shell
