// Console output of Google Benchmark plus the real time per iteration of each benchmark (its
// fastest repetition: the machine is shared, slower runs measure the neighbours), and the printed
// ratio of two benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (!r.aggregate_name.empty() || r.iterations <= 0) continue;
      std::string name = r.benchmark_name();
      double t = r.real_accumulated_time / static_cast<double>(r.iterations);
      auto [it, fresh] = seconds.emplace(name.substr(0, name.find('/')), t);
      if (!fresh && t < it->second) it->second = t;
    }
  }

  void print_ratio(const char* ours, const char* peer) const {
    auto a = seconds.find(ours), b = seconds.find(peer);
    if (a == seconds.end() || b == seconds.end() || b->second <= 0) return;
    std::printf("ratio %s / %s = %.2f (%.2f ms vs %.2f ms; below 1 is faster)\n", ours, peer,
                a->second / b->second, a->second * 1e3, b->second * 1e3);
  }

  std::map<std::string, double> seconds;
};
