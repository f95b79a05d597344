// Plain text reading: the bounded reads, sniffing and the character-set decoders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "extract/extract.h"
#include "skarnel/common/utf8.h"

namespace tolvenar::extract {

namespace {

// Also the size of the first read in plain_text: a file that gives fewer bytes has been read
// whole.
constexpr size_t kSniffBytes = 16384;
constexpr size_t kTextCap = 8 * 1024 * 1024;

// windows-1252 0x80..0x9F; the five unassigned bytes keep their C1 code points.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Length of the valid UTF-8 sequence at `i`, 0 when invalid, -1 when cut short by the end.
// `prefix` receives how many bytes of it were well-formed (the lead byte included).
int utf8_sequence(std::string_view s, size_t i, size_t* prefix = nullptr) {
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  size_t next = i;
  uint32_t cp;
  if (skarnel::utf8::next_scalar(b, s.size(), next, cp)) {
    if (prefix) *prefix = next - i;
    return static_cast<int>(next - i);
  }
  // A fault counts as cut only when more bytes could still have completed the character.
  // "\xE2\x82" at the end gives -1, but "\xE0\x80" gives 0, as 0x80 cannot follow 0xE0.
  const auto fault = skarnel::utf8::fault_at(b, s.size(), i);
  if (prefix) *prefix = fault.part;
  return fault.cut ? -1 : 0;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  uint8_t bytes[4];
  out.append(reinterpret_cast<const char*>(bytes), skarnel::utf8::encode(c, bytes));
}

// The result is a view into `s` and lives no longer than its bytes. For " a b " the first hit is 1
// and the last 3, so 3 bytes from 1 remain; a text of white space alone gives an empty view.
std::string_view trim_space(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t a = s.find_first_not_of(kSpace);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(kSpace) - a + 1);
}

std::string utf8_lossy(std::string_view s) { return skarnel::utf8::lossy(s); }

bool is_utf8(std::string_view s) {
  StopPoll stopped;
  for (size_t i = 0; i < s.size();) {
    // A stop also ends in false, so false means either invalid or not checked to the end;
    // StopScope::cut tells which.
    if (stopped()) return false;
    int n = utf8_sequence(s, i);
    if (n <= 0) return false;
    i += n;
  }
  return true;
}

// From 0xA0 up the byte is the code point itself, so 0xE4 becomes U+00E4; 0x80 to 0x9F go through
// the table. No byte is refused, which makes this the last resort of sniff_text. The reserve is an
// estimate, as one byte can become two or three.
std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      out.push_back(ch);
    else if (c < 0xA0)
      append_utf8(out, kCp1252High[c - 0x80]);
    else
      append_utf8(out, c);
  }
  return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](size_t i) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? static_cast<char16_t>(a << 8 | b) : static_cast<char16_t>(b << 8 | a);
  };
  size_t i = 0;
  while (i + 1 < bytes.size()) {
    char16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        char16_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          i += 2;
          // Each surrogate carries ten bits above 0x10000. D83D DE00 gives 0x10000 + (0x3D << 10)
          // + 0x200 = 0x1F600.
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
          continue;
        }
      }
      // Only the high surrogate is replaced. The unit after it has not been consumed and is read
      // again in the next round, so an ordinary character there survives.
      append_utf8(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  // An odd byte left at the end is half a unit and becomes one replacement character.
  if (i < bytes.size()) append_utf8(out, 0xFFFD);
  return out;
}

std::optional<std::string> sniff_text(std::string_view bytes) {
  auto starts = [&](std::string_view p) { return bytes.substr(0, p.size()) == p; };
  // The UTF-16 marks must be tested before the search for NUL, because ordinary letters in UTF-16
  // contain NUL bytes.
  if (starts("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (starts("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  if (bytes.size() >= 3 && starts("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  size_t n = std::min(bytes.size(), kSniffBytes);
  size_t controls = 0;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 0) return std::nullopt;
    // Tab, line feed, form feed, carriage return and escape do not count as controls.
    if (c <= 8 || c == 11 || (c >= 14 && c <= 26) || (c >= 28 && c <= 31)) ++controls;
  }
  // More than one control in 200 bytes means binary. In a full block 81 pass (16200 <= 16384) and
  // 82 do not (16400). Below 200 bytes a single control is enough, and empty input passes as empty
  // text.
  if (200 * controls > n) return std::nullopt;
  size_t i = 0;
  StopPoll stopped;  // megabytes take a starved indexing thread long to check
  while (i < bytes.size()) {
    if (stopped()) return std::nullopt;
    int len = utf8_sequence(bytes, i);
    if (len > 0) {
      i += len;
    } else if (len < 0) {
      return std::string(bytes.substr(0, i));  // a character cut by the end
    } else {
      // One invalid sequence anywhere switches the whole text, including the parts that were valid
      // UTF-8: a later "\xC3\xA4" then becomes two characters.
      return decode_windows_1252(bytes);
    }
  }
  return std::string(bytes);
}

namespace {

// An open regular file, read in steps from the same handle.
class CappedFile {
 public:
  // O_NONBLOCK lets the open of a pipe without a writer return at once instead of hanging; fstat
  // then shows that it is no regular file.
  explicit CappedFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ < 0) {
      err_ = errno;
      return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) err_ = errno;
    regular_ = err_ == 0 && S_ISREG(st.st_mode);
    if (regular_) size_ = static_cast<size_t>(std::max<off_t>(st.st_size, 0));
  }
  ~CappedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int error() const { return err_; }
  bool regular() const { return regular_; }

  // Reads on until `bytes` holds `limit` bytes or the file ends; 0 or the errno value.
  int read_to(std::string& bytes, size_t limit) {
    while (bytes.size() < limit) {
      size_t old = bytes.size();
      // Sized by the file, not the cap: filling a cap of many megabytes per file was most of a pass.
      size_t want = std::min(limit, std::max(old + kReadStep, size_ + 1));
      bytes.resize(want);
      ssize_t r = ::read(fd_, bytes.data() + old, want - old);
      // errno is saved before the resize, which may allocate and overwrite it.
      int e = r < 0 ? errno : 0;
      // Drops the zero fill behind the bytes that arrived, also after an error, so `bytes` holds
      // file data alone when the loop goes on or returns.
      bytes.resize(old + static_cast<size_t>(std::max<ssize_t>(r, 0)));
      if (r < 0 && e == EINTR) continue;
      if (r <= 0) return e;
    }
    return 0;
  }

 private:
  static constexpr size_t kReadStep = 65536;
  int fd_;
  int err_ = 0;
  bool regular_ = false;
  size_t size_ = 0;  // at open; the file may still grow
};

}  // namespace

namespace {
// Kept per thread, so a scope on one thread does not stop the readings of another.
thread_local std::function<bool()> stop_check;
thread_local bool stop_seen = false;
}  // namespace

// Saves the outer check and flag and starts with a clear flag. Nested scopes must end in reverse
// order on the same thread; an inner stop is not passed to the outer flag.
StopScope::StopScope(std::function<bool()> stopped)
    : previous_(std::exchange(stop_check, std::move(stopped))),
      previous_cut_(std::exchange(stop_seen, false)) {}
StopScope::~StopScope() {
  stop_check = std::move(previous_);
  stop_seen = previous_cut_;
}
bool StopScope::cut() const { return stop_seen; }
// Once a stop has been seen it holds for the rest of the scope, even if the check later says no.
// Without a check the answer is false.
bool stop_requested() {
  if (stop_check && stop_check()) stop_seen = true;
  return stop_seen;
}

void cut_text(std::string& text, size_t limit) {
  if (text.size() <= limit) return;
  // Steps back while the first byte to be dropped is a continuation byte. For "a\xC3\xA4" and a
  // limit of 2 that byte is 0xA4, so the end moves to 1 and "a" remains.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text.shrink_to_fit();
}

Res<std::string> read_capped(const std::string& path, size_t cap) {
  CappedFile f(path);
  if (f.error()) return fail(error_text(f.error()));
  std::string bytes;
  // Anything but a regular file reads as empty, not as an error.
  if (!f.regular()) return bytes;
  if (int err = f.read_to(bytes, cap)) return fail(error_text(err));
  return bytes;
}

Res<std::optional<std::string>> plain_text(const std::string& path) {
  CappedFile f(path);
  if (f.error()) return fail(error_text(f.error()));
  if (!f.regular()) return std::optional<std::string>();
  std::string bytes;
  if (int err = f.read_to(bytes, kSniffBytes)) return fail(error_text(err));
  // The first block settles whether this is text at all, so a binary file costs 16 KiB and not up
  // to 8 MiB. Its decoded result is thrown away: a byte further on can still turn UTF-8 into
  // windows-1252, so the whole text is decoded again at the end.
  if (!sniff_text(bytes)) return std::optional<std::string>();
  if (bytes.size() == kSniffBytes)
    if (int err = f.read_to(bytes, kTextCap)) return fail(error_text(err));
  return sniff_text(bytes);
}

}  // namespace tolvenar::extract
