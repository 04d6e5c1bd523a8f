// Timing samples and what the report prints of them.
#ifndef PONTIS_BENCH_BENCH_STATS_H_
#define PONTIS_BENCH_BENCH_STATS_H_

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Gives fractional microseconds: two points 1.5 ms apart give 1500.0.
inline double MicrosBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

// One measured quantity: its samples in microseconds.
struct Series {
  std::string name;
  std::vector<double> micros;

  bool empty() const { return micros.empty(); }

  // The value below which |fraction| of the samples lie (nearest rank).
  double Quantile(double fraction) const {
    // An empty series answers 0, which prints as "0.00 us".
    if (micros.empty()) return 0;
    std::vector<double> sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    // Adding 0.5 before truncation rounds to the nearest index. With 10 samples and fraction 0.9:
    // 0.9*9+0.5 = 8.6, so index 8. The median of 4 samples is index 2, the upper middle. The min
    // keeps a fraction above 1 in range.
    size_t rank = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(rank, sorted.size() - 1)];
  }
  double Median() const { return Quantile(0.5); }
};

inline void PrintHeader() {
  std::printf("  %-52s %12s %12s %12s %8s\n", "measure", "median", "p10", "p90",
              "samples");
}

inline std::string FormatMicros(double us) {
  char text[32];
  // 12345 prints "12.3 ms", 250.4 prints "250 us", and 3.14159 prints "3.14 us".
  if (us >= 10000)
    std::snprintf(text, sizeof text, "%.1f ms", us / 1000);
  else if (us >= 100)
    std::snprintf(text, sizeof text, "%.0f us", us);
  else
    std::snprintf(text, sizeof text, "%.2f us", us);
  return text;
}

inline void PrintSeries(const Series& s) {
  std::printf("  %-52s %12s %12s %12s %8zu\n", s.name.c_str(),
              FormatMicros(s.Median()).c_str(), FormatMicros(s.Quantile(0.1)).c_str(),
              FormatMicros(s.Quantile(0.9)).c_str(), s.micros.size());
}

// "name: a / b = 2.31x" from the medians of two series.
inline void PrintRatio(const std::string& name, const Series& measured,
                       const Series& baseline, const char* goal = nullptr) {
  // Prints n/a instead of dividing by a zero or negative median, or by that of an empty series.
  if (measured.empty() || baseline.empty() || baseline.Median() <= 0) {
    std::printf("  %-52s n/a\n", name.c_str());
    return;
  }
  const double ratio = measured.Median() / baseline.Median();
  std::printf("  %-52s %8.2fx", name.c_str(), ratio);
  if (goal) std::printf("   (%s)", goal);
  std::printf("\n");
}

}  // namespace bench

#endif  // PONTIS_BENCH_BENCH_STATS_H_
