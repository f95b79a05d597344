/*
 * Turns arbitrary bytes into log text that is UTF-8, masked and limited in length, and formats
 * timestamps. `prepare_message` applies `mask_emails` to the whole message, then `redact_secrets`
 * to each line, and shortens the result last, since an earlier cut could bring a long token below
 * the redaction limit. Both passes work alike: they decode one character at a time, extend a run
 * while the characters fit, and copy or replace the run when it ends.
 */
#include "applog/redact.h"

#include <unicode/uchar.h>

#include <chrono>

#include "skarnel/common/utf8.h"

namespace tolvenar::applog {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}  // namespace

// Decodes one code point at `i`; an invalid or cut sequence gives one U+FFFD for its maximal
// invalid subpart.
char32_t decode(std::string_view s, size_t& i) {
  // `i` is a reference and moves past the bytes that were read, which is what drives the loops of
  // both passes forward.
  uint32_t cp;
  skarnel::utf8::next_or_replacement(reinterpret_cast<const uint8_t*>(s.data()), s.size(), i, cp);
  return cp;
}

void encode(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Example: U+00E9 gives 0xC0 | 3 = 0xC3 here and 0x80 | 0x29 = 0xA9 on the next line.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_alphanumeric(char32_t cp) {
  // ASCII is settled here without asking ICU.
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  // The alphabetic property does not cover digits and fractions such as U+00BD, so the number
  // categories are checked separately.
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

namespace {

bool is_token_char(char32_t cp) {
  switch (cp) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '+':
    case '/':
    case '=':
    case '%':
      return true;
    default:
      return is_alphanumeric(cp);
  }
}

bool is_word_char(char32_t cp) {
  // '@' belongs to the set so that an address stays in one word; the token set above lacks it.
  switch (cp) {
    case '.':
    case '_':
    case '%':
    case '+':
    case '-':
    case '@':
      return true;
    default:
      return is_alphanumeric(cp);
  }
}

bool looks_like_address(std::string_view word) {
  size_t at = word.find('@');
  return at != std::string_view::npos && at != 0 && word.find('.', at + 1) != std::string_view::npos;
}

// Calendar date of a day count since 1970-01-01 (proleptic Gregorian).
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Integer division rounds towards zero, so negative values are shifted first: z = -1 gives era
  // -1 and not 0.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // For day 20516: z = 739984, era = 5, doe = 9499, yoe = 26, doy = 3, mp = 0, which gives
  // 2026-03-04.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

}  // namespace

std::string log_timestamp_at(int64_t secs) {
  // Times before 1970 are shown as the epoch, which also keeps the remainders below from being
  // negative.
  if (secs < 0) secs = 0;
  int64_t days = secs / 86400;
  int64_t rest = secs % 86400;
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lldZ", static_cast<long long>(y), m, d,
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return buf;
}

std::string log_timestamp() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return log_timestamp_at(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

std::string redact_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t run_start = 0;
  size_t run_chars = 0;
  auto flush = [&](size_t end) {
    if (run_chars == 0) return;
    // Counts characters, not bytes: a run of 39 is copied unchanged, one of 40 is replaced.
    if (run_chars >= 40)
      out += "[\u2026]";
    else
      out.append(text.substr(run_start, end - run_start));
    run_chars = 0;
  };
  size_t i = 0;
  while (i < text.size()) {
    size_t at = i;
    char32_t cp = decode(text, i);
    // Undecodable bytes arrive as U+FFFD and end the run, so a run copied from the input holds
    // only valid UTF-8.
    if (cp != kReplacement && is_token_char(cp)) {
      if (run_chars == 0) run_start = at;
      ++run_chars;
      continue;
    }
    flush(at);
    // `prepare_message` has already split at '\n', so from there only '\r' gets this far.
    if (cp == '\n' || cp == '\r')
      out += ' ';
    else
      encode(out, cp);
  }
  flush(text.size());
  return out;
}

std::string mask_emails(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t word_start = 0;
  bool in_word = false;
  auto emit_word = [&](size_t end) {
    // The word is judged as a whole, so punctuation from the set, such as a final full stop,
    // disappears together with a masked address.
    std::string_view word = text.substr(word_start, end - word_start);
    if (looks_like_address(word))
      out += "[mail]";
    else
      out.append(word);
    in_word = false;
  };
  size_t i = 0;
  while (i < text.size()) {
    size_t at = i;
    char32_t cp = decode(text, i);
    if (cp != kReplacement && is_word_char(cp)) {
      if (!in_word) word_start = at, in_word = true;
      continue;
    }
    if (in_word) emit_word(at);
    encode(out, cp);
  }
  if (in_word) emit_word(text.size());
  return out;
}

std::string prepare_message(std::string_view message) {
  // Has to come before the redaction: a name of 40 or more characters would otherwise become
  // "[…]@b.c", and the remaining word "@b.c" starts with '@' and would not be masked.
  std::string masked = mask_emails(message);
  std::string joined;
  joined.reserve(masked.size());
  size_t start = 0;
  while (true) {
    size_t nl = masked.find('\n', start);
    std::string_view piece =
        std::string_view(masked).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    joined += redact_secrets(piece);
    if (nl == std::string::npos) break;
    // The indent marks continuation lines, so text after a line feed cannot pass for the start of
    // a new entry.
    joined += "\n    ";
    start = nl + 1;
  }
  if (joined.size() > kMaxMessageBytes) {
    // `joined[cut]` is the first byte to be dropped. If a three-byte character starts one byte
    // before the limit, `cut` moves back by one and the character goes entirely. The suffix then
    // adds 4 bytes, so the result may exceed the limit by that much.
    size_t cut = kMaxMessageBytes;
    // The text is valid UTF-8 here, so stepping back over continuation bytes finds a character start.
    while (cut > 0 && (static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80) --cut;
    joined.resize(cut);
    joined += " \u2026";
  }
  return joined;
}

}  // namespace tolvenar::applog
