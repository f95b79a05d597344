// The guarded DWG reader: a child process of ours (tolvenar-dwg) reads the drawing, so a crash
// or a hang inside the reader ends only that child.
// Thread-safe: each call runs its own child.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "base/text.h"
#include "extract/drawing.h"

namespace tolvenar::dwg {

// The reader child's time limit.
inline constexpr std::chrono::seconds kReaderLimit{300};

// The reader executable; by default "tolvenar-dwg" beside the running executable.
void set_reader_path(std::filesystem::path path);

Res<extract::Drawing> read(const std::string& path);
// `fd` ≥ 0: the child gets it as its descriptor 3, which `path` leads to (a checked file handed
// over open, so nothing on the way can be swapped).
Res<std::string> to_dxf(const std::string& path, int fd = -1);

}  // namespace tolvenar::dwg
