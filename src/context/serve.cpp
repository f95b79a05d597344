/*
 * Turns a request address into a file from the asset table, with its content type and, for pages,
 * a policy header. serve_asset gets the key from asset_key, tries it and its fallbacks in the
 * table, then has content_type_for examine the decoded bytes and csp_header combine the configured
 * directives with the page's hashes. No state is kept between calls.
 */
#include "context/serve.h"

#include <array>
#include <cstring>

#include "skarnel/common/hex.h"
#include "skarnel/common/utf8.h"

namespace tolvenar::context {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// prefix must be given in lower case, because only s is folded.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

std::optional<std::string> sniff(std::string_view b) {
  auto has = [&](std::string_view sig, size_t at = 0) {
    return b.size() >= at + sig.size() && b.substr(at, sig.size()) == sig;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the leading zero byte; as a plain C string this signature would be empty.
  if (has("\0asm"sv)) return "application/wasm";
  if (has("\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (has("\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (has("GIF87a"sv) || has("GIF89a"sv)) return "image/gif";
  // Bytes 4 to 7 of a RIFF file hold its length, so the format name is looked for at 8.
  if (has("RIFF"sv) && has("WEBP"sv, 8)) return "image/webp";
  if (has("\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (has("wOF2"sv) || has("wOFF"sv)) return "application/font-woff";
  if (has("%PDF"sv)) return "application/pdf";
  // Text kinds, after leading white space.
  size_t i = 0;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r')) ++i;
  std::string_view t = b.substr(i);
  static constexpr std::string_view kHtml[] = {"<!doctype html", "<html",  "<head", "<body",
                                               "<script",        "<title", "<!--"};
  for (auto p : kHtml)
    if (starts_with_ci(t, p)) return "text/html";
  if (starts_with_ci(t, "<?xml")) return "text/xml";
  if (has("#!"sv)) return "text/x-shellscript";
  return std::nullopt;
}

}  // namespace

std::string percent_decode_lossy(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Each escape is decoded once: "%2541" gives "%41", not "A". A '%' without two hex digits
    // after it stays as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = skarnel::hex_digit_value(s[i + 1]), lo = skarnel::hex_digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(s[i]);
  }
  // Repair comes after all bytes are gathered, since one character may be spread over several
  // escapes, as in "%C3%A4".
  return skarnel::utf8::lossy(bytes);
}

std::string asset_key(std::string_view url, std::string_view origin) {
  size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  std::string_view path;
  if (url.substr(0, origin.size()) == origin) path = url.substr(origin.size());
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.empty()) return "/index.html";
  std::string key;
  size_t start = 0;
  // i runs one past the end to close the last segment. ".." is kept like any other segment, so
  // "/a/../b" stays as it is.
  for (size_t i = 0; i <= decoded.size(); ++i) {
    if (i == decoded.size() || decoded[i] == '/' || decoded[i] == '\\') {
      std::string_view seg(decoded.data() + start, i - start);
      if (!seg.empty() && seg != ".") {
        key += '/';
        key += seg;
      }
      start = i + 1;
    }
  }
  return key.empty() ? "/index.html" : key;
}

std::string content_type_for(std::string_view bytes, std::string_view requested_path) {
  // An SVG that begins with "<?xml" would be sniffed as text/xml, so for this extension the
  // signature is passed over.
  if (!ends_with(requested_path, ".svg")) {
    if (auto s = sniff(bytes)) return *s;
  }
  size_t dot = requested_path.rfind('.');
  // For a key without a dot, such as "/docs", the whole text is compared, matches no row and falls
  // through to text/html.
  std::string_view ext = dot == std::string_view::npos ? requested_path : requested_path.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kByExt{{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"html", "text/html"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"ico", "image/vnd.microsoft.icon"},
  }};
  for (auto [e, t] : kByExt)
    if (ext == e) return std::string(t);
  return "text/html";
}

std::string csp_header(const Csp& csp, const AssetTable& table, std::string_view key) {
  std::string out;
  std::vector<PolicyHash> hashes = policy_hashes(table, key);
  bool any_style = false;
  for (const auto& h : hashes) any_style |= h.kind == HashKind::kStyle;
  for (const auto& [name, sources] : csp) {
    std::string value = sources;
    if (name == "script-src") {
      // The added blanks make this a whole-word search that also finds 'self' at either end of the
      // list.
      if ((" " + value + " ").find(" 'self' ") == std::string::npos) value = "'self' " + value;
      for (const auto& h : hashes)
        if (h.kind == HashKind::kScript) (value += ' ') += h.text;
    } else if (name == "style-src" && any_style) {
      // Reached only when a style hash exists: browsers ignore 'unsafe-inline' in a source list
      // that carries a hash.
      for (const auto& h : hashes)
        if (h.kind == HashKind::kStyle) (value += ' ') += h.text;
    }
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    out += value;
  }
  return out;
}

std::optional<ServedAsset> serve_asset(const AppContext& ctx, std::string_view url, std::string_view origin) {
  std::string key = asset_key(url, origin);
  // For "/docs" these are "/docs", "/docs.html", "/docs/index.html" and the start page. The first
  // one present decides; if it does not decode, no later one is tried.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& c : candidates) {
    if (!find_entry(ctx.assets, c)) continue;
    auto bytes = get(ctx.assets, c);
    if (!bytes) return std::nullopt;
    ServedAsset out;
    out.key = c;
    // The extension considered is that of the requested key, not of c. The call must come before
    // bytes is moved from below.
    out.content_type = content_type_for(*bytes, key);
    if (ends_with(c, ".html")) out.csp = csp_header(ctx.config.csp, ctx.assets, c);
    out.bytes = std::move(*bytes);
    return out;
  }
  return std::nullopt;
}

}  // namespace tolvenar::context
