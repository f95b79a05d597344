/*
 * Builds a repeatable synthetic corpus of English, German and made-up words, and search queries
 * that fit it. The vocabulary and a cumulative Zipf table are created on first use and then
 * shared, and a word's position in the vocabulary is its frequency rank. A Generator carries one
 * random state that every draw advances, so the seed and the order of draws decide the text, and
 * adding or moving a draw changes everything after it. make_queries() replays the same documents,
 * counts how many contain each word and draws terms from bands of that count. The remaining
 * functions turn documents and queries into lines and query lines back into queries.
 */
#include "bench/corpus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <unordered_map>

#include "skarnel/common/json.h"

namespace bench_corpus {
namespace {

// Frequent words by rough rank, English and German interleaved by `vocabulary()`.
constexpr std::string_view kEnglish[] = {
    "the",     "of",     "and",     "to",    "in",        "is",      "that",    "for",   "it",      "as",
    "was",     "with",   "be",      "by",    "on",        "not",     "he",      "this",  "are",     "or",
    "his",     "from",   "at",      "which", "but",       "have",    "an",      "had",   "they",    "you",
    "were",    "their",  "one",     "all",   "we",        "can",     "her",     "has",   "there",   "been",
    "if",      "more",   "when",    "will",  "would",     "who",     "so",      "no",    "file",    "option",
    "system",  "time",   "other",   "into",  "only",      "new",     "some",    "could", "these",   "two",
    "may",     "first",  "then",    "do",    "any",       "like",    "my",      "now",   "over",    "such",
    "our",     "man",    "me",      "even",  "most",      "made",    "after",   "also",  "did",     "many",
    "before",  "must",   "through", "back",  "years",     "where",   "much",    "your",  "way",     "well",
    "down",    "should", "because", "each",  "just",      "those",   "people",  "how",   "too",     "little",
    "state",   "good",   "very",    "make",  "world",     "still",   "own",     "see",   "used",    "here",
    "between", "both",   "life",    "being", "under",     "never",   "day",     "same",  "another", "know",
    "while",   "last",   "might",   "us",    "great",     "old",     "year",    "off",   "come",    "since",
    "against", "go",     "came",    "right", "three",     "small",   "however", "large", "long",    "number",
    "default", "value",  "output",  "input", "directory", "command", "user",    "data",  "process", "error",
    "program", "line",   "name",    "mode",  "device",    "server",  "network"};
constexpr std::string_view kGerman[] = {
    "der",     "die",       "und",         "in",      "den",      "von",       "zu",          "das",
    "mit",     "sich",      "des",         "auf",     "für",      "ist",       "im",          "dem",
    "nicht",   "ein",       "eine",        "als",     "auch",     "es",        "an",          "werden",
    "aus",     "er",        "hat",         "daß",     "sie",      "nach",      "wird",        "bei",
    "einer",   "um",        "am",          "sind",    "noch",     "wie",       "einem",       "über",
    "einen",   "so",        "zum",         "war",     "haben",    "nur",       "oder",        "aber",
    "vor",     "zur",       "bis",         "mehr",    "durch",    "kann",      "gegen",       "vom",
    "können",  "schon",     "wenn",        "habe",    "seine",    "ihre",      "dann",        "unter",
    "wir",     "soll",      "ich",         "eines",   "jahr",     "zwei",      "jahren",      "diese",
    "dieser",  "wieder",    "keine",       "uhr",     "seiner",   "worden",    "will",        "zwischen",
    "immer",   "millionen", "ersten",      "was",     "sagte",    "gibt",      "alle",        "seit",
    "muss",    "doch",      "jetzt",       "drei",    "neue",     "damit",     "bereits",     "da",
    "ab",      "ihr",       "ihrer",       "sein",    "ohne",     "sei",       "menschen",    "prozent",
    "datei",   "ordner",    "straße",      "größe",   "öffnen",   "schließen", "ändern",      "löschen",
    "prüfen",  "grün",      "müssen",      "würde",   "während",  "später",    "zurück",      "natürlich",
    "ähnlich", "übersicht", "verzeichnis", "befehl",  "benutzer", "daten",     "fehler",      "programm",
    "zeile",   "wert",      "ausgabe",     "eingabe", "gerät",    "netzwerk",  "einstellung", "anzeige",
    "projekt", "bericht",   "stadt",       "arbeit",  "woche",    "heute",     "morgen"};
constexpr std::string_view kNumbers[] = {"1", "2", "3", "10", "12", "100", "2024", "2025", "64", "0"};

constexpr std::string_view kConsonants[] = {"b", "c", "d", "f", "g", "h", "j", "k", "l",
                                            "m", "n", "p", "r", "s", "t", "v", "w", "z"};
constexpr std::string_view kVowels[] = {"a", "e", "i", "o", "u", "ä", "ö", "ü"};
constexpr std::string_view kEndings[] = {"", "n", "r", "s", "t", "l"};
// 18 consonants times 8 vowels give 144 syllables.
constexpr size_t kSyllables = std::size(kConsonants) * std::size(kVowels);
// Length of both the word list and the Zipf table. They must agree, because a rank found in the
// table indexes the list.
constexpr size_t kVocabulary = 200'000;
// With exponent 1 the weight of a rank is its reciprocal, so the tenth word is drawn a tenth as
// often as the first.
constexpr double kZipfExponent = 1.0;

// Consonant-vowel syllables and a final consonant read back one way only, so every generated
// index gives a different word.
std::string generated_word(size_t g) {
  std::string w;
  // The lowest digit, in base 6, selects the ending and the rest is read in base 144. For g = 7
  // the ending is "n" and 1 remains, which gives "be", then "ba": "beban".
  size_t ending = g % std::size(kEndings);
  g /= std::size(kEndings);
  size_t syllables = 2;
  // The first 144 x 144 = 20,736 values use two syllables. Subtracting that span restarts the
  // count at zero for three syllables, so short words come first and every length is fully used.
  for (size_t span = kSyllables * kSyllables; g >= span; span *= kSyllables) {
    g -= span;
    ++syllables;
  }
  for (size_t i = 0; i < syllables; ++i) {
    size_t s = g % kSyllables;
    g /= kSyllables;
    w += kConsonants[s / std::size(kVowels)];
    w += kVowels[s % std::size(kVowels)];
  }
  w += kEndings[ending];
  return w;
}

std::vector<std::string> build_vocabulary() {
  std::vector<std::string> words;
  words.reserve(kVocabulary);
  size_t n = std::max(std::size(kEnglish), std::size(kGerman));
  for (size_t i = 0; i < n; ++i) {
    // One word from each list per step gives both languages similar ranks. The shorter list is
    // skipped once it has run out.
    for (auto list :
         {std::span<const std::string_view>(kEnglish), std::span<const std::string_view>(kGerman)}) {
      if (i >= list.size()) continue;
      std::string w(list[i]);
      // Words such as "in" and "so" are in both lists. Only the first occurrence is kept, as a
      // second would give the word two ranks and too high a frequency.
      if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(std::move(w));
    }
    // Puts a number after every 16th step: "1" after step 15, "2" after step 31, counting from 0.
    if (i % 16 == 15 && i / 16 < std::size(kNumbers)) words.emplace_back(kNumbers[i / 16]);
  }
  for (size_t g = 0; words.size() < kVocabulary; ++g) words.push_back(generated_word(g));
  return words;
}

const std::vector<double>& zipf_cdf() {
  // Each entry is the sum of the weights up to its rank, divided by the total. The entries
  // therefore rise to 1, the sorted order that the binary search in zipf_rank() requires.
  static const std::vector<double> cdf = [] {
    std::vector<double> c(kVocabulary);
    double sum = 0;
    for (size_t r = 0; r < kVocabulary; ++r) c[r] = sum += 1.0 / std::pow(double(r + 1), kZipfExponent);
    for (double& x : c) x /= sum;
    return c;
  }();
  return cdf;
}

void capitalise(std::string& out, size_t at) {
  // Changes ASCII letters only. A word such as "über" begins with a multi-byte character and is
  // left as it is, as is a number.
  if (at < out.size() && out[at] >= 'a' && out[at] <= 'z') out[at] = static_cast<char>(out[at] - 32);
}

}  // namespace

// The splitmix64 generator: the state moves on by a constant and the result is a mixed copy of it.
// Any seed works, zero included.
uint64_t next_random(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = build_vocabulary();
  return words;
}

size_t Generator::zipf_rank(uint64_t& state) {
  // The upper 53 bits fill a double's precision exactly and give a value from 0 up to but not
  // including 1.
  double u = double(next_random(state) >> 11) * 0x1.0p-53;
  const auto& cdf = zipf_cdf();
  // Finds the first entry above u, so a rank is hit in proportion to its weight. The first two
  // entries are about 0.078 and 0.117, so u = 0.1 gives rank 1, the second word.
  auto it = std::upper_bound(cdf.begin(), cdf.end(), u);
  return std::min<size_t>(static_cast<size_t>(it - cdf.begin()), kVocabulary - 1);
}

// Derives the range of document sizes from the wanted total. Zero documents count as one here to
// avoid dividing by zero, and the mean is at least 64 bytes.
Generator::Generator(Options options) : options_(options), state_(options.seed) {
  size_t docs = std::max<size_t>(options_.documents, 1);
  size_t mean = std::max<size_t>(options_.total_bytes / docs, 64);
  min_body_ = std::min<size_t>(1024, mean);
  // Places the maximum as far above the mean as the minimum is below it: a mean of 4,096 gives
  // 1,024 to 7,168. Small means make both bounds equal, and 20 KiB is the upper limit.
  max_body_ = std::clamp<size_t>(2 * mean - min_body_, min_body_, 20 * 1024);
}

// A value from 0 to n - 1. For n = 0 it returns 0 without a division and without advancing the
// state.
uint64_t Generator::uniform(uint64_t n) { return n == 0 ? 0 : next_random(state_) % n; }

// The view points into the shared vocabulary, which lives until the program ends.
std::string_view Generator::word() { return vocabulary()[zipf_rank(state_)]; }

void Generator::append_sentence(std::string& out, size_t words, bool capital) {
  size_t start = out.size();
  for (size_t i = 0; i < words; ++i) {
    // About one gap in twelve gets a comma. No draw is made before the first word.
    if (i > 0) out += uniform(12) == 0 ? ", " : " ";
    out += word();
  }
  if (capital) capitalise(out, start);
}

// NAME, SYNOPSIS and OPTIONS with short and long flags, the way manual pages are laid out.
void Generator::append_man_section(std::string& out) {
  // Kept in a variable because the name appears in two sections and another call to word() would
  // draw a different one.
  std::string cmd(word());
  out += "NAME\n       " + cmd + " - ";
  append_sentence(out, 3 + uniform(6), false);
  out += "\n\nSYNOPSIS\n       " + cmd;
  size_t flags = 3 + uniform(6);
  std::vector<std::string> longs;
  for (size_t i = 0; i < flags; ++i) {
    longs.push_back(std::string(word()) + "-" + std::string(word()));
    // Long and short forms alternate in the synopsis, but every long name is stored so that
    // OPTIONS can describe it.
    out += i % 2 ? " [--" + longs.back() + "=FILE]" : " [-" + std::string(1, char('a' + uniform(26))) + "]";
  }
  out += " ";
  out += word();
  out += "\n\nOPTIONS\n";
  for (const auto& l : longs) {
    out += "       -" + std::string(1, char('a' + uniform(26))) + ", --" + l + "\n              ";
    append_sentence(out, 6 + uniform(12), true);
    out += ".\n\n";
  }
}

std::optional<Document> Generator::next() {
  // Once the requested number is reached, this and every later call returns nothing.
  if (produced_ >= options_.documents) return std::nullopt;
  ++produced_;
  Document d;
  append_sentence(d.title, 3 + uniform(8), true);
  size_t target = min_body_ + uniform(max_body_ - min_body_ + 1);
  // The title counts towards the size. A title longer than the target leaves 1, so the body still
  // gets at least one paragraph.
  target = target > d.title.size() ? target - d.title.size() : 1;
  // One document in four may hold a manual section. Each paragraph then has a one in three chance
  // of being it, and clearing the flag limits it to one per document.
  bool man = uniform(4) == 0;
  while (d.body.size() < target) {
    if (!d.body.empty()) d.body += "\n\n";
    if (man && uniform(3) == 0) {
      append_man_section(d.body);
      man = false;
      continue;
    }
    // The size is checked before each sentence, so ordinary text passes the target by no more than
    // its last sentence. A manual section is appended whole.
    for (size_t s = 0, n = 3 + uniform(6); s < n && d.body.size() < target; ++s) {
      if (s > 0) d.body += " ";
      append_sentence(d.body, 5 + uniform(16), true);
      d.body += ".";
    }
  }
  return d;
}

std::string to_json_line(const Document& doc) {
  std::string out;
  skarnel::json::Writer w(out);
  w.begin_object().field("title", doc.title).field("body", doc.body).end_object();
  return out;
}

}  // namespace bench_corpus

namespace bench_corpus {

std::vector<Query> make_queries(const Options& options, size_t per_kind) {
  // Document frequencies of the body's words.
  std::unordered_map<std::string, std::pair<uint32_t, uint32_t>> df;  // word -> (docs, last doc + 1)
  // Built from the same options, so it repeats exactly the documents that any other generator with
  // these options yields.
  Generator g(options);
  uint32_t docs = 0;
  while (auto d = g.next()) {
    // Incremented before the words are counted, so documents are numbered from 1 and the 0 in a
    // new entry means not seen yet.
    ++docs;
    for_each_word(d->body, [&](std::string_view w) {
      auto& e = df[std::string(w)];
      // Counts a word once per document. If it occurs three times in document 5, the first
      // occurrence stores 5 and adds one, and the other two find 5 and do nothing.
      if (e.second != docs) {
        e.second = docs;
        ++e.first;
      }
    });
  }
  std::vector<std::string> rare, common, frequent, prefixed;
  for (const auto& [w, e] : df) {
    uint64_t n = e.first;
    // The bands may overlap. Multiplying instead of dividing keeps the limits exact: with 1,000
    // documents a word is common from 300, frequent from 10 and usable for prefixes from 1.
    if (n >= 1 && n <= 10) rare.push_back(w);
    if (n * 10 >= uint64_t{docs} * 3) common.push_back(w);
    if (n * 100 >= docs) frequent.push_back(w);
    // The prefix is cut after three bytes, so these must be ASCII or a UTF-8 character could be
    // split. Four bytes or more ensure that the prefix is shorter than the word.
    if (n * 1000 >= docs && w.size() >= 4 && static_cast<unsigned char>(w[0]) < 0x80 &&
        static_cast<unsigned char>(w[1]) < 0x80 && static_cast<unsigned char>(w[2]) < 0x80)
      prefixed.push_back(w);
  }
  // The map's order is not fixed across library versions; sorting makes the draw reproducible.
  for (auto* v : {&rare, &common, &frequent, &prefixed}) std::sort(v->begin(), v->end());
  // A state of its own, so the queries do not follow the same random sequence as the documents.
  uint64_t state = options.seed ^ 0x5eed0f0e1e5ULL;
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& {
    // The pool must not be empty, or the modulo would divide by zero. Both users check this first.
    return v[next_random(state) % v.size()];
  };
  std::vector<Query> out;
  auto add = [&](std::string_view kind, const std::vector<std::string>& pool, size_t terms) {
    // Skips the kind when the pool has too few words. Without this, the loop for distinct terms
    // would never end, for example with two terms wanted from a pool of one.
    if (pool.size() < terms) return;
    for (size_t i = 0; i < per_kind; ++i) {
      Query q{std::string(kind), {pick(pool)}};
      while (q.terms.size() < terms) {
        const std::string& t = pick(pool);
        if (std::find(q.terms.begin(), q.terms.end(), t) == q.terms.end()) q.terms.push_back(t);
      }
      out.push_back(std::move(q));
    }
  };
  add("rare", rare, 1);
  add("common", common, 1);
  add("and", frequent, 2);
  add("or", frequent, 2);
  // Different words may share a prefix, and a word may be picked again, so prefix queries can
  // repeat.
  for (size_t i = 0; i < per_kind && !prefixed.empty(); ++i)
    out.push_back({"prefix", {pick(prefixed).substr(0, 3)}});
  return out;
}

// The kind comes first and each term follows a tab, the layout from_query_line() reads back.
std::string to_query_line(const Query& q) {
  std::string line = q.kind;
  for (const auto& t : q.terms) line += "\t" + t;
  return line;
}

std::optional<Query> from_query_line(std::string_view line) {
  Query q;
  size_t tab = line.find('\t');
  // A line without a tab has no term and is rejected. A tab at the very end is accepted and yields
  // an empty term.
  if (tab == std::string_view::npos) return std::nullopt;
  q.kind = line.substr(0, tab);
  while (tab != std::string_view::npos) {
    size_t next = line.find('\t', tab + 1);
    // For "or", tab, "a", tab, "b" the tabs are at 2 and 4, so the first term has length 4 - 2 - 1
    // = 1. The last term has no tab after it and runs to the end of the line.
    q.terms.emplace_back(line.substr(tab + 1, next == std::string_view::npos ? next : next - tab - 1));
    tab = next;
  }
  return q;
}

}  // namespace bench_corpus
