// Crash safety: a child process saves and appends as fast as it can and reports every change the
// store acknowledged; it is killed with SIGKILL at a random moment, and the store reopened by a new
// process must hold every acknowledged change, nothing corrupt, and take the next save.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>
#include <set>

#include "statefile/test_support.h"

namespace tolvenar::statefile::testing {
namespace {

using skarnel::json::Json;

void say(int fd, char kind, uint64_t seq) {
  std::string line = fmt::format("{} {}\n", kind, seq);
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
}

uint64_t state_seq(std::string_view state) {
  if (state.empty()) return 0;
  return Json::parse(state).at("seq").get<uint64_t>();
}

std::vector<uint64_t> journal_seqs(std::string_view journal) {
  std::vector<uint64_t> out;
  size_t start = 0;
  while (start < journal.size()) {
    size_t nl = journal.find('\n', start);
    std::string_view line = journal.substr(start, nl - start);
    if (!is_blank(line)) {
      auto s = read_seq_line(line);
      if (!s)
        ADD_FAILURE() << "corrupt journal line: " << line.substr(0, 80);
      else
        out.push_back(*s);
    }
    start = nl == std::string_view::npos ? journal.size() : nl + 1;
  }
  return out;
}

[[noreturn]] void child_loop(const fs::path& dir, uint32_t seed, int out) {
  ManualClock clock;
  clock.ms = 1'700'000'000'000 + int64_t(seed) * 1'000'000;
  StateStore store(dir, clock);
  const std::string state = state_load(store, false);
  uint64_t saved = state_seq(state);
  uint64_t last = saved;
  for (uint64_t s : journal_seqs(state_journal(store))) last = std::max(last, s);
  // As the front end does, the first write is a whole state: a journal without one has no base to
  // replay onto and is set aside at the next start.
  if (state.empty()) {
    if (!state_save(store, RawBody(std::string("{\"seq\":0}")), Headers{{"x-tolvenar-seq", "0"}})) _exit(2);
    say(out, 'S', 0);
  }
  std::mt19937 rng(seed);
  while (true) {
    clock.advance_seconds(1800);  // a snapshot at every other save
    const std::string pad(rng() % 32768, static_cast<char>('a' + rng() % 26));
    if (rng() % 10 < 7) {
      const uint64_t seq = last + 1;
      if (!state_append(store, RawBody(fmt::format("{{\"seq\":{},\"pad\":\"{}\"}}", seq, pad)))) _exit(2);
      last = seq;
      say(out, 'A', seq);
    } else {
      // The state holds every change up to some seq at or after the last saved one.
      const uint64_t seq = saved + rng() % (last - saved + 1);
      Headers h{{"x-tolvenar-seq", std::to_string(seq)}};
      std::string body = fmt::format("{{\"seq\":{},\"pad\":\"{}{}\"}}", seq, pad, pad);
      if (!state_save(store, RawBody(std::move(body)), h)) _exit(2);
      saved = seq;
      say(out, 'S', seq);
    }
  }
}

struct Acks {
  uint64_t appended = 0;  // highest acknowledged append
  uint64_t saved = 0;     // highest acknowledged save
  uint64_t count = 0;     // acknowledgements seen
};

// Takes the complete report lines out of `text`; a report cut by the kill acknowledges nothing.
uint64_t take_acks(std::string& text, Acks& acks) {
  uint64_t taken = 0;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) break;
    std::string_view line(text.data() + start, nl - start);
    uint64_t seq = std::stoull(std::string(line.substr(2)));
    if (line[0] == 'A')
      acks.appended = std::max(acks.appended, seq);
    else
      acks.saved = std::max(acks.saved, seq);
    ++taken;
    start = nl + 1;
  }
  text.erase(0, start);
  acks.count += taken;
  return taken;
}

// Reads reports until `want` more arrived, the pipe closed or five seconds passed.
void read_acks(int fd, Acks& acks, std::string& pending, uint64_t want) {
  uint64_t got = 0;
  char buf[4096];
  while (got < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    pending.append(buf, static_cast<size_t>(n));
    got += take_acks(pending, acks);
  }
}

TEST_F(StoreTest, SurvivesSigkillAtRandomMoments) {
  std::mt19937 rng(20261216);
  Acks acks;
  // 50 runs, or fewer (at least 20) when a slow disk would make them take more than 30 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int runs = 0;
  for (int run = 0; run < 50 && (run < 20 || std::chrono::steady_clock::now() < deadline); ++run) {
    ++runs;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const uint32_t seed = rng();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      child_loop(dir, seed, fds[1]);
    }
    ::close(fds[1]);
    // Let it get going, then kill it somewhere inside the next few saves and appends.
    std::string pending;
    read_acks(fds[0], acks, pending, 1 + rng() % 3);
    ::usleep(rng() % 30000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child failed: " << status;
    read_acks(fds[0], acks, pending, UINT64_MAX);
    ::close(fds[0]);

    // Reopen as a new process would.
    StateStore reopened(dir, clock);
    const std::string state = state_load(reopened, false);
    ASSERT_TRUE(state.empty() || is_json_object(state)) << "corrupt state";
    const uint64_t in_state = state_seq(state);
    EXPECT_GE(in_state, acks.saved) << "run " << run << ": an acknowledged save is missing";
    std::set<uint64_t> present;
    for (uint64_t s : journal_seqs(state_journal(reopened)))
      if (s > in_state) present.insert(s);
    for (uint64_t s = in_state + 1; s <= acks.appended; ++s)
      ASSERT_TRUE(present.count(s)) << "run " << run << ": acknowledged change " << s << " is lost";
    for (const auto& snap : list_snapshots(dir)) ASSERT_TRUE(is_json_object(slurp(snap))) << snap;
    // The next append and save take; the append also meets any torn tail the kill left.
    uint64_t last = present.empty() ? in_state : std::max(in_state, *present.rbegin());
    if (run % 2 == 0) {
      ++last;
      ASSERT_TRUE(state_append(reopened, RawBody(fmt::format("{{\"seq\":{}}}", last))));
    }
    Headers h{{"x-tolvenar-seq", std::to_string(in_state)}};
    ASSERT_TRUE(state_save(reopened, RawBody(fmt::format("{{\"seq\":{}}}", in_state)), h));
    acks.saved = std::max(acks.saved, in_state);
    acks.appended = std::max(acks.appended, last);
  }
  EXPECT_GE(acks.count, static_cast<uint64_t>(runs)) << "the kills came too early to test anything";
}

}  // namespace
}  // namespace tolvenar::statefile::testing
