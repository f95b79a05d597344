/*
 * Pins down how long values are laid out in pieces, how damaged headers read, and which store gets
 * opened in each situation. The piece tests run the real credential store over a map that they can
 * inspect and tamper with. The opening tests use gates and failing openers, or a real session bus,
 * and skip themselves unless the matching variable says that the needed service is there. Timing
 * checks tell a store that waited for the probe from one that answered early.
 */
#include "auth/store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "auth/test_util.h"

namespace tolvenar::auth {
namespace {

// A credential store in memory that shows what the piece scheme wrote.
class FakeClient : public secret::SecretClient {
 public:
  // Holds a reference, so the test that owns the map sees each write and can plant entries. The
  // service name is ignored throughout, as one map serves one store.
  explicit FakeClient(std::map<std::string, std::string>& m) : m_(m) {}
  std::optional<std::string> get(std::string_view, std::string_view key) override {
    auto it = m_.find(std::string(key));
    if (it == m_.end()) return std::nullopt;
    return it->second;
  }
  secret::WriteError set(std::string_view, std::string_view key, std::string_view value) override {
    m_[std::string(key)] = std::string(value);
    return std::nullopt;
  }
  void remove(std::string_view, std::string_view key) override { m_.erase(std::string(key)); }

 private:
  std::map<std::string, std::string>& m_;
};

// `m` must stay ahead of `store`: the client refers to it, so it has to be built first and
// destroyed last.
struct StoreFixture {
  std::map<std::string, std::string> m;
  CredentialTokenStore store{std::make_unique<FakeClient>(m), "svc"};
};

const std::string kAstral = "\xF0\x9F\x98\x80";  // outside the BMP: two UTF-16 units

TEST(CredentialStore, PieceBoundaries) {
  StoreFixture f;
  // A write returns none on success and an error text otherwise, hence ASSERT_FALSE.
  ASSERT_FALSE(f.store.set("k", std::string(1000, 'a')));
  // Comparing the whole map also proves that no stray piece was written: 1000 units still fit in
  // one value.
  EXPECT_EQ(f.m, (std::map<std::string, std::string>{{"k", std::string(1000, 'a')}}));
  ASSERT_FALSE(f.store.set("k", std::string(1001, 'b')));
  EXPECT_EQ(f.m, (std::map<std::string, std::string>{
                     {"k", "#chunks 2"}, {"k#1", std::string(1000, 'b')}, {"k#2", "b"}}));
  EXPECT_EQ(f.store.get("k"), std::string(1001, 'b'));
  // 999 units plus a pair make 1001. A cut at exactly 1000 would split the pair, so the first
  // piece ends at 999.
  std::string astral = std::string(999, 'c') + kAstral;
  ASSERT_FALSE(f.store.set("k", astral));
  EXPECT_EQ(f.m["k#1"], std::string(999, 'c'));
  EXPECT_EQ(f.m["k#2"], kAstral);
  EXPECT_EQ(f.store.get("k"), astral);
}

TEST(CredentialStore, ReplacingAndDeletingRemovesStalePieces) {
  StoreFixture f;
  ASSERT_FALSE(f.store.set("k", std::string(4500, 'x')));
  // 4500 units make four full pieces and one of 500.
  EXPECT_EQ(f.m["k"], "#chunks 5");
  ASSERT_FALSE(f.store.set("k", std::string(1500, 'y')));
  EXPECT_EQ(f.m["k"], "#chunks 2");
  // The header and two pieces; pieces 3 to 5 of the longer value are gone.
  EXPECT_EQ(f.m.size(), 3u);
  ASSERT_FALSE(f.store.set("k", "short"));
  EXPECT_EQ(f.m, (std::map<std::string, std::string>{{"k", "short"}}));
  // Orphaned pieces beside a whole value go with it; the walk stops at the first gap.
  f.m["k#1"] = "o";
  f.m["k#2"] = "o";
  // Leaves a gap at 3 on purpose. "k" holds a whole value, so its count is 0 and the walk goes by
  // what it finds: it removes 1 and 2 and stops at 3.
  f.m["k#4"] = "o";
  f.store.remove("k");
  EXPECT_EQ(f.m, (std::map<std::string, std::string>{{"k#4", "o"}}));
}

// Pieces 1 and 2 exist in each case, so the result depends on the header alone. A count of 0 reads
// as an empty value, not as a missing one, and the last count is too large for 64 bits.
TEST(CredentialStore, HeaderTable) {
  struct Case {
    std::string header;
    std::optional<std::string> value;
  } cases[] = {
      {"#chunks 0", ""},
      {"#chunks ", std::nullopt},
      {"#chunks x", std::nullopt},
      {"#chunks -1", std::nullopt},
      {"#chunks +2", "ab"},
      {"#chunks 3", std::nullopt},  // piece 3 missing
      {"#chunks 99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    f.m = {{"k", c.header}, {"k#1", "a"}, {"k#2", "b"}};
    EXPECT_EQ(f.store.get("k"), c.value) << c.header;
  }
  StoreFixture gap;
  // Piece 3 is there but 2 is not: the answer must be none, not "ac".
  gap.m = {{"k", "#chunks 3"}, {"k#1", "a"}, {"k#3", "c"}};
  EXPECT_EQ(gap.store.get("k"), std::nullopt);
}

TEST(MemoryStore, KeepsAnyLengthWhole) {
  MemoryTokenStore m;
  std::string big(5000, 'z');
  EXPECT_FALSE(m.set("k", big));
  EXPECT_EQ(m.get("k"), big);
  m.remove("k");
  EXPECT_FALSE(m.get("k"));
  EXPECT_FALSE(m.persistent());
}

TEST(OpenTokenStore, MemoryOnlyWithAnyValue) {
  // Both values might be read as "off", yet either one selects memory.
  for (std::string v : {"0", ""}) {
    auto env = testing::env_of({{"TOLVENAR_AUTH_MEMORY_ONLY", v}});
    EXPECT_FALSE(open_token_store("app.tolvenar.doraduza.test", env)->persistent());
    auto later = open_token_store_in_background("app.tolvenar.doraduza.test", env);
    EXPECT_FALSE(later->persistent());
    // The background variant returns the memory store itself here, not a pending store wrapped
    // around one.
    EXPECT_EQ(dynamic_cast<PendingTokenStore*>(later.get()), nullptr) << "nothing to ask, no thread";
  }
}

// A store that says it outlives the process, so that the chosen one is told from the fallback.
class KeptStore : public MemoryTokenStore {
 public:
  // The fallback memory store answers false, so a true answer can come only from the store that
  // the opener made.
  bool persistent() const override { return true; }
};

TEST(PendingStore, EveryOperationWaitsForTheChoice) {
  std::promise<void> gate;
  // Shared so that the lambda can be copied, which std::function requires.
  std::shared_future<void> open = gate.get_future().share();
  PendingTokenStore store([open] {
    open.wait();
    auto s = std::make_unique<KeptStore>();
    (void)s->set("refresh:k", "rt");
    return s;
  });
  // The async policy gives each call a thread of its own; a deferred call would not start and so
  // could not show that it blocks.
  auto get = std::async(std::launch::async, [&] { return store.get("refresh:k"); });
  auto persistent = std::async(std::launch::async, [&] { return store.persistent(); });
  EXPECT_EQ(get.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // No further wait is needed, as the 200 ms above have already given this call time to finish if
  // it did not block.
  EXPECT_EQ(persistent.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Must be reached before the test ends: the store's destructor joins the opener, which waits on
  // this gate. The checks above are therefore EXPECT, which does not return early.
  gate.set_value();
  EXPECT_EQ(get.get(), "rt");
  EXPECT_TRUE(persistent.get());
  EXPECT_FALSE(store.set("refresh:k", "rt2"));
  EXPECT_EQ(store.get("refresh:k"), "rt2");
  store.remove("refresh:k");
  EXPECT_FALSE(store.get("refresh:k"));
}

// One opener returns null and the other throws. Neither may leave the operations waiting or let
// the exception escape from the thread.
TEST(PendingStore, AnOpenerThatFailsGivesTheMemoryStore) {
  for (auto open : std::vector<std::function<std::unique_ptr<TokenStore>()>>{
           [] { return std::unique_ptr<TokenStore>(); },
           []() -> std::unique_ptr<TokenStore> { throw std::runtime_error("no bus"); }}) {
    PendingTokenStore store(open);
    EXPECT_FALSE(store.persistent());
    EXPECT_FALSE(store.set("k", "v"));
    EXPECT_EQ(store.get("k"), "v");
  }
}

TEST(OpenTokenStore, NoSecretServiceGivesTheMemoryStore) {
  // The address set below holds for the whole process and would cut the keyring tests off from
  // their bus.
  if (getenv("TV_KEYRING")) GTEST_SKIP() << "runs outside the keyring session";
  // No socket exists at this path, so the probe cannot connect and opening falls back to memory.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tv-bus", 1);
  auto store = open_token_store("app.tolvenar.doraduza.test", testing::env_of({}));
  EXPECT_FALSE(store->persistent());
}

// Under dbus-run-session with an unlocked gnome-keyring (tests/with_keyring.sh).
TEST(KeyringStore, LongTokenInPiecesFoundBySecretTool) {
  if (!getenv("TV_KEYRING")) GTEST_SKIP() << "needs the keyring session";
  const std::string service = "app.tolvenar.doraduza";
  auto store = open_token_store(service, testing::env_of({}));
  // Without a persistent store the token would sit in memory, and the lookups below would have
  // nothing to find.
  ASSERT_TRUE(store->persistent());
  std::string token;
  // 1000 is not a multiple of 26, so the pieces start at different letters: the second at "m", the
  // third at "y". Swapped pieces would show.
  for (int i = 0; i < 2500; ++i) token.push_back(char('a' + i % 26));
  ASSERT_FALSE(store->set("refresh:k", token));
  EXPECT_EQ(store->get("refresh:k"), token);
  // Asks a separate program, which proves that entries can be found from outside by their service
  // and key attributes. A missing entry gives an empty string.
  auto lookup = [&](const std::string& key) {
    std::string cmd = "secret-tool lookup service " + service + " key '" + key + "'";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  };
  EXPECT_EQ(lookup("refresh:k"), "#chunks 3");
  EXPECT_EQ(lookup("refresh:k#1"), token.substr(0, 1000));
  // The last of three pieces holds the remaining 500 characters.
  EXPECT_EQ(lookup("refresh:k#3"), token.substr(2000));
  // Opening the store leaves no entry under the key "probe".
  EXPECT_EQ(lookup("probe"), "");
  store->remove("refresh:k");
  EXPECT_FALSE(store->get("refresh:k"));
  for (auto k : {"refresh:k", "refresh:k#1", "refresh:k#2", "refresh:k#3"}) EXPECT_EQ(lookup(k), "") << k;
}

TEST(KeyringStore, TheStoreOpenedInTheBackgroundIsTheKeyring) {
  if (!getenv("TV_KEYRING")) GTEST_SKIP() << "needs the keyring session";
  auto store = open_token_store_in_background("app.tolvenar.doraduza", testing::env_of({}));
  ASSERT_FALSE(store->set("refresh:bg", "rt"));
  EXPECT_TRUE(store->persistent());
  // A second store, opened on its own, finds the token, so it went to the keyring and not into one
  // object's memory.
  EXPECT_EQ(open_token_store("app.tolvenar.doraduza", testing::env_of({}))->get("refresh:bg"), "rt");
  // The keyring outlives this test, so the entry is taken out again.
  store->remove("refresh:bg");
}

// Start-up must not wait on an unlock prompt: a locked keyring counts as unusable.
TEST(KeyringStore, LockedKeyringGivesTheMemoryStoreAtOnce) {
  if (!getenv("TV_KEYRING")) GTEST_SKIP() << "needs the keyring session";
  // Asserted because the checks below mean nothing if the keyring is still unlocked.
  ASSERT_EQ(
      system("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
             "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" "
             ">/dev/null"),
      0);
  auto t0 = std::chrono::steady_clock::now();
  auto store = open_token_store("app.tolvenar.doraduza", testing::env_of({}));
  EXPECT_FALSE(store->persistent());
  // Well below the probe's 5 s limit, so a locked keyring must be recognised as such and not
  // merely time out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// Under tests/silent_secret_service.py: a service that never answers costs at most the 5 s limit.
TEST(SilentSecretService, ProbeGivesUpAfterTheLimit) {
  if (!getenv("TV_SILENT_SECRETS")) GTEST_SKIP() << "needs the silent service";
  auto t0 = std::chrono::steady_clock::now();
  auto store = open_token_store("app.tolvenar.doraduza", testing::env_of({}));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(store->persistent());
  // The lower bound shows that the probe really waited, with 100 ms of slack; the upper one leaves
  // room for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(8));
}

// Start-up goes on at once; the first operation waits for the probe's limit, then the memory store.
TEST(SilentSecretService, TheStoreOpenedInTheBackgroundWaitsInItsOperations) {
  if (!getenv("TV_SILENT_SECRETS")) GTEST_SKIP() << "needs the silent service";
  auto t0 = std::chrono::steady_clock::now();
  auto store = open_token_store_in_background("app.tolvenar.doraduza", testing::env_of({}));
  // Opening must return long before the probe ends; 1 s cannot hide a 5 s wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  // The first operation, so this call absorbs the wait. It then succeeds, as the memory store
  // takes the value.
  EXPECT_FALSE(store->set("refresh:k", "rt"));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(store->persistent());
  EXPECT_EQ(store->get("refresh:k"), "rt");
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(8));
}

}  // namespace
}  // namespace tolvenar::auth
