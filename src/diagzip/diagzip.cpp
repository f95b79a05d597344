/*
 * Gathers the state of an installation into one ZIP, masking names, paths and addresses in the
 * logs and the passed-in summary. Sources are read under a size cap, passed through UTF-8 repair,
 * log redaction and bundle redaction in that order, then added to the archive in a fixed sequence.
 * The sign-in account files contribute a reduced summary, while the two settings files go in as
 * they stand. The archive is built in memory, and the target folder is chosen and written after
 * that. Logging and revealing the file come last, once closing it has succeeded.
 */
#include "diagzip/diagzip.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include "applog/redact.h"
#include "diagzip/zip.h"
#include "downloads/downloads.h"
#include "skarnel/common/json.h"

namespace tolvenar::diagzip {

namespace json = skarnel::json;
using applog::decode;
using applog::encode;
using applog::is_alphanumeric;

namespace {

// Compared byte for byte, so the same id in upper case is reported as "Arbeitskonto".
constexpr std::string_view kPersonalTenant = "9188040d-6c67-4c5b-b112-36a304b66dad";
// Counts bytes between the quotes, not characters: 300 letters "a" are still replaced, 301 are
// not, and an umlaut uses up two.
constexpr size_t kMaxQuotedBytes = 300;

bool is_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}
bool is_letter(char32_t c) {
  return (c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) ||
         (c >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC));
}
// '%' belongs to the set so that an address like "anna%40example.com" is scanned as one word; '@'
// does not.
bool is_bundle_word_char(char32_t c) {
  return is_alphanumeric(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}

// Follows links and has no size limit, unlike read_member_source; it serves the user-dirs lookup,
// where the file may well be a link.
std::optional<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any data arrives; that is a retry, not a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// What an entry that is not a regular file or a folder is, for the listing.
std::optional<std::string_view> special_kind(mode_t mode) {
  // The mode has to come from lstat. With stat a link would show up as its target and this branch
  // could not be reached.
  if (S_ISLNK(mode)) return "Verknüpfung";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "Socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "Gerät";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_member_source(const fs::path& path) {
  // A link could lead out of the data folder, a FIFO would block the bundle: regular files only.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // O_NOFOLLOW makes the open fail when the last path component is a link, so links end here. A
  // FIFO does open, at once because of O_NONBLOCK, and is turned away by the type check below.
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The type is asked of the open descriptor, not of the path, so the file that was checked is the
  // file that is read even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  // The size is fixed here: a 5 MiB file yields its first 4 MiB, and what is appended to a log
  // during the read is left out.
  text.resize(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), kMaxMemberBytes)));
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    // The file became shorter after fstat; the resize after the loop drops the unread zero bytes.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

std::string redact_log_lines(std::string_view text) {
  std::string masked = applog::mask_emails(text);
  std::string joined;
  joined.reserve(masked.size());
  size_t start = 0;
  while (true) {
    size_t lf = masked.find('\n', start);
    // `start` is 0 only in the first round, so separators go between lines. A text ending in a
    // line feed gives one last empty piece, which keeps that line feed.
    if (start) joined += '\n';
    joined += applog::redact_secrets(
        std::string_view(masked).substr(start, lf == std::string::npos ? std::string::npos : lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return joined;
}

namespace {

std::string valid_utf8(std::string_view s) {
  if (json::is_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  // decode moves `i` forward itself; the loop has no increment of its own and depends on that to
  // end.
  for (size_t i = 0; i < s.size();) encode(out, decode(s, i));
  return out;
}

// Returns 0 for a character that opens no quote. U+201C closes a German quote and opens an English
// one, so the meaning depends on which character was met first.
char32_t closing_partner(char32_t open, bool plain) {
  switch (open) {
    case 0x201E:
      return 0x201C;
    case 0x201C:
      return 0x201D;
    case 0x00BB:
      return 0x00AB;
    case 0x00AB:
      return 0x00BB;
    case '"':
      return plain ? '"' : 0;
    default:
      return 0;
  }
}

// The space is missing on purpose: drive and share paths may contain one, and redact_for_bundle
// decides about it with the next character in view.
bool ends_every_path(char32_t c) {
  switch (c) {
    case '\n':
    case '"':
    case '\'':
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x00BB:
    case 0x00AB:
    case ')':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

// Whether a path starts at the front of `s`, and whether it starts with a slash.
bool path_start(std::string_view s, bool& slash) {
  // `slash` selects the end rule later: paths from the root list stop at white space, while
  // "C:\Users\Anna Maier" runs on through it.
  slash = false;
  if (s.size() >= 3 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')) && s[1] == ':' &&
      (s[2] == '/' || s[2] == '\\'))
    return true;
  if (s.starts_with("\\\\")) return true;
  static constexpr std::string_view kRoots[] = {"/home/",  "/Users/",     "/mnt/",
                                                "/media/", "/run/media/", "/root/"};
  // Only these roots count as the start of a path; "/etc/hosts" is left as text.
  for (auto r : kRoots)
    if (s.starts_with(r)) return slash = true;
  return false;
}

// The number of bytes from `at` that are ASCII and start no rule: no quote, no path start, and
// not a letter or digit that could start a word (one right after a word character cannot).
size_t inert_run(std::string_view v, size_t at, bool plain_quotes) {
  // A result of 0 means a rule may start at `at` and the caller must decode the character.
  // Stopping too early costs only time, stopping too late would skip a rule, so doubtful bytes end
  // the run.
  size_t i = at;
  // After a non-ASCII byte this is false, so a following letter ends the run and the caller
  // decides with its own `last`.
  bool after_word = at > 0 && static_cast<unsigned char>(v[at - 1]) < 0x80 && is_bundle_word_char(v[at - 1]);
  for (; i < v.size(); ++i) {
    auto b = static_cast<unsigned char>(v[i]);
    if (b >= 0x80 || b == '\\' || b == '/' || (plain_quotes && b == '"')) break;
    bool alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    // In "-C:/x" the hyphen counts as a word character, which would carry the run over the C; the
    // look-ahead stops there so that the path rule gets its turn.
    if (alnum) {
      if (!after_word) break;
      // a drive letter path may start on a letter even inside a word
      if (i + 2 < v.size() && v[i + 1] == ':' && (v[i + 2] == '/' || v[i + 2] == '\\')) break;
    }
    after_word = alnum || b == '.' || b == '_' || b == '%' || b == '+' || b == '-';
  }
  return i - at;
}

}  // namespace

// Equal texts give equal pseudonyms, so a name can be followed through the bundle. Trimming comes
// before hashing: "  Projekt" with a tab behind it and "Projekt" both become "#40ebf9".
std::string bundle_pseudonym(std::string_view text) {
  std::string repaired;
  std::string_view t = text;
  // `repaired` owns the bytes that `t` then points into, so it must live as long as the views
  // taken from it.
  if (!json::is_utf8(text)) t = repaired = valid_utf8(text);
  while (!t.empty()) {
    size_t k = 0;
    char32_t c = decode(t, k);
    if (!is_space(c)) break;
    t.remove_prefix(k);
  }
  while (!t.empty()) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so that a multi-byte
    // space such as U+00A0 is decoded whole.
    size_t start = t.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
    size_t k = start;
    if (!is_space(decode(t, k))) break;
    t = t.substr(0, start);
  }
  std::string_view trimmed = t;
  // Fetched once: the one-shot helper looks the algorithm up on every call.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(trimmed.data(), trimmed.size(), digest, &len, sha256, nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  // Three digest bytes, high half first, make the six hex digits.
  for (int i = 0; i < 3; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  size_t dot = trimmed.rfind('.');
  // The extension stays when it has 1 to 5 bytes, all of them letters or digits. "a.backup" has
  // six, and in "C:\a.b\c" the last dot is followed by "b\c", where the backslash fails the test;
  // both lose it.
  if (dot != std::string::npos) {
    std::string_view ext = std::string_view(trimmed).substr(dot + 1);
    bool ok = !ext.empty() && ext.size() <= 5;
    for (size_t i = 0; ok && i < ext.size();) ok = is_alphanumeric(decode(ext, i));
    if (ok) out += "." + std::string(ext);
  }
  return out;
}

// Goes through the text once. At each position the rules are tried in the order quote, path, word,
// and the first that fits consumes its whole match, so replaced text is not scanned again. `last`
// follows the output, not the input: after a marker it is ']', which lets a new word begin.
std::string redact_for_bundle(std::string_view text, bool plain_quotes) {
  // Works on the bytes of the valid text; every rule's marks (quotes, path starts, "%40") are
  // found by code point, and unchanged runs are copied as bytes.
  std::string repaired;
  std::string_view v = text;
  if (!json::is_utf8(text)) v = repaired = valid_utf8(text);
  const size_t n = v.size();
  auto cp_at = [&](size_t at, size_t& len) -> char32_t {
    auto b = static_cast<unsigned char>(v[at]);
    if (b < 0x80) {
      len = 1;
      return b;
    }
    size_t k = at;
    char32_t c = decode(v, k);
    len = k - at;
    return c;
  };
  std::string out;
  out.reserve(n + n / 8);
  std::optional<char32_t> last;  // the last emitted character
  size_t i = 0;
  while (i < n) {
    // A run of ASCII bytes that no rule can start on is copied at once.
    if (size_t run = inert_run(v, i, plain_quotes)) {
      out += v.substr(i, run);
      last = static_cast<unsigned char>(v[i + run - 1]);
      i += run;
      continue;
    }
    size_t len;
    char32_t c = cp_at(i, len);
    // 1. a quoted name
    if (char32_t close = closing_partner(c, plain_quotes)) {
      // Looks for the partner on the same line; at the end `j` is at the closing quote and `lc` is
      // that quote's length in bytes.
      size_t j = i + len, lc = 0;
      bool letter = false, found = false;
      while (j < n) {
        char32_t d = cp_at(j, lc);
        if (d == '\n') break;
        if (d == close) {
          found = true;
          break;
        }
        letter = letter || is_letter(d);
        j += lc;
      }
      size_t inner = j - (i + len);
      // A quote without a letter, like one around 12345, is kept. On failure just the opening
      // quote is copied further down, and its content still meets the path and word rules.
      if (found && inner > 0 && inner <= kMaxQuotedBytes && letter) {
        out += v.substr(i, len);
        out += bundle_pseudonym(v.substr(i + len, inner));
        out += v.substr(j, lc);
        last = close;
        // Continues behind the closing quote. Left in place, a straight quote or U+201C would be
        // taken as the opening of the next one.
        i = j + lc;
        continue;
      }
    }
    // 2. a path
    bool slash = false;
    if (path_start(v.substr(i), slash)) {
      // Each path start begins with an ASCII character, so one byte further is again a character
      // boundary.
      size_t j = i + 1;
      while (j < n) {
        size_t l;
        char32_t d = cp_at(j, l);
        if (ends_every_path(d)) break;
        if (slash) {
          if (is_space(d)) break;
        } else {
          char next = j + 1 < n ? v[j + 1] : '\0';
          // Spaces are allowed here, so the path ends at marks typical of a sentence: ": ", " ("
          // and ", ". The colon in "C:\" is followed by a backslash and does not match.
          if ((d == ':' && next == ' ') || (d == ' ' && next == '(') || (d == ',' && next == ' ')) break;
          if (d == ' ' && v.substr(j + 1).starts_with("\u2013 ")) break;
        }
        j += l;
      }
      // Gives punctuation back to the sentence: "Plan.pdf." becomes "[pfad #ff9420.pdf]." with the
      // full stop outside. All these characters are one byte, so stepping back by one is enough.
      while (j > i + 1 &&
             (v[j - 1] == ' ' || v[j - 1] == ',' || v[j - 1] == '.' || v[j - 1] == ':' || v[j - 1] == ';'))
        --j;
      out += "[pfad ";
      out += bundle_pseudonym(v.substr(i, j - i));
      out += ']';
      last = ']';
      i = j;
      continue;
    }
    // 3. a word
    if (is_alphanumeric(c) && (!last || !is_bundle_word_char(*last))) {
      size_t j = i, at = std::string_view::npos;
      bool dot_after = false;
      char32_t final_cp = c;
      while (j < n) {
        size_t l;
        char32_t d = cp_at(j, l);
        if (!is_bundle_word_char(d)) break;
        // `at` keeps the first "%40" of the word.
        if (at == std::string_view::npos && j > i && v.substr(j, 3) == "%40") at = j;
        // Just a dot behind the "%40" counts. In "anna%40example.com" `at` is 4 and the dot is at
        // 14, beyond 4 + 3, so the word becomes "[mail]"; "a.b%40x" stays.
        if (at != std::string_view::npos && j >= at + 3 && d == '.') dot_after = true;
        final_cp = d;
        j += l;
      }
      if (at != std::string_view::npos && dot_after) {
        out += "[mail]";
        last = ']';
      } else {
        out += v.substr(i, j - i);
        last = final_cp;
      }
      i = j;
      continue;
    }
    // 4. anything else
    out += v.substr(i, len);
    last = c;
    i += len;
  }
  return out;
}

// Builds a new object from two known keys instead of removing unwanted ones, so name, e-mail and
// whatever else the file holds stay out. Valid JSON that is not an object still gives a summary,
// with null scopes and an empty tenant.
std::optional<std::string> account_summary(std::string_view text) {
  if (!json::is_utf8(text)) return std::nullopt;
  auto doc = json::parse(text);
  if (!doc) return std::nullopt;
  json::Json scopes;  // null
  std::string tenant;
  if (doc->is_object()) {
    if (auto it = doc->find("scopes"); it != doc->end()) scopes = *it;
    // A tenantId of another type counts as missing, so get<std::string> is not asked to convert
    // it.
    if (auto it = doc->find("tenantId"); it != doc->end() && it->is_string()) tenant = it->get<std::string>();
  }
  std::string out;
  json::Writer w(out, true);
  w.begin_object();
  w.key("berechtigungen").json(scopes);
  w.field("kontoart", tenant == kPersonalTenant ? "persönlich" : "Arbeitskonto");
  w.field("tenantId", tenant);
  w.end_object();
  return out;
}

std::string info_text(const fs::path& data, std::string_view version, std::string_view timestamp) {
  // Matched as prefixes: "app" covers both "app.log" and "app.1.log". Entries that fit none, such
  // as "webstorage", are not mentioned.
  static constexpr std::string_view kListed[] = {"app",     "api",    "auth",      "state",       "graph",
                                                 "backups", "update", "device-id", "trash-index", "cache"};
  struct utsname u {};
  std::string machine = ::uname(&u) == 0 ? u.machine : "unknown";
  std::vector<std::string> lines;
  std::error_code ec;
  // With the error-code forms a missing or unreadable folder gives an empty list instead of an
  // exception.
  for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = valid_utf8(it->path().filename().string());
    if (std::none_of(std::begin(kListed), std::end(kListed), [&](auto p) { return name.starts_with(p); }))
      continue;
    std::error_code e2;
    // Does not follow links, so a link to a folder goes to the lstat branch and is named as a
    // link, not counted.
    auto st = it->symlink_status(e2);
    if (fs::is_directory(st)) {
      size_t n = 0;
      std::error_code e3;
      // Counts direct children only; an error on the way resets the count to 0.
      for (fs::directory_iterator c(it->path(), e3), ce; !e3 && c != ce; c.increment(e3)) ++n;
      if (e3) n = 0;
      lines.push_back(fmt::format("  {}: {} Einträge", name, n));
    } else {
      struct stat ls {};
      bool known = ::lstat(it->path().c_str(), &ls) == 0;
      // A link, FIFO, socket or device is named for what it is; the bundle reads none of them.
      if (auto kind = known ? special_kind(ls.st_mode) : std::nullopt)
        lines.push_back(fmt::format("  {}: {}", name, *kind));
      else
        lines.push_back(fmt::format("  {}: {} Bytes", name, known ? static_cast<uintmax_t>(ls.st_size) : 0));
    }
  }
  // Directory order is unspecified. Sorting whole lines by bytes makes the text repeatable and
  // puts "app.1.log" before "app.log".
  std::sort(lines.begin(), lines.end());
  std::string out = fmt::format("Tolvenar Doraduza {}\nSystem: linux {}\nErstellt: {}\nDatenordner:\n",
                                version, machine, timestamp);
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  out += "\n";
  return out;
}

// Cuts by fixed positions: date at 0, hour at 11, minute at 14, so "05:06" becomes "0506". A text
// shorter than 14 characters makes substr throw. Seconds are dropped, so two bundles of one minute
// share a name.
std::string archive_name(std::string_view ts) {
  // "2026-03-04 05:06:07Z"
  return fmt::format("tolvenar-protokoll-{}-{}{}.zip", ts.substr(0, 10), ts.substr(11, 2), ts.substr(14, 2));
}

std::optional<fs::path> user_dir(const EnvFn& env, std::string_view name) {
  auto home = env("HOME");
  fs::path config;
  // A relative XDG_CONFIG_HOME is ignored, as if it were not set.
  if (auto c = env("XDG_CONFIG_HOME"); c && !c->empty() && (*c)[0] == '/')
    config = *c;
  else if (home && !home->empty())
    config = fs::path(*home) / ".config";
  std::string key = fmt::format("XDG_{}_DIR", name);
  if (!config.empty()) {
    if (auto text = read_file(config / "user-dirs.dirs")) {
      std::optional<fs::path> found;
      if (auto v = downloads::user_dir(*text, key, home ? *home : std::string())) found = fs::path(*v);
      if (found) {
        // A folder equal to the home folder means the entry is switched off.
        if (home && fs::path(*home).lexically_normal() == found->lexically_normal()) return std::nullopt;
        return found;
      }
    }
  }
  // Reached when there is no usable entry. The folder need not exist; app_log_bundle checks that
  // itself.
  if (name == "DESKTOP" && home && !home->empty()) return fs::path(*home) / "Desktop";
  return std::nullopt;
}

Res<std::string> app_log_bundle(const BundleEnv& env, std::string_view summary) {
  if (!env.data) return fail("kein Datenordner");
  const fs::path& data = *env.data;
  ZipWriter zip;
  zip.add("info.txt", info_text(data, env.version, env.timestamp()));
  for (const char* log : {"app.log", "app.1.log", "auth.log"}) {
    // A log that is absent or not a regular file is left out and the bundle goes on without it.
    auto bytes = read_member_source(data / log);
    if (!bytes) continue;
    // Lines by an older version or by hand may hold what the writer masks now: mask them again.
    zip.add(log, redact_for_bundle(redact_log_lines(valid_utf8(*bytes)), true));
  }
  for (auto [source, member] : {std::pair{"graph-account.json", "konto.json"},
                                std::pair{"graph-pending.json", "anmeldung-wartet.json"}}) {
    auto text = read_member_source(data / source);
    if (!text) continue;
    if (auto s = account_summary(*text)) zip.add(member, *s);
  }
  for (auto [source, member] :
       {std::pair{"graph-auth.json", "anmeldung.json"}, std::pair{"update.json", "update.json"}}) {
    auto text = read_member_source(data / source);
    // Checked for UTF-8 but not parsed, and not repaired as the logs are: one invalid byte leaves
    // the member out.
    if (text && json::is_utf8(*text)) zip.add(member, *text);
  }
  // Straight quotes are off because the summary is JSON, where they enclose every key and string;
  // with them on, the keys would turn into pseudonyms too.
  zip.add("zustand.json", redact_for_bundle(redact_log_lines(summary), false));
  std::string archive = zip.finish();

  // The data folder is the last resort, kept when neither system folder exists.
  fs::path folder = env.chosen_downloads.value_or(data);
  for (const char* name : {"DOWNLOAD", "DESKTOP"}) {
    if (env.chosen_downloads) break;
    std::error_code ec;
    if (auto d = user_dir(env.env, name); d && fs::is_directory(*d, ec)) {
      folder = *d;
      break;
    }
  }
  fs::path path = folder / archive_name(env.timestamp());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(path.string() + ": " + os_error_text(errno));
  size_t done = 0;
  // write may take fewer bytes than offered, so the rest is sent again from `done`.
  while (done < archive.size()) {
    ssize_t n = ::write(fd, archive.data() + done, archive.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(path.string() + ": " + os_error_text(err));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a write error only at close, so success is logged after it.
  if (::close(fd) != 0) return fail(path.string() + ": " + os_error_text(errno));
  if (env.log) env.log("info", fmt::format("[protokoll] ZIP gespeichert ({} Bytes)", archive.size()));
  if (env.reveal) env.reveal(path);
  return valid_utf8(path.string());
}

}  // namespace tolvenar::diagzip
