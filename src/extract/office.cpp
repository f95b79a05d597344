// Office and OpenDocument files: member selection and order, and their XML to text by substring
// search (no XML tree).
#include "extract/office.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

namespace tolvenar::extract {

namespace {

// Inflating a step takes a starved indexing thread long: a stop waits for at most one.
constexpr uint64_t kReadStep = 1u << 20;

constexpr std::array<std::string_view, 3> kWordBreaks = {"w:p", "w:br", "w:cr"};
constexpr std::array<std::string_view, 1> kWordTabs = {"w:tab"};
constexpr std::array<std::string_view, 2> kSlideBreaks = {"a:p", "a:br"};
constexpr std::array<std::string_view, 4> kOdfBreaks = {"text:p", "text:h", "text:line-break",
                                                        "table:table-row"};
constexpr std::array<std::string_view, 1> kOdfTextTabs = {"text:tab"};
constexpr std::array<std::string_view, 1> kOdfTableTabs = {"table:table-cell"};

bool valid_utf8(std::string_view s) { return is_utf8(s); }

// The pieces after each occurrence of `sep`, one at a time (the text before the first is dropped):
// as a list they would take several times the size of a member of nothing but separators.
class Pieces {
 public:
  Pieces(std::string_view text, std::string_view sep) : text_(text), sep_(sep), at_(text.find(sep)) {}
  bool next(std::string_view& piece) {
    if (at_ == std::string_view::npos) return false;
    size_t from = at_ + sep_.size();
    at_ = text_.find(sep_, from);
    piece = text_.substr(from, at_ == std::string_view::npos ? std::string_view::npos : at_ - from);
    return true;
  }

 private:
  std::string_view text_, sep_;
  size_t at_;
};

// A page keeps this much: nothing past the text limit survives the cut (which looks one byte
// beyond it), so more is never kept.
constexpr size_t kPageText = kTextLimit + 4;

// The workbook's shared strings in one buffer: a member of empty items must not become millions
// of strings.
class SharedStrings {
 public:
  void add(std::string_view s) {
    text_ += s;
    ends_.push_back(static_cast<uint32_t>(text_.size()));  // a member is at most 64 MiB
  }
  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t k) const {
    uint32_t from = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(text_).substr(from, ends_[k] - from);
  }

 private:
  std::string text_;
  std::vector<uint32_t> ends_;
};

std::vector<std::string> members_matching(const std::vector<std::string>& names, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (n.starts_with(prefix) && n.ends_with(".xml")) out.push_back(n);
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return name_number(a) < name_number(b);
  });
  return out;
}

SharedStrings shared_strings(Archive& a) {
  SharedStrings out;
  auto xml = a.member_text("xl/sharedStrings.xml");
  if (!xml) return out;
  Pieces items(*xml, "<si>");
  StopPoll stopped;  // millions of items, each too short for the stripper to ask
  for (std::string_view item; !stopped() && items.next(item);) out.add(trim_space(strip_tags(item, {}, {})));
  return out;
}

// The rows of a sheet as text, at most `cap` bytes: a shared string used again and again makes a
// text of any size from a small member.
std::string sheet_text(std::string_view xml, const SharedStrings& shared, size_t cap) {
  std::string out;
  Pieces rows(xml, "<row");
  StopPoll stopped;
  for (std::string_view row; out.size() < cap && !stopped() && rows.next(row);) {
    bool any = false;  // cells left out leave no empty column
    auto next_cell = [&] {
      if (any) out.push_back('\t');
      any = true;
    };
    Pieces cells(row, "<c ");
    for (std::string_view cell; out.size() < cap && !stopped() && cells.next(cell);) {
      size_t gt = cell.find('>');
      std::string_view head = cell.substr(0, gt);
      std::string_view body = gt == std::string_view::npos ? std::string_view() : cell.substr(gt + 1);
      if (head.find("t=\"inlineStr\"") != std::string_view::npos) {
        next_cell();
        out += trim_space(strip_tags(body.substr(0, body.find("</c>")), {}, {}));
        continue;
      }
      size_t v = cell.find("<v>");
      if (v == std::string_view::npos) continue;
      std::string_view value = cell.substr(v + 3);
      value = value.substr(0, value.find("</v>"));
      if (head.find("t=\"s\"") != std::string_view::npos) {
        std::string_view idx = trim_space(value);
        if (!idx.empty() && idx[0] == '+') idx.remove_prefix(1);
        uint64_t k = 0;
        auto [end, ec] = std::from_chars(idx.data(), idx.data() + idx.size(), k);
        if (idx.empty() || ec != std::errc() || end != idx.data() + idx.size() || k >= shared.size())
          continue;
        next_cell();
        // One byte past the cap, so that the cut below finds the character boundary.
        out += shared[k].substr(0, cap + 1 - out.size());
      } else {
        next_cell();
        decode_entities(out, value);
      }
    }
    if (any) out.push_back('\n');
    if (row.find("</sheetData>") != std::string_view::npos) break;
  }
  cut_text(out, cap);
  return out;
}

}  // namespace

Archive::Archive(zip_t* zip, uint64_t budget) : zip_(zip), budget_(budget) {
  zip_int64_t n = zip_get_num_entries(zip_, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw) continue;
    std::string name = raw;
    if (!valid_utf8(name)) {
      const char* cp = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT);
      if (!cp || !valid_utf8(cp)) continue;
      name = cp;
    }
    index_.try_emplace(name, static_cast<uint64_t>(i));
    names_.push_back(std::move(name));
  }
}

Archive::~Archive() { zip_discard(zip_); }

std::optional<std::string> Archive::member_text(std::string_view name) {
  if (stop_requested()) return std::nullopt;
  auto it = index_.find(std::string(name));
  if (it == index_.end()) return std::nullopt;
  uint64_t index = it->second;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  uint64_t want = std::min<uint64_t>(st.size, kMemberLimit);
  if (want > budget_) return std::nullopt;
  zip_file_t* f = zip_fopen_index(zip_, index, 0);
  if (!f) return std::nullopt;
  std::string data(want, '\0');
  uint64_t got = 0;
  bool failed = false;
  while (got < want) {
    // In steps, so that a switch-off is seen within a long member.
    if (stop_requested()) {
      failed = true;
      break;
    }
    zip_int64_t r = zip_fread(f, data.data() + got, std::min<uint64_t>(want - got, kReadStep));
    if (r < 0) {
      failed = true;
      break;
    }
    if (r == 0) break;
    got += static_cast<uint64_t>(r);
  }
  zip_fclose(f);
  budget_ -= got;
  if (failed) return std::nullopt;
  data.resize(got);
  if (!valid_utf8(data)) return std::nullopt;
  return data;
}

uint32_t name_number(std::string_view member_name) {
  std::string_view last = member_name.substr(member_name.rfind('/') + 1);
  uint64_t v = 0;
  bool any = false;
  for (char c : last) {
    if (c < '0' || c > '9') continue;
    any = true;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return UINT32_MAX;
  }
  return any ? static_cast<uint32_t>(v) : UINT32_MAX;
}

std::vector<std::string> word_members(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    bool part = n.ends_with(".xml") && (n.starts_with("word/header") || n.starts_with("word/footer") ||
                                        n.starts_with("word/footnotes") || n.starts_with("word/endnotes") ||
                                        n.starts_with("word/comments"));
    if (n == "word/document.xml" || part) out.push_back(n);
  }
  return out;
}

void document_first(std::vector<std::string>& members) {
  std::stable_sort(members.begin(), members.end(), [](const std::string& a, const std::string& b) {
    bool da = a == "word/document.xml", db = b == "word/document.xml";
    if (da != db) return da;
    return a < b;
  });
}

std::vector<std::string> sheet_members(const std::vector<std::string>& names) {
  return members_matching(names, "xl/worksheets/sheet");
}

std::vector<std::string> slide_members(const std::vector<std::string>& names) {
  return members_matching(names, "ppt/slides/slide");
}

ExtractedText office_archive_text(Archive& a, ContentKind kind, std::string_view file_name) {
  ExtractedText out;
  const auto& names = a.member_names();
  if (kind == ContentKind::kWord) {
    auto members = word_members(names);
    document_first(members);
    std::string text;
    for (const auto& m : members) {
      if (text.size() >= kTextLimit) break;  // the rest would be cut off anyway
      auto xml = a.member_text(m);
      if (!xml) continue;
      std::string piece = strip_tags(*xml, kWordBreaks, kWordTabs);
      xml.reset();  // the markup goes before the text grows
      piece.resize(std::min(piece.size(), kPageText - text.size()));
      if (text.empty())
        text = std::move(piece);
      else
        text += piece;
      text.push_back('\n');
    }
    out.pages.push_back({std::move(text), std::nullopt});
    out.unit = fulltext::TextUnit::kNone;
  } else if (kind == ContentKind::kExcel) {
    auto shared = shared_strings(a);
    // The sheets together keep no more text than the file's budget of member data.
    size_t left = static_cast<size_t>(kArchiveBudget);
    uint32_t j = 0;
    for (const auto& m : sheet_members(names)) {
      ++j;
      auto xml = a.member_text(m);
      if (!xml) continue;
      std::string text = sheet_text(*xml, shared, std::min(kPageText, left));
      left -= text.size();
      out.pages.push_back({std::move(text), j});
    }
    out.unit = fulltext::TextUnit::kSheet;
  } else if (kind == ContentKind::kPowerpoint) {
    uint32_t j = 0;
    for (const auto& m : slide_members(names)) {
      ++j;
      auto xml = a.member_text(m);
      if (!xml) continue;
      std::string text = strip_tags(*xml, kSlideBreaks, {});
      auto notes = a.member_text(fmt::format("ppt/notesSlides/notesSlide{}.xml", name_number(m)));
      if (notes) {
        text.push_back('\n');
        text += strip_tags(*notes, kSlideBreaks, {});
      }
      out.pages.push_back({std::move(text), j});
    }
    out.unit = fulltext::TextUnit::kSlide;
  } else {
    std::string content = a.member_text("content.xml").value_or("");
    auto dot = file_name.rfind('.');
    std::string ext(dot == std::string_view::npos ? std::string_view() : file_name.substr(dot + 1));
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == "ods" || ext == "odp") {
      std::string_view sep = ext == "ods" ? "<table:table " : "<draw:page ";
      // Counted first: a content of nothing but empty tables would make the growing list of
      // pages several times its size.
      size_t n = 0;
      Pieces count(content, sep);
      for (std::string_view piece; count.next(piece);) ++n;
      out.pages.reserve(n);
      uint32_t k = 0;
      Pieces tables(content, sep);
      StopPoll stopped;
      for (std::string_view piece; !stopped() && tables.next(piece);) {
        std::string xml = "<x ";
        xml += piece;
        out.pages.push_back({strip_tags(xml, kOdfBreaks, kOdfTableTabs), ++k});
      }
      out.unit = ext == "ods" ? fulltext::TextUnit::kSheet : fulltext::TextUnit::kSlide;
    } else {
      out.pages.push_back({strip_tags(content, kOdfBreaks, kOdfTextTabs), std::nullopt});
      out.unit = fulltext::TextUnit::kNone;
    }
  }
  return out;
}

namespace {

std::string zip_error_text(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

}  // namespace

Res<ExtractedText> office_bytes_text(std::string_view bytes, ContentKind kind, std::string_view file_name,
                                     uint64_t budget) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    zip_error_fini(&err);
    return fail(zip_error_text(ZIP_ER_MEMORY));
  }
  zip_t* zip = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!zip) {
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    return fail(text);
  }
  zip_error_fini(&err);
  Archive a(zip, budget);
  return office_archive_text(a, kind, file_name);
}

Res<ExtractedText> office_text(const std::string& path, ContentKind kind, std::string_view file_name) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(error_text(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(zip_error_text(ZIP_ER_NOZIP));
  }
  int code = 0;
  zip_t* zip = zip_fdopen(fd, ZIP_RDONLY, &code);  // owns fd on success
  if (!zip) {
    ::close(fd);
    return fail(zip_error_text(code));
  }
  Archive a(zip);
  return office_archive_text(a, kind, file_name);
}

}  // namespace tolvenar::extract
