// Office and OpenDocument readings on zip members; private to the module (and its tests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extract/extract.h"

typedef struct zip zip_t;

namespace tolvenar::extract {

inline constexpr uint64_t kMemberLimit = 64ull * 1024 * 1024;
// Member data read from one file in all; members past it count as absent.
inline constexpr uint64_t kArchiveBudget = 256ull * 1024 * 1024;

// An open archive with its member names and what is left of the file's budget.
class Archive {
 public:
  explicit Archive(zip_t* zip, uint64_t budget = kArchiveBudget);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Names in central-directory order: UTF-8 when valid, else code page 437; undecodable left out.
  const std::vector<std::string>& member_names() const { return names_; }
  // At most `kMemberLimit` bytes of the member as UTF-8; none when missing, unreadable, not UTF-8
  // or past the budget.
  std::optional<std::string> member_text(std::string_view name);

 private:
  zip_t* zip_;
  uint64_t budget_;
  std::vector<std::string> names_;
  // Name -> zip index of its first entry: archives with tens of thousands of members.
  std::unordered_map<std::string, uint64_t> index_;
};

std::vector<std::string> word_members(const std::vector<std::string>& names);
// Stable: "word/document.xml" first, the others in byte order.
void document_first(std::vector<std::string>& members);
std::vector<std::string> sheet_members(const std::vector<std::string>& names);
std::vector<std::string> slide_members(const std::vector<std::string>& names);
uint32_t name_number(std::string_view member_name);

// The office reading of an open archive; `file_name` gives the OpenDocument split.
ExtractedText office_archive_text(Archive& archive, ContentKind kind, std::string_view file_name);
// The same over zip bytes in memory; the zip reader's refusal is the error.
Res<ExtractedText> office_bytes_text(std::string_view bytes, ContentKind kind, std::string_view file_name,
                                     uint64_t budget = kArchiveBudget);

}  // namespace tolvenar::extract
