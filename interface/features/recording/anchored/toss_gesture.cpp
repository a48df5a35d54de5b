/*
 * Feeds pointer samples and frame times into a Toss. grab() sets up the state, drag() records
 * samples and moves the held point, and advance() runs once per frame, predicting before it steps
 * so that the highlight follows the current prediction.
 */
#include "interface/features/recording/anchored/toss_gesture.h"

#include <algorithm>

namespace tavrin::features::recording::anchored::toss_gesture {

using toss::TossPhase;

namespace {
double seconds(Instant from, Instant to) { return std::chrono::duration<double>(to - from).count(); }
}  // namespace

TossGesture TossGesture::grab(Edge edge, const TossArea& area, Instant now, double x, double y) {
  TossGesture g;
  g.samples = {{0, x, y}};
  g.started = g.last_frame = now;
  g.toss.held = Point{x, y};
  g.toss.area = area;
  // The panel starts at its rest point, not under the pointer, and is eased there by the Held
  // step.
  g.toss.position = toss::rest_point(edge, area);
  g.toss.angle = toss::edge_angle(edge);
  g.toss.dock_edge = g.toss.target_edge = edge;
  g.toss.phase = TossPhase::Held;
  return g;
}

void TossGesture::drag(Instant now, double x, double y) {
  // Repeated positions add no sample, so a resting pointer lets the newest one age until
  // velocity() returns zero.
  if (toss.held && toss.held->x == x && toss.held->y == y) return;
  const double t = seconds(started, now);
  samples.push_back({t, x, y});
  // The sample just added has age 0 and stays, so the list is not empty afterwards.
  std::erase_if(samples, [t](const PointerSample& s) { return !(t - s.time < 0.12); });
  if (toss.phase == TossPhase::Held) toss.held = Point{x, y};
}

Point TossGesture::velocity(Instant now) const {
  if (samples.size() < 2) return {0, 0};
  const PointerSample& newest = samples.back();
  const PointerSample& oldest = samples.front();
  if (seconds(started, now) - newest.time > 0.15) return {0, 0};
  // Floors the span at one 60 Hz frame, so samples close together in time cannot produce a huge
  // speed.
  const double span = std::max(newest.time - oldest.time, 1.0 / 60);
  return {(newest.x - oldest.x) / span, (newest.y - oldest.y) / span};
}

TossProgress TossGesture::advance(Instant now, bool reduced_motion) {
  // The cap stops a late frame from making the panel leap. Reduced motion steps a full second
  // instead, longer than any phase after release, so Flying, Docking and Docked take one frame
  // each.
  const double dt = reduced_motion ? 1.0 : std::min(seconds(last_frame, now), 1.0 / 30);
  last_frame = now;
  toss.predict(velocity(now));
  const TossPhase before = toss.phase;
  toss.step(dt);
  switch (toss.phase) {
    // Docked is reported only on the frame that enters the phase; later fading frames report
    // Running.
    case TossPhase::Docked: return before != TossPhase::Docked ? TossProgress::Docked : TossProgress::Running;
    case TossPhase::Done: return TossProgress::Finished;
    default: return TossProgress::Running;
  }
}

}  // namespace tavrin::features::recording::anchored::toss_gesture
