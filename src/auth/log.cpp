/*
 * Appends an entry by reading the log, cutting it to its last lines and writing it anew, all under
 * one process-wide mutex. File errors are passed over, so logging cannot make a sign-in fail.
 */
#include "auth/log.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "applog/redact.h"
#include "skarnel/common/utf8.h"

namespace tolvenar::auth {

namespace fs = std::filesystem;

void auth_log(const fs::path& data_dir, std::string_view op, std::string_view message) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  const fs::path file = data_dir / "auth.log";
  std::string text;
  if (std::ifstream in{file, std::ios::binary}) {
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    // A file that is not valid UTF-8 is dropped as a whole and the log starts afresh.
    if (!skarnel::utf8::is_valid(text)) text.clear();
  }
  std::vector<std::string> lines;
  if (!text.empty()) {
    size_t pos = 0;
    // After a final newline `pos` equals the size, find returns npos and no empty line is added.
    while (pos <= text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) {
        if (pos < text.size()) lines.push_back(text.substr(pos));
        break;
      }
      std::string line = text.substr(pos, nl - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      pos = nl + 1;
    }
  }
  lines.push_back(applog::log_timestamp() + " [" + std::string(op) + "] " + applog::redact_secrets(message));
  // With 200 old lines and the new one, 201 - 200 = 1 skips the oldest.
  size_t first = lines.size() > kAuthLogLines ? lines.size() - kAuthLogLines : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) out += lines[i] + "\n";
  std::ofstream o(file, std::ios::binary | std::ios::trunc);
  o << out;
}

}  // namespace tolvenar::auth
