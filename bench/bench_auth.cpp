// The sign-in's hot paths: the cached access token (one lock, one copy, no request), from one
// thread and from several at once, and the pieces of a long refresh token for the credential store.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "auth/auth.h"

namespace {

using namespace tolvenar::auth;

std::shared_ptr<AuthState> signed_in_state() {
  static std::shared_ptr<AuthState> state = [] {
    char tmpl[] = "/tmp/tv-bench-auth-XXXXXX";
    std::filesystem::path dir = mkdtemp(tmpl);
    auto s =
        AuthState::load(dir, std::make_unique<MemoryTokenStore>(), [](const char*) { return std::nullopt; });
    Account a{"N", "n@x.example", "t", "u", {"User.Read"}, std::nullopt};
    TokenResponse t{std::string(1800, 'a'), "rt", std::nullopt, 3600, std::nullopt};
    (void)s->save_account(s->config(), t, a);
    return s;
  }();
  return state;
}

void BM_CachedAccessToken(benchmark::State& st) {
  auto s = signed_in_state();
  for (auto _ : st) {
    auto t = s->access_token(false);
    if (!t) st.SkipWithError("no cached token");
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_CachedAccessToken)->Threads(1)->Threads(4);

void BM_SplitLongToken(benchmark::State& st) {
  std::string token(2500, 'x');
  for (auto _ : st) benchmark::DoNotOptimize(split_for_credential(token, kPieceUnits));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(token.size()));
}
BENCHMARK(BM_SplitLongToken);

}  // namespace

BENCHMARK_MAIN();
