// The process's CPU time around a benchmark loop, reported per frame.
#pragma once

#include <benchmark/benchmark.h>

#include <ctime>

namespace tavrin::bench {

inline double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// "cpu_ms_per_frame" and "cpu_share_60hz", the share of one core that 60
// such frames a second take, for the loop that began at `start`.
inline void report_frames(benchmark::State& bench, double start) {
  const double per_frame = (cpu_seconds() - start) / double(bench.iterations());
  bench.counters["cpu_ms_per_frame"] = per_frame * 1e3;
  bench.counters["cpu_share_60hz"] = per_frame * 60;
}

}  // namespace tavrin::bench
