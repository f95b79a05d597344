// The key-value store in the folder "webstorage" of the data folder: one file per key, named by
// the key's UTF-8 bytes in lowercase hexadecimal followed by ".v", holding the value's bytes.
// Owns those files and the commands `durable_put` and `durable_all`. Uses the base layer, the JSON
// layer and the atomic write of fsops.
//
// No lock: each put replaces one file whole through `fsops::write_atomic`, whose temporary file is
// unique per call, so two puts of one key never share a temporary file and a reader sees either
// value complete.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"

namespace tolvenar::durable {

struct DurableStore {
  explicit DurableStore(const std::filesystem::path& data_dir) : dir(data_dir / "webstorage") {}
  const std::filesystem::path dir;  // set once; created by the first write
};

// "6162.v" for the key "ab"; ".v" for the empty key.
std::string durable_file_name(std::string_view key);
// The key a file name stands for (either case of hex digits); none for other names.
std::optional<std::string> durable_key_from_file_name(std::string_view name);

// Writes the value, or removes the key's file when there is none (a missing file is fine).
Res<void> durable_write(const std::filesystem::path& dir, std::string_view key,
                        const std::optional<std::string>& value);
// Every readable value file; a folder that cannot be read gives an empty map.
std::map<std::string, std::string> durable_read_all(const std::filesystem::path& dir);

// Commands (the command layer runs them on its blocking pool).
Res<void> durable_put(const DurableStore& store, std::string_view key,
                      const std::optional<std::string>& value);
std::map<std::string, std::string> durable_all(const DurableStore& store);
// The answer of `durable_all` as a JSON object.
std::string durable_all_json(const std::map<std::string, std::string>& all);

}  // namespace tolvenar::durable
