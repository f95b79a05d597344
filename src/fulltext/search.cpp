// Content search and document text over the last commit of the content index.
#include <algorithm>
#include <unordered_map>

#include "fulltext/fulltext.h"
#include "index/file_index.h"
#include "tokenize/tokenize.h"

namespace tolvenar::fulltext {

namespace {

// Per hit, at most four pages have their text read, and at most six spots are returned; what lies
// beyond is only counted in more.
constexpr size_t kPagesRead = 4;
constexpr size_t kSpotsPerHit = 6;

struct PageHit {
  std::optional<uint32_t> page;
  bool ocr = false;
  DocAddr addr;  // its text is read again for spots: up to 600 texts of up to 64 MiB are not held
};

// A document without a page sorts as 0, ahead of page 1. Within one page, the file's own text
// comes before recognised text.
bool page_before(const PageHit& a, const PageHit& b) {
  uint32_t pa = a.page.value_or(0), pb = b.page.value_or(0);
  if (pa != pb) return pa < pb;
  return !a.ocr && b.ocr;
}

// The matching documents of one file. The score is that of the document that opened the group;
// later ones only add pages.
struct HitGroup {
  std::string root_id, rel, name;
  TextUnit unit = TextUnit::kNone;
  float score = 0;
  std::vector<PageHit> pages;
};

// A stored 0 means no page. Larger values are clamped, since a plain cast would turn 4294967296
// into page 0.
std::optional<uint32_t> page_of(uint64_t stored) {
  if (stored == 0) return std::nullopt;
  return static_cast<uint32_t>(std::min<uint64_t>(stored, UINT32_MAX));
}

}  // namespace

// Makes a pattern for words that begin with the text, taken literally: "3.5" becomes "3\.5.*".
// Bytes outside the listed ASCII characters pass unchanged, so UTF-8 sequences stay whole.
std::string prefix_pattern(std::string_view text) {
  constexpr std::string_view kSyntax = "\\.+*?()|[]{}^$#&-~\"@<>";
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    if (kSyntax.find(ch) != std::string_view::npos) out.push_back('\\');
    out.push_back(ch);
  }
  out += ".*";
  return out;
}

Res<FulltextSearchResult> Fulltext::search(std::string_view query, const std::vector<std::string>& roots,
                                           uint64_t limit, const index::FileIndex& files) {
  auto start = std::chrono::steady_clock::now();
  auto words = tokenize::query_words(query);
  if (!enabled_.load() || words.empty()) return FulltextSearchResult{};
  // Such stems are never indexed, so nothing can match; their patterns would not even compile.
  for (const auto& w : words)
    if (w.stem.size() > tokenize::kMaxStemBytes) return FulltextSearchResult{};
  // The index is opened on first need. Opening can succeed and still leave no handle, which gives
  // an empty result and not an error.
  auto h = handle();
  if (!h) {
    if (auto r = open_index(); !r) return fail(r.error());
    h = handle();
    if (!h) return FulltextSearchResult{};
  }
  auto searcher = h->reader->searcher();

  std::vector<WordClause> clauses;
  for (const auto& w : words) {
    WordClause c{w.stem, std::nullopt, w.text};
    // Continuation bytes, 10xxxxxx, are skipped: "ö" has two bytes but counts as 1, so it gets no
    // prefix pattern, while "pl" does.
    size_t chars = 0;  // characters, not bytes
    for (unsigned char ch : w.text) chars += (ch & 0xC0) != 0x80;
    if (chars >= 2) c.pattern = prefix_pattern(w.text);
    clauses.push_back(std::move(c));
  }
  auto top = searcher->search(clauses, kSearchDocs);
  if (!top) return fail(top.error());

  std::vector<HitGroup> groups;
  std::unordered_map<std::string, std::optional<size_t>> by_key;  // none: outside the roots
  for (const auto& hit : *top) {
    auto doc = searcher->doc(hit.addr);
    if (!doc) return fail(doc.error());
    auto it = by_key.find(doc->key);
    PageHit page{page_of(doc->page), doc->ocr == 1, hit.addr};
    // The file has been judged already: its page joins the group, or is dropped if the file lies
    // outside the roots, without asking for the scope again.
    if (it != by_key.end()) {
      if (it->second) groups[*it->second].pages.push_back(page);
      continue;
    }
    auto scope = files.content_scope(doc->root, doc->rel, roots);
    if (!scope) {
      by_key.emplace(doc->key, std::nullopt);
      continue;
    }
    // Must come before the push_back: groups.size() is still the index the new group will get.
    by_key.emplace(doc->key, groups.size());
    // Checked before the cast, because a stored 4 or more has no enumerator and would index past
    // the table in tag_of.
    TextUnit unit = doc->unit < 4 ? static_cast<TextUnit>(doc->unit) : TextUnit::kNone;
    groups.push_back({std::move(scope->first), std::move(scope->second), doc->name, unit, hit.score, {page}});
  }

  tokenize::LineMatcher matcher(words);  // one per query: each distinct word is judged once
  FulltextSearchResult out;
  // Counts files, not documents, and is taken before the limit, so a limit of 0 still reports it.
  // It covers only the documents that the search returned.
  out.total = groups.size();
  // Also true when exactly kSearchDocs documents match.
  out.capped = top->size() == kSearchDocs;
  for (size_t g = 0; g < groups.size() && g < limit; ++g) {
    auto& group = groups[g];
    std::stable_sort(group.pages.begin(), group.pages.end(), page_before);
    FulltextHit hit{std::move(group.root_id),
                    std::move(group.rel),
                    std::move(group.name),
                    group.score,
                    group.unit,
                    {},
                    0};
    for (size_t k = 0; k < group.pages.size(); ++k) {
      const auto& p = group.pages[k];
      // An unread page adds 1 to more, however many of its lines match. With two matching lines on
      // each of 30 pages, pages 1 to 3 fill the six spots and pages 4 to 30 add 27.
      if (k >= kPagesRead || hit.spots.size() >= kSpotsPerHit) {
        ++hit.more;
        continue;
      }
      auto doc = searcher->doc(p.addr);
      if (!doc) return fail(doc.error());
      // Only the free places are asked for. With four spots held and five matching lines here, two
      // become spots and three go to more.
      auto [spots, lines] = matcher.matching_lines(doc->body, p.page, p.ocr, kSpotsPerHit - hit.spots.size());
      hit.more += lines - spots.size();
      for (auto& s : spots) hit.spots.push_back(std::move(s));
    }
    out.hits.push_back(std::move(hit));
  }
  out.micros = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
          .count());
  return out;
}

// Gives the stored text of one file, page by page. A disabled index, a missing handle or an
// unknown root gives an empty list; only index failures are errors.
Res<std::vector<TextPage>> Fulltext::document_text(const index::FileIndex& files, const std::string& root_id,
                                                   const std::string& rel) {
  if (!enabled_.load()) return std::vector<TextPage>{};
  auto h = handle();
  if (!h) {
    if (auto r = open_index(); !r) return fail(r.error());
    h = handle();
    if (!h) return std::vector<TextPage>{};
  }
  auto list = files.snapshot();
  auto loc = list->locations.find(root_id);
  if (loc == list->locations.end()) return std::vector<TextPage>{};
  // Rebuilds the key from the root's place and the path below it: prefix "sub" with rel "a.pdf"
  // gives "sub/a.pdf". It must equal the stored key exactly, or nothing is found.
  std::string key =
      loc->second.place + kKeySeparator + (loc->second.prefix.empty() ? rel : loc->second.prefix + "/" + rel);
  auto searcher = h->reader->searcher();
  auto found = searcher->by_key(key, kTextPieces);
  if (!found) return fail(found.error());
  std::vector<TextPage> out;
  out.reserve(found->size());
  for (const auto& addr : *found) {
    auto doc = searcher->doc(addr);
    if (!doc) return fail(doc.error());
    out.push_back({page_of(doc->page), doc->ocr == 1, std::move(doc->body)});
  }
  // The same order as page_before, so pages read as they do in search hits.
  std::stable_sort(out.begin(), out.end(), [](const TextPage& a, const TextPage& b) {
    uint32_t pa = a.page.value_or(0), pb = b.page.value_or(0);
    if (pa != pb) return pa < pb;
    return !a.ocr && b.ocr;
  });
  return out;
}

}  // namespace tolvenar::fulltext
