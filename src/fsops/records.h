// The JSON records of the storage commands: `RootArg` (read), `RootPlace`, `ScanEntry`,
// `Presence` and the `CloudState` tag (written). Writers append compact JSON, keys in the order
// of the records; a text that is not UTF-8 fails with "path contains invalid UTF-8 characters".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "skarnel/common/json.h"

namespace tolvenar::fsops {

struct RootArg {
  std::string id;
  std::string path;
  std::vector<std::string> search_include{};
  std::vector<std::string> search_exclude{};
  bool browse = false;
};

// One root; "struct RootArg" with 5 keys, object or array form.
skarnel::json::Result<RootArg> read_root_arg(const skarnel::json::Json& value);
skarnel::json::Result<std::vector<RootArg>> read_root_args(const skarnel::json::Json& value);

struct RootPlace {
  std::string id;
  std::string place;
  std::string prefix;
};

enum class CloudState { kOnline, kPinned };

std::string_view cloud_state_tag(CloudState s);
// "online" for any bit of 0x441000, else "pinned" for 0x80000, else none.
std::optional<CloudState> cloud_state_of(uint32_t attributes);
// Hidden (0x2) or system (0x4).
bool attrs_hidden(uint32_t attributes);

struct ScanEntry {
  std::string rel;
  bool is_folder = false;
  uint64_t size = 0;
  uint64_t mtime_ms = 0;
  uint64_t birthtime_ms = 0;
  std::optional<CloudState> cloud{};
  bool hidden = false;
};

struct Presence {
  uint64_t size = 0;
  uint64_t on_disk = 0;
  bool remote = false;
};

void write_json(skarnel::json::Writer& w, const RootPlace& p);
void write_json(skarnel::json::Writer& w, const ScanEntry& e);
void write_json(skarnel::json::Writer& w, const Presence& p);

}  // namespace tolvenar::fsops
