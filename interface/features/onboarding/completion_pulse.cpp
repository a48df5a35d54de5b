/*
 * Times and draws a brief outline that fades as it grows. GrantPulse turns the granted flag seen
 * at each render into a progress value, and CompletionPulse draws one frame for such a value.
 */
#include "interface/features/onboarding/completion_pulse.h"

#include "interface/framework/window.h"
#include "interface/theme/motion.h"
#include "interface/ui/blurred.h"

namespace tavrin::features::onboarding::completion_pulse {

namespace fw = framework;
using fw::px;

// A pulse starts when granted goes from false to true, so a fresh GrantPulse whose first update is
// granted pulses too. Losing the grant does not stop a running pulse; gaining it again restarts
// the clock.
std::optional<float> GrantPulse::update(bool granted, std::chrono::steady_clock::time_point now) {
  if (granted && !was_granted) {
    started = now;
    was_granted = true;
  } else {
    was_granted = granted;
  }
  if (!started) return std::nullopt;
  const double elapsed = std::chrono::duration<double>(now - *started).count();
  // started is never cleared, so this range test is what ends the pulse. 0.14 s in gives 0.5;
  // exactly 0.28 s gives nothing.
  if (elapsed < 0 || elapsed >= kPulseLength) return std::nullopt;
  return static_cast<float>(elapsed / kPulseLength);
}

fw::AnyElement CompletionPulse::render(fw::Window& window, fw::App&) const {
  // Asks for the next frame each time it is drawn, so the animation stops once the caller no
  // longer renders it.
  window.request_animation_frame();
  // Eases out: from e = 0 to 1 the opacity falls from 0.36 to 0 while the outline's factor rises
  // from 0.94 to 1.06.
  const float e = theme::motion::cubic_bezier(0, 0, 0.58f, 1, progress);
  return fw::div()
      .id("completion-pulse-layer")
      .absolute()
      .inset(px(0))
      .opacity((1 - e) * 0.36f)
      .child(ui::blurred::Blurred<ui::blurred::PulseOutline>(
          "completion-pulse", fw::AnyElement(fw::div().size_full()),
          ui::blurred::PulseOutline{color, 0.94f + 0.12f * e}, 0.5f));
}

}  // namespace tavrin::features::onboarding::completion_pulse
