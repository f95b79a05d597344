// File kinds, their size gates and the dispatch to the readings.
#include <algorithm>
#include <array>

#include "extract/extract.h"

namespace tolvenar::extract {

namespace {

// Entries are lower case and without a dot, as lower_extension returns them. The size must match
// the list: a longer list does not compile, and a shorter one would leave empty entries at the
// end.
constexpr std::array<std::string_view, 122> kDenied = {
    "mp4",   "mov",  "avi",   "mkv", "wmv",  "m4v",  "webm",  "mpg",  "mpeg",  "mp3",    "wav", "flac",
    "aac",   "m4a",  "ogg",   "wma", "zip",  "7z",   "rar",   "gz",   "tgz",   "bz2",    "xz",  "zst",
    "tar",   "cab",  "iso",   "img", "dmg",  "vhd",  "vhdx",  "exe",  "dll",   "msi",    "sys", "so",
    "dylib", "bin",  "o",     "obj", "lib",  "a",    "class", "jar",  "pyc",   "wasm",   "las", "laz",
    "e57",   "rcp",  "rcs",   "pts", "ply",  "pcd",  "fls",   "zfs",  "3dd",   "lsproj", "tdx", "ttf",
    "otf",   "woff", "woff2", "eot", "psd",  "psb",  "heic",  "heif", "cr2",   "cr3",    "nef", "arw",
    "dng",   "raf",  "orf",   "rw2", "webp", "ico",  "icns",  "gif",  "db",    "sqlite", "mdb", "accdb",
    "pst",   "ost",  "nsf",   "lnk", "tmp",  "dat~", "bak~",  "skp",  "3dm",   "rvt",    "rfa", "ifczip",
    "nwd",   "nwc",  "fbx",   "glb", "gltf", "stl",  "3ds",   "max",  "blend", "ecw",    "jp2", "sid",
    "mrsid", "kmz",  "gpkg",  "shp", "shx",  "dbf",  "sbn",   "sbx",  "doc",   "xls",    "ppt", "one",
    "vsd",   "pub",
};

// One extension, lower case and without its dot, and the kind it stands for.
struct KindRow {
  std::string_view ext;
  ContentKind kind;
};

// Searched before the deny list, so an extension in both would be read. One in neither is taken as
// text, and plain_text then decides by the content.
constexpr KindRow kKinds[] = {
    {"htm", ContentKind::kHtml},         {"html", ContentKind::kHtml},
    {"xhtml", ContentKind::kHtml},       {"rtf", ContentKind::kRtf},
    {"pdf", ContentKind::kPdf},          {"ai", ContentKind::kPdf},
    {"docx", ContentKind::kWord},        {"docm", ContentKind::kWord},
    {"dotx", ContentKind::kWord},        {"dotm", ContentKind::kWord},
    {"xlsx", ContentKind::kExcel},       {"xlsm", ContentKind::kExcel},
    {"xltx", ContentKind::kExcel},       {"xltm", ContentKind::kExcel},
    {"pptx", ContentKind::kPowerpoint},  {"pptm", ContentKind::kPowerpoint},
    {"potx", ContentKind::kPowerpoint},  {"ppsx", ContentKind::kPowerpoint},
    {"odt", ContentKind::kOpendocument}, {"ods", ContentKind::kOpendocument},
    {"odp", ContentKind::kOpendocument}, {"ott", ContentKind::kOpendocument},
    {"eml", ContentKind::kEml},          {"msg", ContentKind::kMsg},
    {"dwg", ContentKind::kDwg},          {"png", ContentKind::kImage},
    {"jpg", ContentKind::kImage},        {"jpeg", ContentKind::kImage},
    {"tif", ContentKind::kImage},        {"tiff", ContentKind::kImage},
    {"bmp", ContentKind::kImage},
};

// The 64-bit type keeps the products below in the same width as the file size.
constexpr uint64_t kMiB = 1024 * 1024;

// Takes what follows the last dot: archive.tar.gz gives gz, while README and notes. give an empty
// string. It expects a bare file name, since a dot in a directory name would count as well.
std::string lower_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  // Only ASCII letters are lowered, so the result does not depend on the C locale and other bytes
  // stay as they are.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

}  // namespace

std::span<const std::string_view> deny_list() { return kDenied; }

ContentKind content_kind(std::string_view file_name) {
  std::string ext = lower_extension(file_name);
  if (ext.empty()) return ContentKind::kText;
  for (const auto& row : kKinds)
    if (row.ext == ext) return row.kind;
  if (std::find(kDenied.begin(), kDenied.end(), ext) != kDenied.end()) return ContentKind::kDenied;
  return ContentKind::kText;
}

// Decides by name and size alone, without opening the file. Each upper limit is itself still
// accepted.
bool worth_reading(std::string_view file_name, uint64_t size) {
  switch (content_kind(file_name)) {
    case ContentKind::kText:
    case ContentKind::kHtml:
    case ContentKind::kRtf:
      // Only empty files are turned away here; there is no upper limit for these kinds.
      return size > 0;
    case ContentKind::kPdf:
    case ContentKind::kDwg:
      // 300 * kMiB is 314572800 bytes; one byte more is refused.
      return size <= 300 * kMiB;
    case ContentKind::kWord:
    case ContentKind::kExcel:
    case ContentKind::kPowerpoint:
    case ContentKind::kOpendocument:
      return size <= 150 * kMiB;
    case ContentKind::kEml:
    case ContentKind::kMsg:
      return size <= 60 * kMiB;
    case ContentKind::kImage:
      // Images also have a lower limit: 4095 bytes are refused and 4096 accepted.
      return size >= 4096 && size <= 60 * kMiB;
    case ContentKind::kDenied:
      return false;
  }
  // Reached only by a value outside the enumeration. With no default case, a compiler can warn
  // when a new kind has no gate.
  return false;
}

std::string error_text(int err) { return os_error_text(err); }

namespace {

// Wraps text that has no page division as one page without a number. The unit is set to kNone even
// for empty text, which tells it apart from a default result, where no text was taken.
ExtractedText one_piece(std::string text) {
  ExtractedText out;
  out.pages.push_back({std::move(text), std::nullopt});
  out.unit = fulltext::TextUnit::kNone;
  return out;
}

// Keeps three outcomes apart: an I/O failure is an error, content that is not text is an empty
// result, and text goes through convert into one page.
template <class F>
Res<ExtractedText> read_plain(const std::string& path, F&& convert) {
  auto text = plain_text(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return ExtractedText{};
  return one_piece(convert(std::move(**text)));
}

// Gives readings that return a bare string the same result type, passing their error on unchanged.
Res<ExtractedText> wrap(Res<std::string> text) {
  if (!text) return std::unexpected(text.error());
  return one_piece(std::move(*text));
}

}  // namespace

}  // namespace tolvenar::extract

namespace tolvenar {

// The PDF reading belongs to the reader child; its caller routes pdf files there.
Res<extract::ExtractedText> extract_text(const std::string& path, std::string_view file_name) {
  using extract::ContentKind;
  // The kind comes from file_name and not from path, so the bytes may lie under any name. The size
  // gate is not applied here; callers ask worth_reading for it.
  ContentKind kind = extract::content_kind(file_name);
  switch (kind) {
    case ContentKind::kText:
      return extract::read_plain(path, [](std::string s) { return s; });
    case ContentKind::kHtml:
      return extract::read_plain(path, [](std::string s) { return extract::html_to_text(s); });
    case ContentKind::kRtf:
      return extract::read_plain(path, [](std::string s) { return rtf_to_text(s); });
    case ContentKind::kWord:
    case ContentKind::kExcel:
    case ContentKind::kPowerpoint:
    case ContentKind::kOpendocument:
      // The name goes along because odt, ods and odp all share one kind.
      return extract::office_text(path, kind, file_name);
    case ContentKind::kEml:
      return extract::wrap(extract::eml_text(path));
    case ContentKind::kMsg:
      return extract::wrap(extract::msg_text(path));
    case ContentKind::kDwg:
      return extract::wrap(extract::dwg_text(path));
    // Only the mark is set: the file is not opened and no page or unit is given.
    case ContentKind::kImage: {
      extract::ExtractedText out;
      out.image = true;
      return out;
    }
    case ContentKind::kPdf:
    case ContentKind::kDenied:
      break;
  }
  // PDF and denied files end here as a success without pages, so a caller cannot take this result
  // as proof that the file was readable.
  return extract::ExtractedText{};
}

}  // namespace tolvenar
