// Timing for the benchmark programs that take their own turns (alternating
// runs, medians) rather than Google Benchmark's: one definition for them all.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace zembrik::bench {

// The seconds `work` takes, by the steady clock.
inline double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median of `v` (the upper one of an even count); `v` is not empty.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace zembrik::bench
