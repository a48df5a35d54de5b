#pragma once
// The animated state behind the glow along a screen edge: it turns the
// microphone level and the recording's state flags into 48 delayed segment
// levels and a few eased factors, one GlowFrame per rendered frame.

#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "interface/features/recording/edge_glow/trail.h"
#include "interface/ui/tween.h"

namespace tavrin::features::recording::edge_glow {

using Instant = std::chrono::steady_clock::time_point;
using trail::LevelSample;
using ui::tween::Tween;

inline constexpr int kSegments = 48;

struct GlowInputs {
  float level_db = -160;
  bool processing = false;
  bool paused = false;
  bool active = false;
  bool error = false;
  bool reduced_motion = false;
};

struct GlowFrame {
  std::array<double, kSegments> segments{};
  double clock = 0;
  double level = 0;
  double processing = 0;
  double alive = 0;
  double enter = 0;
  double exit = 0;
  double error = 0;
  double card_height = 0;
};

// -44 dB and below show nothing, -16 dB and above the full level; nothing
// while processing, paused or in error, or for a level that is not finite.
double level_target(const GlowInputs& inputs);
// Seconds from `from` to `to`, 0 when `to` is earlier.
double seconds_between(Instant from, Instant to);

class EdgeGlow {
 public:
  EdgeGlow(const GlowInputs& inputs, Instant now);
  void update(const GlowInputs& inputs, Instant now);
  GlowFrame frame(Instant now, double card_height) const;
  bool is_animating(Instant now) const;

  const std::vector<LevelSample>& history() const { return history_; }
  const std::optional<double>& frozen_at() const { return frozen_at_; }
  const GlowInputs& inputs() const { return inputs_; }
  const Tween& presence() const { return presence_; }

 private:
  void track_audio_level(Instant now);
  void retarget_presence(Instant now);
  void apply_clock_rule(Instant now);
  double running_clock(Instant now) const { return seconds_between(epoch_, now); }

  std::optional<double> frozen_at_;
  Tween level_tween_;
  Tween presence_;
  Tween processing_;
  Tween alive_;
  Tween error_;
  std::vector<LevelSample> history_;
  Instant epoch_;
  GlowInputs inputs_;
};

// Retargets `tween` from its value at `now` towards `to` over `seconds`.
void retarget(Tween& tween, double to, double seconds, ui::tween::Easing easing, Instant now);
// The tween rests at `value` from `now` on.
Tween resting(double value, Instant now);
// Whether the tween still moves at `now`.
bool has_time_left(const Tween& tween, Instant now);

}  // namespace tavrin::features::recording::edge_glow
