// Local folders outside the storage roots, and the record naming a window's place.
// `list_local_dirs` lists the sub-folders of any local folder (not checked against the roots; the
// front end browses with it while it sets the roots up). `Ort` names what a secondary window
// shows: a project or a search scope.
// Uses the platform file layer and the JSON layer. Thread-safe: stateless.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/text.h"
#include "skarnel/common/json.h"

namespace tolvenar::places {

struct LocalDirEntry {
  std::string name;  // invalid UTF-8 replaced by U+FFFD
  uint64_t mtime_ms = 0;
};

// Sub-folders of `path`, one level, in the order the file system gives: no files, no symbolic
// links, no names beginning "." or "~". Fails with "<path>: <system error>".
Res<std::vector<LocalDirEntry>> list_local_dirs(const std::string& path);

// {"name":…,"mtimeMs":…}
void write_json(skarnel::json::Writer& w, const LocalDirEntry& e);

struct OrtProject {
  std::string id;
};
struct OrtScope {
  std::string scope;
};
using Ort = std::variant<OrtProject, OrtScope>;

// {"kind":"project","id":…} or {"kind":"scope","scope":…}; other keys ignored.
skarnel::json::Result<Ort> read_ort(const skarnel::json::Json& value);

}  // namespace tolvenar::places
