#pragma once
// A toss driven by the pointer and the frame clock: pointer samples of the
// last 0.12 s give the release velocity, and each frame steps the physics.

#include <chrono>
#include <cstdint>
#include <vector>

#include "interface/features/recording/anchored/toss.h"

namespace tavrin::features::recording::anchored::toss_gesture {

using Instant = std::chrono::steady_clock::time_point;
using toss::Edge;
using toss::Point;
using toss::Toss;
using toss::TossArea;

struct PointerSample {
  double time = 0;  // seconds since the grab
  double x = 0, y = 0;
};

enum class TossProgress : std::uint8_t { Running = 0, Docked = 1, Finished = 2 };

struct TossGesture {
  Toss toss;
  std::vector<PointerSample> samples;
  Instant started;
  Instant last_frame;

  static TossGesture grab(Edge edge, const TossArea& area, Instant now, double x, double y);
  void drag(Instant now, double x, double y);
  Point velocity(Instant now) const;
  TossProgress advance(Instant now, bool reduced_motion);
};

}  // namespace tavrin::features::recording::anchored::toss_gesture
