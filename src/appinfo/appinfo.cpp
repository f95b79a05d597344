/*
 * Gathers what identifies an installation and its machine, and keeps a queue of newly added files.
 * `app_info` takes the id from `device_id` and the names, the test switch and the languages from
 * the injected `env`, with /etc/hostname as the last source for the host. The `write_json`
 * overloads turn the records into objects with camelCase keys. `AddedFilesState` is separate from
 * this: both its methods take one mutex, and a batch is handed over once.
 */
#include "appinfo/appinfo.h"

#include <sys/random.h>

#include <fstream>
#include <random>
#include <sstream>

#include "fsops/atomic.h"

namespace tolvenar::appinfo {

namespace fs = std::filesystem;

namespace {

// Text made only of blanks gives "", which both callers treat like a missing value.
std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// A value that is not UTF-8 counts as unset.
std::optional<std::string> env_text(const EnvFn& env, const char* name) {
  auto v = env(name);
  if (v && !skarnel::json::is_utf8(*v)) return std::nullopt;
  return v;
}

}  // namespace

std::string device_id(const fs::path& app_data) {
  fs::path file = app_data / "device-id";
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      std::string text = ss.str();
      std::string id = trim(text);
      // The UTF-8 check covers the whole file, not just the trimmed id, so one bad byte causes a
      // new id just as a blank file does.
      if (!id.empty() && skarnel::json::is_utf8(text)) return id;
    }
  }
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    std::random_device rd;
    // Each draw yields 32 bits, so two of them fill the upper and the lower half.
    r = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }
  // Padded with zeros to 16 digits: r = 255 gives "00000000000000ff".
  std::string id = fmt::format("{:016x}", r);
  (void)fsops::write_atomic(file, id);  // failures leave the id valid for this call
  return id;
}

AppInfo app_info(const fs::path& app_data, std::string version, const EnvFn& env) {
  AppInfo info;
  info.device_id = device_id(app_data);
  std::optional<std::string> host = env_text(env, "COMPUTERNAME");
  // Only an unset name leads to the next source. A blank COMPUTERNAME ends the search and becomes
  // "Computer" below.
  if (!host) host = env_text(env, "HOSTNAME");
  if (!host) {
    std::ifstream in("/etc/hostname");
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      host = ss.str();
    }
  }
  std::string h = host ? trim(*host) : "";
  info.host_name = h.empty() ? "Computer" : h;
  auto user = env_text(env, "USERNAME");
  if (!user) user = env_text(env, "USER");
  // Kept untrimmed, unlike the host name.
  info.user_name = user.value_or("");
  info.version = std::move(version);
  // Presence alone counts, so an empty value turns it on too.
  info.e2e = env("TOLVENAR_E2E").has_value();
  info.locales = detect_ui_languages(env);
  return info;
}

bool app_test_fault(const EnvFn& env) {
  auto v = env("TOLVENAR_TEST_FAULT");
  return v && *v == "1";
}

void write_json(skarnel::json::Writer& w, const AppInfo& v) {
  w.begin_object();
  w.field("deviceId", v.device_id).field("hostName", v.host_name).field("userName", v.user_name);
  w.field("platform", v.platform).field("version", v.version).field("sep", v.sep);
  w.field("mobile", v.mobile).field("e2e", v.e2e);
  w.key("locales").begin_array();
  for (const auto& l : v.locales) w.value(l);
  w.end_array().end_object();
}

void write_json(skarnel::json::Writer& w, const AddedFiles& v) {
  w.begin_object().field("rootId", v.root_id).key("rels").begin_array();
  for (const auto& r : v.rels) w.value(r);
  w.end_array().end_object();
}

void AddedFilesState::append(AddedFiles batch) {
  std::lock_guard lock(mu_);
  items_.push_back(std::move(batch));
}

std::vector<AddedFiles> AddedFilesState::take() {
  std::lock_guard lock(mu_);
  std::vector<AddedFiles> out;
  // Swapping under the lock empties the list in the same step, so a concurrent batch lands in this
  // result or the next, not in both.
  out.swap(items_);
  return out;
}

}  // namespace tolvenar::appinfo
