/*
 * Checks and decodes what a request carries: header values, percent-encoded text and body bytes.
 * Both public header functions search through find_header, and usable_header then adds the byte
 * check. Nothing is repaired on the way: a bad escape, a stray byte or an out-of-range array
 * element rejects the whole value.
 */
#include "fsops/decode.h"

#include "skarnel/common/hex.h"

namespace tolvenar::fsops {

bool header_value_usable(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

namespace {
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const std::string* find_header(const RequestHeaders& headers, std::string_view name) {
  // An exact spelling wins over one that differs only in case; without it, the first match in map
  // order counts. The pointer leads into `headers`, so it must not outlive the map.
  if (auto it = headers.find(std::string(name)); it != headers.end()) return &it->second;
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return &v;
  return nullptr;
}

}  // namespace

std::optional<std::string> usable_header(const RequestHeaders& headers, std::string_view name) {
  const std::string* v = find_header(headers, name);
  // Absent and unusable look alike to the caller; has_header tells them apart.
  if (!v || !header_value_usable(*v)) return std::nullopt;
  return *v;
}

bool has_header(const RequestHeaders& headers, std::string_view name) {
  return find_header(headers, name) != nullptr;
}

Res<std::string> percent_decode_text(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out.push_back(value[i]);
      continue;
    }
    int hi = i + 1 < value.size() ? skarnel::hex_digit_value(value[i + 1]) : -1;
    int lo = i + 2 < value.size() ? skarnel::hex_digit_value(value[i + 2]) : -1;
    // NUL would end the path at the system call: "a.pdf%00.txt" would write "a.pdf".
    if (hi < 0 || lo < 0 || (hi | lo) == 0) return fail(tr("Ungültiger Pfad.", "Invalid path."));
    // Decoded once only: "%2541" gives "%41", not "A", because `i` moves past both digits.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // The check waits for the whole text because one character can span several escapes: "%C3%A4" is
  // valid only once both bytes are joined.
  if (!skarnel::json::is_utf8(out))
    return fail(tr("Pfad ist kein gültiges UTF-8.", "Path isn't valid UTF-8."));
  return out;
}

std::optional<std::string> request_body_bytes(const RequestBody& body) {
  if (const auto* raw = std::get_if<std::string>(&body)) return *raw;
  const auto& j = std::get<skarnel::json::Json>(body);
  if (j.is_array()) {
    std::string out;
    out.reserve(j.size());
    for (const auto& e : j) {
      if (!e.is_number_integer()) return std::nullopt;
      // Each integer is read in its own signedness, so a huge unsigned value meets the limit
      // before it could wrap. An empty array gives an empty string, not none.
      if (e.is_number_unsigned()) {
        auto v = e.get<uint64_t>();
        if (v > 255) return std::nullopt;
        out.push_back(static_cast<char>(v));
      } else {
        auto v = e.get<int64_t>();
        if (v < 0 || v > 255) return std::nullopt;
        out.push_back(static_cast<char>(v));
      }
    }
    return out;
  }
  if (j.is_object()) {
    auto it = j.find("text");
    if (it != j.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace tolvenar::fsops
