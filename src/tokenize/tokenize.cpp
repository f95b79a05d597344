// Word splitting, the "tn" token stream, query words and matching lines.
#include "tokenize/tokenize.h"

#include <libstemmer.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "index/fold.h"

namespace tolvenar::tokenize {

namespace {

// Takes a code point rather than a `char`, so one rule serves both the table below and the branch
// in `is_word_char`.
constexpr bool is_ascii_word_char(UChar32 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A negative `c` is what ICU's decoder gives for ill-formed UTF-8, so broken bytes separate words.
// Above ASCII, letters count by their Unicode property and numbers by character type, which keeps
// "٣٤" and "Ⅻ" as words.
bool is_word_char(UChar32 c) {
  if (c < 0) return false;
  if (c < 0x80) return is_ascii_word_char(c);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Filled at compile time and indexed by the raw byte, which must be below 128; `WordCursor::next`
// checks that first.
constexpr auto kAsciiWord = [] {
  std::array<bool, 128> t{};
  for (int c = 0; c < 128; ++c) t[static_cast<size_t>(c)] = is_ascii_word_char(c);
  return t;
}();

// Moves `i` past one character and needs `i` below the size on entry. Ill-formed input gives a
// negative value but still moves `i`, so the scanning loops end. Positions are `int32_t`, so a
// text must stay under 2 GiB.
UChar32 next_char(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

// Counts the bytes that are not UTF-8 continuation bytes: "ä" has two bytes and counts as one.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Bounds two stores: the stems a thread remembers, and the verdicts a `LineMatcher` remembers.
constexpr size_t kStemCache = 1 << 16;
constexpr size_t kJudgedBytes = size_t{8} << 20;

// One stemmer per thread: the Snowball environment is not shareable.
struct Stemmer {
  // Null when the library cannot create the stemmer; `stem_of` then gives back the text unstemmed.
  sb_stemmer* s = sb_stemmer_new("german", "UTF_8");
  ~Stemmer() {
    if (s) sb_stemmer_delete(s);
  }
};

// Expects folded text. Words with an ASCII digit or of at most two characters come back unchanged
// ("3.5", "ab"), and this is decided before the cache, so they take no room in it.
std::string stem_of(const std::string& text) {
  bool digit = false;
  for (char c : text) digit |= is_ascii_digit(c);
  if (digit || char_count(text) <= 2) return text;
  thread_local Stemmer stemmer;
  if (!stemmer.s) return text;
  // Words repeat a lot across a text and its pages; stemming each again was most of a search.
  thread_local std::unordered_map<std::string, std::string> seen;
  if (auto it = seen.find(text); it != seen.end()) return it->second;
  const sb_symbol* out = sb_stemmer_stem(stemmer.s, reinterpret_cast<const sb_symbol*>(text.data()),
                                         static_cast<int>(text.size()));
  if (!out) return text;
  // The stemmer owns the buffer behind `out` and uses it again on its next call, so the stem is
  // copied here.
  std::string stem(reinterpret_cast<const char*>(out), static_cast<size_t>(sb_stemmer_length(stemmer.s)));
  // The cache is emptied as a whole at 65,536 entries, which needs no record of use; words still
  // in use are simply stemmed once more.
  if (seen.size() >= kStemCache) seen.clear();
  seen.emplace(text, stem);
  return stem;
}

bool is_space_or_control(UChar32 c) {
  // Without this test the negative value of an ill-formed byte would pass as a control character,
  // and `collapse_spaces` would turn it into a space instead of copying it.
  if (c < 0) return false;
  if (c <= 0x20) return true;               // controls, space
  if (c >= 0x7F && c <= 0xA0) return true;  // DEL, C1 controls (U+0085 among them), no-break space
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Narrower than `is_space_or_control`: controls such as U+0001 and DEL do not count.
bool is_white_space(UChar32 c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         (c > 0xA0 && is_space_or_control(c));
}

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

}  // namespace

// Sets only `start` and `end`; `text` and `stem` keep their old values until `fill` is called.
// That lets `LineMatcher` look up a slice without folding it first.
bool WordCursor::next(TextWord& w) {
  const auto n = static_cast<int32_t>(text_.size());
  int32_t i = static_cast<int32_t>(at_);
  // Most text is ASCII: its characters need no decoding and no Unicode lookup.
  auto next_is_word = [&](UChar32& c) {
    auto b = static_cast<unsigned char>(text_[static_cast<size_t>(i)]);
    if (b < 0x80) {
      ++i;
      c = b;
      return kAsciiWord[b];
    }
    c = next_char(text_, i);
    return is_word_char(c);
  };
  UChar32 c;
  while (i < n) {
    // `next_is_word` moves `i` past the character it reads, so its first byte is remembered
    // beforehand.
    int32_t at = i;
    if (!next_is_word(c)) continue;
    // `end` starts as the text's end, which is right for a word that runs up to it; the inner loop
    // then never reaches a separator.
    int32_t start = at, end = n;
    while (i < n) {
      int32_t here = i;
      if (next_is_word(c)) continue;
      // A full stop or comma stays inside a word only between two ASCII digits: "3,5" is one word,
      // while "3,x" gives "3" and "x". Looking back one byte is in range because the word already
      // has a character.
      if ((c == '.' || c == ',') && here + 1 < n && is_ascii_digit(text_[here - 1]) &&
          is_ascii_digit(text_[here + 1])) {
        // Steps over the separator and the digit just checked. The loop goes on from there, so
        // "1.000.000" stays whole.
        i = here + 2;
        continue;
      }
      end = here;
      break;
    }
    w.start = static_cast<uint32_t>(start);
    w.end = static_cast<uint32_t>(end);
    // The next call starts at the word's end and reads the separator again, which cannot begin a
    // word.
    at_ = static_cast<size_t>(end);
    return true;
  }
  at_ = text_.size();
  return false;
}

// Commas become full stops after folding, so "3,5" and "3.5" are equal as text and as stem.
// Stemming comes last because its cache and its length rule work on the folded form.
void WordCursor::fill(TextWord& w) const {
  w.text = index::fold_for_search(text_.substr(w.start, w.end - w.start));
  for (char& c : w.text)
    if (c == ',') c = '.';
  w.stem = stem_of(w.text);
}

std::vector<TextWord> words(std::string_view text) {
  std::vector<TextWord> out;
  WordCursor cursor(text);
  TextWord w;
  while (cursor.next(w)) {
    cursor.fill(w);
    out.push_back(std::move(w));
  }
  return out;
}

// Words are distinct by folded text, not by stem: "Haus HAUS" gives one entry, "Haus Häuser" gives
// two that share the stem "haus". Keeping both matters for the prefix rule in `word_matches`.
std::vector<QueryWord> query_words(std::string_view query) {
  std::vector<QueryWord> out;
  for (auto& w : words(query)) {
    bool seen = false;
    for (const auto& q : out) seen |= q.text == w.text;
    if (!seen) out.push_back({std::move(w.stem), std::move(w.text)});
  }
  return out;
}

// One query word is enough. It matches by equal stem, or as a prefix of the word's folded text if
// it has two or more characters: "ha" finds "haus", but "h" finds only words whose stem is "h".
bool word_matches(const TextWord& word, std::span<const QueryWord> query) {
  for (const auto& q : query) {
    if (q.stem == word.stem) return true;
    if (char_count(q.text) >= 2 && word.text.starts_with(q.text)) return true;
  }
  return false;
}

// A run at either end is kept as one space too, so snippet parts still have their gap beside a
// hit. Ill-formed bytes are copied as they are.
std::string collapse_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  bool in_run = false;
  while (i < n) {
    int32_t at = i;
    UChar32 c = next_char(text, i);
    if (is_space_or_control(c)) {
      if (!in_run) out.push_back(' ');
      in_run = true;
    } else {
      out.append(text.substr(static_cast<size_t>(at), static_cast<size_t>(i - at)));
      in_run = false;
    }
  }
  return out;
}

// For a single text. The verdicts die with the temporary matcher, so a search over many pages
// should keep one `LineMatcher`.
std::pair<std::vector<TextSpot>, uint64_t> matching_lines(std::string_view text,
                                                          std::span<const QueryWord> query,
                                                          std::optional<uint32_t> page, bool ocr,
                                                          size_t max_spots) {
  return LineMatcher(query).matching_lines(text, page, ocr, max_spots);
}

// Linear probing from the hash's home slot. It ends because `put` keeps at least half of the slots
// empty. Equal hashes may belong to different spellings, so the bytes are compared as well.
std::optional<bool> LineMatcher::Judged::find(std::string_view spelling, uint64_t hash, size_t& slot) const {
  const size_t mask = slots_.size() - 1;
  for (slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& s = slots_[slot];
    if (s.hash == 0) return std::nullopt;
    if (s.hash == hash && std::string_view(spellings_).substr(s.at, s.len) == spelling) return s.verdict;
  }
}

// `slot` must come from a `find` that has just missed, with no `put` or `clear` in between. Slots
// hold offsets, not pointers, so `spellings_` may reallocate.
void LineMatcher::Judged::put(std::string_view spelling, uint64_t hash, size_t slot, bool verdict) {
  slots_[slot] = {hash, static_cast<uint32_t>(spellings_.size()), static_cast<uint32_t>(spelling.size()),
                  verdict};
  spellings_.append(spelling);
  // Grows once more than half the slots are taken: with 1024 slots, the 513th entry doubles the
  // table.
  if (++count_ * 2 > slots_.size()) grow();
}

// The entries are known to be distinct, so each goes to the first free slot without comparing
// spellings. The size stays a power of two, as the mask requires.
void LineMatcher::Judged::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.hash == 0) continue;
    size_t i = s.hash & mask;
    while (slots_[i].hash != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void LineMatcher::Judged::clear() {
  slots_.assign(1024, Slot{});
  spellings_.clear();
  count_ = 0;
}

// The key is the spelling as it stands in the source, so "Haus" and "HAUS" are judged separately,
// but a repeat needs neither folding nor stemming.
bool LineMatcher::matches(std::string_view text, const TextWord& slice) {
  std::string_view spelling = text.substr(slice.start, slice.end - slice.start);
  uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a: words are short
  for (char c : spelling) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  hash |= 1;  // never the empty mark
  size_t slot;
  if (auto verdict = judged_.find(spelling, hash, slot)) return *verdict;
  if (judged_.size() >= kStemCache || judged_.bytes() > kJudgedBytes) {  // distinct words stay bounded
    judged_.clear();
    // The slot found before belongs to the table just dropped, so it is looked up again for `put`.
    judged_.find(spelling, hash, slot);
  }
  scratch_.start = slice.start;
  scratch_.end = slice.end;
  // `fill` uses the cursor's text and the given offsets, not its position, so a fresh cursor will
  // do.
  WordCursor(text).fill(scratch_);
  bool m = word_matches(scratch_, query_);
  judged_.put(spelling, hash, slot, m);
  return m;
}

// Goes from hit to hit rather than line to line, with one hit read ahead: the hit that ends one
// line's group opens the next.
std::pair<std::vector<TextSpot>, uint64_t> LineMatcher::matching_lines(std::string_view text,
                                                                       std::optional<uint32_t> page, bool ocr,
                                                                       size_t max_spots) {
  std::vector<TextSpot> spots;
  uint64_t total = 0;
  if (query_.empty()) return {spots, total};
  WordCursor cursor(text);
  auto next_hit = [&](TextWord& hit) {
    while (cursor.next(hit))
      if (matches(text, hit)) return true;
    return false;
  };
  auto boundary = [&](size_t p) {
    return p >= text.size() || (static_cast<unsigned char>(text[p]) & 0xC0) != 0x80;
  };
  std::vector<TextWord> line_hits;
  TextWord hit;
  bool pending = next_hit(hit);
  size_t counted_lf = 0, lines_before = 0;  // line feeds counted up to `counted_lf`
  while (pending) {
    size_t s = hit.start;
    // With `s` at 0, `s - 1` would wrap round to `npos` and `rfind` would search the whole text.
    size_t lf = s == 0 ? std::string_view::npos : text.rfind('\n', s - 1);
    size_t line_start = lf == std::string_view::npos ? 0 : lf + 1;
    size_t line_end = std::min(text.find('\n', s), text.size());
    line_hits.clear();
    while (pending && hit.start < line_end) {
      line_hits.push_back(hit);
      pending = next_hit(hit);
    }
    // Counted before the limit is tested: five matching lines with `max_spots` 2 give two spots
    // and a total of 3, and `max_spots` 0 gives a total of at most 1.
    ++total;
    // One line past the spots shows that there is more; reading on would only make the count exact.
    if (spots.size() >= max_spots) break;
    TextSpot spot;
    spot.page = page;
    spot.ocr = ocr;
    // Adds just the line feeds since the last spot's line. Hits come in text order, so
    // `line_start` never falls behind `counted_lf`.
    lines_before += static_cast<size_t>(std::count(text.begin() + static_cast<ptrdiff_t>(counted_lf),
                                                   text.begin() + static_cast<ptrdiff_t>(line_start), '\n'));
    counted_lf = line_start;
    spot.line = 1 + static_cast<uint32_t>(lines_before);
    // The window reaches from 70 bytes before the first hit to 140 bytes after its start, within
    // the line: a hit at 100 gives 30 to 240. Both ends then move inwards to a character boundary.
    size_t win_start = std::max(line_start, s < 70 ? size_t{0} : s - 70);
    while (!boundary(win_start)) ++win_start;
    size_t win_end = std::min(line_end, s + 140);
    while (!boundary(win_end)) --win_end;
    size_t l = win_start;
    for (const TextWord& w : line_hits) {
      // Hits not wholly inside the window are left out, even the first one if it is longer than
      // 140 bytes.
      if (w.start < win_start || w.end > win_end || w.start < l) continue;
      spot.parts.push_back(collapse_spaces(text.substr(l, w.start - l)));
      spot.parts.emplace_back(text.substr(w.start, w.end - w.start));
      l = w.end;
    }
    // This closing part is added even when empty, so parts alternate between plain text at even
    // places and hits at odd ones, and `front` and `back` exist without any hit shown.
    spot.parts.push_back(collapse_spaces(text.substr(l, win_end > l ? win_end - l : 0)));
    // The ellipsis goes in before the trimming below, which stops at it; a cut line therefore
    // keeps the space after the ellipsis.
    if (win_start > line_start) spot.parts.front().insert(0, kEllipsis);
    if (win_end < line_end) spot.parts.back().append(kEllipsis);
    // Leading white space of the first part goes.
    std::string& head = spot.parts.front();
    int32_t cut = 0;
    while (cut < static_cast<int32_t>(head.size())) {
      int32_t at = cut;
      if (!is_white_space(next_char(head, cut))) {
        cut = at;
        break;
      }
    }
    head.erase(0, static_cast<size_t>(cut));
    spots.push_back(std::move(spot));
  }
  return {spots, total};
}

// The stream writes into this tokenizer's `token_`, so the tokenizer must outlive it and a second
// stream would overwrite the first one's token. The reset restarts the positions, which `advance`
// only counts up.
std::unique_ptr<skarnel::tokenizer::TokenStream> TnTokenizer::token_stream(std::string_view text) {
  token_.reset();
  return std::make_unique<TnTokenStream>(text, token_, cut_);
}

// The copy has its own token but shares the flag, so setting it stops the streams of all clones.
std::unique_ptr<skarnel::tokenizer::Tokenizer> TnTokenizer::box_clone() const {
  auto copy = std::make_unique<TnTokenizer>(cut_);
  copy->token_ = token_;
  return copy;
}

bool TnTokenStream::advance() {
  // Looks just like the end of the text to the caller. Relaxed order is enough, as the flag is
  // only a signal to stop early.
  if (cut_ && cut_->load(std::memory_order_relaxed)) return false;
  while (cursor_.next(word_)) {
    cursor_.fill(word_);
    // A stem of 64 bytes is kept, one of 65 dropped. Skipping before the position is raised leaves
    // no gap, so the neighbours of a dropped word count as adjacent.
    if (word_.stem.size() > kMaxStemBytes) continue;
    token_.position += 1;
    token_.offset_from = word_.start;
    token_.offset_to = word_.end;
    token_.text.assign(word_.stem);
    token_.position_length = 1;
    return true;
  }
  return false;
}

void register_tn(const skarnel::tokenizer::TokenizerManager& manager, CutFlag cut) {
  manager.register_tokenizer("tn",
                             skarnel::tokenizer::TextAnalyzer(std::make_unique<TnTokenizer>(std::move(cut))));
}

}  // namespace tolvenar::tokenize
