#pragma once
// The level history behind the glow's wave: samples of the mapped
// microphone level with the smoothed value reached when each arrived,
// trimmed to a short window, and the smoothed level at any clock time.

#include <vector>

namespace tavrin::features::recording::edge_glow::trail {

struct LevelSample {
  double target = 0;    // 0..1
  double smoothed = 0;  // 0..1
  double time = 0;      // seconds on the level clock
  friend bool operator==(const LevelSample&, const LevelSample&) = default;
};

inline constexpr double kWindowSeconds = 0.8;

// 0.07 s while rising or steady, 0.24 s while falling (or NaN).
double time_constant(const LevelSample& s);
// The sample's exponential approach towards its target, seen at `time`.
double relaxed(const LevelSample& s, double time);
// Appends {target, smoothed now, time} after the last sample (the history
// is never empty) and drops all but one of the samples older than the window.
void append(std::vector<LevelSample>& history, double target, double time);
// The smoothed level at `time` from the last sample taken at or before it
// (the first when it is earlier than all of them, or NaN).
double smoothed_at(const std::vector<LevelSample>& history, double time);

}  // namespace tavrin::features::recording::edge_glow::trail
