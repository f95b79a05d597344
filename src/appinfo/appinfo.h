// Application information: the installation id, the `AppInfo` record of app_info, the test-fault
// switch, and `AddedFilesState`, the list of newly added files that the file index reports and
// files_added_take hands over. Uses base/ only.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/lang.h"
#include "base/text.h"
#include "skarnel/common/json.h"

namespace tolvenar::appinfo {

struct AppInfo {
  std::string device_id;
  std::string host_name;
  std::string user_name;
  std::string platform = "linux";
  std::string version;
  std::string sep = "/";
  bool mobile = false;
  bool e2e = false;
  std::vector<std::string> locales;
};
void write_json(skarnel::json::Writer& w, const AppInfo& v);

// Reads "device-id" in `app_data`; makes, stores and returns a new id when it is missing or blank.
std::string device_id(const std::filesystem::path& app_data);

// Describes this installation. `env` is injectable for tests.
AppInfo app_info(const std::filesystem::path& app_data, std::string version, const EnvFn& env = process_env);

// true exactly when TOLVENAR_TEST_FAULT is "1".
bool app_test_fault(const EnvFn& env = process_env);

struct AddedFiles {
  std::string root_id;
  std::vector<std::string> rels;
};
void write_json(skarnel::json::Writer& w, const AddedFiles& v);

// Appended by the file index's listener, emptied by files_added_take. Thread-safe.
class AddedFilesState {
 public:
  void append(AddedFiles batch);
  std::vector<AddedFiles> take();

 private:
  std::mutex mu_;
  std::vector<AddedFiles> items_;  // guarded by mu_
};

}  // namespace tolvenar::appinfo
