/*
 * Covers the way from request address to served file: asset_key and content_type_for on their own
 * with rows of examples, then serve_asset on a small table, and last the built-in configuration
 * values. ServeFixture builds that table in SetUp and wraps it in a context through
 * generate_context, so the policy tests see the configured directives.
 */
#include "context/serve.h"

#include <gtest/gtest.h>

#include "context/assetgen.h"

namespace tolvenar::context {
namespace {

constexpr std::string_view kOrigin = "tolvenar://localhost";

// The rows show the order of steps: query and fragment go first, "%2F" is decoded before the split
// and so separates, and the foreign address loses its whole path, which leaves the start page.
TEST(AssetKey, RequestAddressesToKeys) {
  struct Case {
    std::string_view url, key;
  } cases[] = {
      {"tolvenar://localhost", "/index.html"},
      {"tolvenar://localhost/", "/index.html"},
      {"tolvenar://localhost/index.html?fenster=p1#/project/p1/files", "/index.html"},
      {"tolvenar://localhost/assets/a.js", "/assets/a.js"},
      {"tolvenar://localhost/assets/", "/assets"},
      {"tolvenar://localhost/a%2Fb", "/a/b"},
      {"tolvenar://localhost/a%20b", "/a b"},
      {"tolvenar://localhost/a\\b", "/a/b"},
      {"tolvenar://localhost//a//./b", "/a/b"},
      {"tolvenar://localhost/a/../b", "/a/../b"},
      {"tolvenar://localhost/%FF", "/\xEF\xBF\xBD"},
      {"https://elsewhere.example/assets/a.js", "/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_key(c.url, kOrigin), c.key) << c.url;
}

// The requested name counts only when the bytes say nothing: HTML asked for as "missing.js" is
// still text/html. ".svg" is the exception, shown by the row that begins with "<?xml".
TEST(ContentType, SignatureFirstThenExtension) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view bytes, path, type;
  } cases[] = {
      {"export {}", "/assets/a.js", "text/javascript"},
      {"a{}", "/assets/a.css", "text/css"},
      {"{}", "/l.json", "application/json"},
      {"<svg/>", "/doraduza-mark.svg", "image/svg+xml"},
      {"<?xml version='1.0'?><svg/>", "/m.svg", "image/svg+xml"},
      {"\0asm\1\0\0\0"sv, "/assets/q.wasm", "application/wasm"},
      {"\xFF\xD8\xFF\xE0"sv, "/tour/de/a.jpg", "image/jpeg"},
      {"\x1A\x45\xDF\xA3"sv, "/tour/de/a.webm", "video/webm"},
      {"wOF2...."sv, "/assets/f.woff2", "application/font-woff"},
      {"<!doctype html><p>", "/assets/missing.js", "text/html"},
      {"plain", "/noext", "text/html"},
      {"x", "/favicon.ico", "image/vnd.microsoft.icon"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.bytes, c.path), c.type) << c.path;
}

// The storage behind the table is kept in members, so that it lives as long as ctx. googletest
// makes a new fixture for each test, so SetUp starts with empty vectors.
struct ServeFixture : ::testing::Test {
  std::vector<std::string> paths, data;
  std::vector<AssetEntry> entries;
  std::vector<Displacement> displacements;
  std::vector<PolicyHash> hashes;
  std::string hash_text;
  Displacement page_d{0, 0};
  // A second, one-row table for the page, with no hashes of its own.
  PageHashEntry page{"/index.html", {}};
  AppContext ctx;

  void SetUp() override {
    std::vector<SourceFile> files = {{"/index.html", "<!doctype html><title>T</title>"},
                                     {"/doraduza-mark.svg", "<svg/>"},
                                     {"/assets/index-abc.js", "console.log(1)"},
                                     {"/docs/index.html", "<!doctype html>docs"}};
    std::vector<std::string> in;
    for (auto& f : files) in.push_back(f.path);
    auto layout = build_phf(in, 7);
    // A fatal failure here keeps the test body from running with an unfilled ctx.
    ASSERT_TRUE(layout);
    displacements = layout->displacements;
    for (size_t s = 0; s < files.size(); ++s) {
      paths.push_back(files[layout->slot_to_input[s]].path);
      data.push_back(brotli_compress(files[layout->slot_to_input[s]].bytes, 5));
    }
    for (size_t i = 0; i < paths.size(); ++i) entries.push_back({paths[i], data[i]});
    // Must hash the same text as the script file above holds, as the table would for its real
    // scripts.
    hash_text = sha256_policy_hash("console.log(1)");
    hashes.push_back({HashKind::kScript, hash_text});
    ctx = generate_context(AssetTable{displacements, entries, layout->key, hashes, std::span(&page_d, 1),
                                      std::span(&page, 1), 7});
  }
};

// "/index" is found with ".html" added and "/docs" with "/index.html" added; "/doraduza-mark"
// misses in every form, as ".svg" is not tried, and ends on the start page.
TEST_F(ServeFixture, FallbacksEndOnThePage) {
  struct Case {
    std::string_view url, key, type;
  } cases[] = {
      {"tolvenar://localhost/", "/index.html", "text/html"},
      {"tolvenar://localhost/doraduza-mark.svg", "/doraduza-mark.svg", "image/svg+xml"},
      {"tolvenar://localhost/doraduza-mark", "/index.html", "text/html"},
      {"tolvenar://localhost/assets/nothing.js", "/index.html", "text/html"},
      {"tolvenar://localhost/docs", "/docs/index.html", "text/html"},
      {"tolvenar://localhost/index", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto s = serve_asset(ctx, c.url, kOrigin);
    ASSERT_TRUE(s) << c.url;
    EXPECT_EQ(s->key, c.key) << c.url;
    EXPECT_EQ(s->content_type, c.type) << c.url;
    // Only pages carry a policy, judged by the key found rather than the one asked for.
    EXPECT_EQ(s->csp.has_value(), std::string_view(s->key).ends_with(".html")) << c.url;
  }
}

TEST_F(ServeFixture, PagePolicyAppendsTheScriptHashes) {
  auto s = serve_asset(ctx, "tolvenar://localhost/", kOrigin);
  ASSERT_TRUE(s && s->csp);
  EXPECT_NE(s->csp->find("script-src 'self' 'wasm-unsafe-eval' " + hash_text), std::string::npos) << *s->csp;
  // The ';' directly after the sources shows that nothing was added to style-src; the table holds
  // no style hash.
  EXPECT_NE(s->csp->find("style-src 'self' 'unsafe-inline';"), std::string::npos) << *s->csp;
  EXPECT_NE(s->csp->find("object-src 'none'"), std::string::npos);
  EXPECT_EQ(serve_asset(ctx, "tolvenar://localhost/assets/index-abc.js", kOrigin)->csp, std::nullopt);
}

TEST(Config, BuiltInValues) {
  AppConfig c = app_config();
  EXPECT_EQ(c.identifier, "app.tolvenar.doraduza");
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.windows[0].min_width, 900);
  EXPECT_EQ(c.windows[0].min_height, 600);
  EXPECT_FALSE(c.windows[0].visible);
  EXPECT_FALSE(c.windows[0].decorations);
  auto v = parse_semver(c.version);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->patch, 21u);
  // Too few parts, then a leading zero in the middle part.
  EXPECT_FALSE(parse_semver("0.1"));
  EXPECT_FALSE(parse_semver("0.01.2"));
#ifdef NDEBUG
  EXPECT_FALSE(c.dev_url) << "the development address exists in debug builds only";
#else
  EXPECT_EQ(c.dev_url, "http://127.0.0.1:1420/");
#endif
}

}  // namespace
}  // namespace tolvenar::context
