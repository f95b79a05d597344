// JSON forms of the storage area's records that cross the command boundary: file operations and
// their outcomes, the trash index entries, change notices, drives, sync folders and HTTP requests
// made for the front end.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "skarnel/common/json.h"
#include "transfers/transfers.h"

namespace tolvenar::fsops {

namespace json = skarnel::json;

// The stamp type and its writer live with the copy routines.
using FileStamp = transfers::FileStamp;

struct OpMkdir {
  std::string path;
};
struct OpCopy {
  std::string from, to;
};
struct OpMove {
  std::string from, to;
};
struct OpTrash {
  std::string id, path;
  std::vector<std::string> members;
  bool confirmed = false;
  bool permanent = false;
};
struct OpRestore {
  std::string id, to;
};
struct OpPurge {
  std::string id;
  bool confirmed = false;
};
using Op = std::variant<OpMkdir, OpCopy, OpMove, OpTrash, OpRestore, OpPurge>;
json::Result<Op> read_op(const json::Json& v);

struct OpResult {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<FileStamp> stamp;
  bool purged = false;
};
void write_json(json::Writer& w, const OpResult& v);

struct TrashEntry {
  std::string path;
  std::vector<std::string> members;
  uint64_t at = 0;
  // The name under the trash's "files/" that the move gave the item ("file"; empty in entries of
  // older files): purge and restore take only that item.
  std::string trashed_as = {};
  // The info file's mark ("mark"; empty in entries of older files): another tool's item under
  // the same name and second is not taken for this one.
  std::string mark = {};
};
json::Result<TrashEntry> read_trash_entry(const json::Json& v);
void write_json(json::Writer& w, const TrashEntry& v);

struct ChangedPath {
  std::string root_id;
  std::optional<std::string> rel;  // written as null when absent
};
void write_json(json::Writer& w, const ChangedPath& v);

enum class DriveKind { kFixed, kRemovable, kNetwork, kOptical };
struct Drive {
  std::string path, label;
  std::optional<std::string> letter;
  DriveKind kind = DriveKind::kFixed;
  bool system = false;
  std::string volume;
  std::optional<std::string> fs;
  std::optional<uint64_t> total, free;
};
void write_json(json::Writer& w, const Drive& v);

struct SyncRoot {
  std::string kind, label, path;
  std::optional<std::string> url, email, tenant;
};
void write_json(json::Writer& w, const SyncRoot& v);

struct NetRequest {
  std::string url;
  std::optional<std::string> method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};
json::Result<NetRequest> read_net_request(const json::Json& v);

}  // namespace tolvenar::fsops
