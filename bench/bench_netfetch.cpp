// net_fetch against a loopback server, side by side with Debian's curl on the same server: one
// 5 MiB answer, and 1,000 small answers (one connection each: the server closes every
// connection, net_fetch never reuses one, and curl reads the 1,000 addresses in one process).
// Prints the ratio per request.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "netfetch/netfetch.h"
#include "netfetch/testing.h"
#include "ratio_reporter.h"

namespace {

using tolvenar::netfetch::testing::LoopbackServer;
using tolvenar::netfetch::testing::SeenRequest;

// Sets the length of the "/big" body, the size a fetch must return and the bytes counted per
// iteration, so the three agree.
constexpr size_t kBig = 5 * 1024 * 1024;
constexpr int kSmall = 1000;

// Both clients talk to this one server, started by the first call. big is declared before s, so it
// is destroyed after it and outlives the handler that reads it.
LoopbackServer& server() {
  static const std::string big = std::string(kBig, 'x');
  static LoopbackServer s([](const SeenRequest& r, int fd) {
    // A target other than "/big" gets the 11-byte JSON. The conditional yields a temporary string,
    // which the const reference keeps alive until the body is sent.
    const std::string& body = r.target == "/big" ? big : std::string("{\"ok\":true}");
    LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
    LoopbackServer::send_all(fd, body);
  });
  return s;
}

// Starts a new curl on each call, so process start counts in curl's time. If exec fails, _exit
// ends the child without running the exit handlers it inherited.
void run_curl(const std::string& config) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/usr/bin/curl", "curl", "-s", "-K", config.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// The name holds the pid and the count but not the path, so lists in use at the same time need
// different counts. The stream closes on return, which flushes the list before curl reads it; the
// caller deletes the file.
std::string curl_config(const std::string& path, int count) {
  std::string file = "/tmp/tv-bench-netfetch-" + std::to_string(::getpid()) + "-" + std::to_string(count);
  std::ofstream out(file);
  for (int i = 0; i < count; ++i)
    out << "url = \"" << server().base() << path << "\"\noutput = \"/dev/null\"\n";
  return file;
}

void BM_NetFetchBig(benchmark::State& st) {
  tolvenar::fsops::NetRequest req{server().base() + "/big", std::nullopt, {}, std::nullopt};
  for (auto _ : st) {
    auto r = tolvenar::netfetch::net_fetch(req);
    if (!r || r->body.size() != kBig) st.SkipWithError("fetch failed");
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBig));
}
BENCHMARK(BM_NetFetchBig)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();

void BM_CurlBig(benchmark::State& st) {
  std::string config = curl_config("/big", 1);
  for (auto _ : st) run_curl(config);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBig));
  std::remove(config.c_str());
}
// The transfer runs in a child process, whose CPU time is not this thread's, so wall time is
// compared.
BENCHMARK(BM_CurlBig)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();

void BM_NetFetchSmall(benchmark::State& st) {
  tolvenar::fsops::NetRequest req{server().base() + "/small", std::nullopt, {}, std::nullopt};
  for (auto _ : st)
    for (int i = 0; i < kSmall; ++i)
      if (!tolvenar::netfetch::net_fetch(req)) st.SkipWithError("fetch failed");
}
// One iteration is already 1,000 requests, the same batch that curl gets in its list.
BENCHMARK(BM_NetFetchSmall)->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(1)->UseRealTime();

void BM_CurlSmall(benchmark::State& st) {
  std::string config = curl_config("/small", kSmall);
  for (auto _ : st) run_curl(config);
  std::remove(config.c_str());
}
BENCHMARK(BM_CurlSmall)->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_NetFetchBig", "BM_CurlBig");
  reporter.print_ratio("BM_NetFetchSmall", "BM_CurlSmall");
  benchmark::Shutdown();
  return 0;
}
