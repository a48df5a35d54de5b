/*
 * Keeps the glow's clock, its trail of past levels and its eased factors, and samples them into a
 * frame. update compares the new inputs with the stored ones and retargets only what changed;
 * frame and is_animating just read the result. With normal motion the segments read the trail at
 * staggered delays on a clock that can be frozen; with reduced motion they share one eased level
 * and the clock stays 0.
 */
#include "interface/features/recording/edge_glow/edge_glow.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrin::features::recording::edge_glow {

using ui::tween::Easing;

double seconds_between(Instant from, Instant to) {
  if (to <= from) return 0;
  return std::chrono::duration<double>(to - from).count();
}

// The current value has to be read first, while the old start, curve and goal are still in place.
// A tween turned round halfway then continues from where it stands instead of jumping.
void retarget(Tween& tween, double to, double seconds, Easing easing, Instant now) {
  tween.from = tween.value(now);
  tween.started = now;
  tween.easing = easing;
  tween.to = to;
  tween.duration = seconds;
}

Tween resting(double value, Instant now) { return Tween{Easing::linear(), now, value, value, 0}; }

bool has_time_left(const Tween& tween, Instant now) {
  return tween.duration > seconds_between(tween.started, now);
}

double level_target(const GlowInputs& in) {
  if (in.processing || in.paused || in.error || !std::isfinite(in.level_db)) return 0;
  // For example, -30 dB gives (-30 + 44) / 28 = 0.5.
  const double t = std::clamp((double(in.level_db) + 44) / 28, 0.0, 1.0);
  return std::isfinite(t) ? t : 0;
}

EdgeGlow::EdgeGlow(const GlowInputs& inputs, Instant now)
    : level_tween_(resting(0, now)),
      presence_(resting(0, now)),
      processing_(resting(inputs.processing ? 1 : 0, now)),
      alive_(resting(inputs.paused ? 0 : 1, now)),
      error_(resting(inputs.error ? 1 : 0, now)),
      history_{LevelSample{0, 0, 0}},
      epoch_(now),
      inputs_(inputs) {
  track_audio_level(now);
  retarget_presence(now);
  apply_clock_rule(now);
}

void EdgeGlow::track_audio_level(Instant now) {
  const double target = level_target(inputs_);
  trail::append(history_, target, running_clock(now));
  if (inputs_.reduced_motion) retarget(level_tween_, target, 0.12, Easing::ease_out(), now);
}

void EdgeGlow::retarget_presence(Instant now) {
  if (inputs_.reduced_motion)
    retarget(presence_, inputs_.active ? 1 : 0, 0.16, Easing::ease_in_out(), now);
  else
    retarget(presence_, inputs_.active ? 1 : 0, inputs_.active ? 0.55 : 0.45, Easing::linear(), now);
}

// A second already frozen is kept, so a pause that turns into an error does not move the picture.
// The running clock goes on meanwhile: frozen at 5 s and resumed 4 s later, frames read the trail
// at 9 s.
void EdgeGlow::apply_clock_rule(Instant now) {
  if (inputs_.active && !inputs_.paused && !inputs_.error)
    frozen_at_.reset();
  else if (!frozen_at_)
    frozen_at_ = running_clock(now);
}

void EdgeGlow::update(const GlowInputs& inputs, Instant now) {
  const GlowInputs old = std::exchange(inputs_, inputs);
  const bool reduced = inputs.reduced_motion;
  // != holds whenever either side is NaN.
  if (inputs.level_db != old.level_db) track_audio_level(now);
  if (inputs.processing != old.processing) {
    track_audio_level(now);
    retarget(processing_, inputs.processing ? 1 : 0, reduced ? 0.2 : 0.7, Easing::ease_in_out(), now);
  }
  if (inputs.paused != old.paused) {
    track_audio_level(now);
    retarget(alive_, inputs.paused ? 0 : 1, reduced ? 0.12 : 0.25, Easing::ease_in_out(), now);
  }
  if (inputs.error != old.error) {
    track_audio_level(now);
    retarget(error_, inputs.error ? 1 : 0, reduced ? 0.16 : 0.32, Easing::ease_in_out(), now);
  }
  if (inputs.active != old.active) {
    if (inputs.active) {
      // A new activation starts from second 0 with a silent trail. Clearing the frozen second
      // matters when it starts paused: apply_clock_rule then stores 0, not a second of the former
      // clock.
      epoch_ = now;
      history_.assign(1, LevelSample{0, 0, 0});
      frozen_at_.reset();
    }
    retarget_presence(now);
  }
  apply_clock_rule(now);
}

GlowFrame EdgeGlow::frame(Instant now, double card_height) const {
  GlowFrame f;
  if (inputs_.reduced_motion) {
    f.level = level_tween_.value(now);
    f.clock = 0;
    f.segments.fill(f.level);
  } else {
    const double q = frozen_at_ ? *frozen_at_ : running_clock(now);
    f.clock = q;
    f.level = trail::smoothed_at(history_, q);
    for (int i = 0; i < kSegments; ++i) {
      // The delay grows from the middle outwards: segment 23 lags about 0.008 s, segments 0 and 47
      // about 0.39 s.
      const double delay = 0.4 * std::min(1.0, std::abs(2 * (i + 0.5) / kSegments - 1));
      f.segments[static_cast<std::size_t>(i)] = trail::smoothed_at(history_, q - delay);
    }
  }
  f.processing = processing_.value(now);
  f.alive = alive_.value(now);
  f.error = error_.value(now);
  if (inputs_.reduced_motion) {
    f.enter = 1;
    f.exit = 0;
  } else {
    const double p = std::clamp(presence_.value(now), 0.0, 1.0);
    f.enter = inputs_.active ? p : 1;
    f.exit = inputs_.active ? 0 : 1 - p;
  }
  f.card_height = card_height;
  return f;
}

// A running clock needs frames even when each tween rests, because the trail is read further on
// with every frame.
bool EdgeGlow::is_animating(Instant now) const {
  if (!frozen_at_ && !inputs_.reduced_motion) return true;
  return has_time_left(presence_, now) || has_time_left(processing_, now) || has_time_left(alive_, now) ||
         has_time_left(error_, now) || has_time_left(level_tween_, now);
}

}  // namespace tavrin::features::recording::edge_glow
