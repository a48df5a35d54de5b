/*
 * Lays out the session body as a column whose width springs between a collapsed and an expanded
 * size. The telemetry row is present in every phase; in phase 4 the paused transcript fades in
 * above it.
 */
#include "interface/features/recording/panel/session_content.h"

#include <chrono>
#include <cmath>
#include <numbers>

#include "interface/features/recording/panel/paused_transcript.h"
#include "interface/features/recording/panel/session_telemetry.h"
#include "interface/framework/window.h"
#include "interface/theme/motion.h"
#include "interface/ui/component.h"
#include "interface/ui/transition.h"
#include "interface/ui/units.h"

namespace tavrin::features::recording::panel::session_content {

using namespace framework;
using ui::rpx;

namespace {
// A critically damped spring of stiffness (2 pi / 0.22)^2 and mass 1.
constexpr double kWidthResponse = 0.22;
}  // namespace

AnyElement SessionContent::render(Window& window, App& app) const {
  const double target = expanded ? kExpandedWidth : kCollapsedWidth;
  // The animation state is keyed in the window because this struct keeps none, so a change of
  // target continues from one render to the next.
  const auto width = ui::Transition::keyed_at("session-content-width", window, app, target)
                         .animate(target, ui::tween::Easing::spring(kWidthResponse), window, app,
                                  2 * kWidthResponse, ui::kSpringRest);
  // The phase 4 height is the sum of its parts: 64 for the transcript, a gap of 8 and 28 for the
  // telemetry row make 100.
  auto root = div()
                  .flex_col()
                  .flex_grow(0)
                  .flex_shrink(0)
                  .gap(rpx(8))
                  .h(rpx(session_phase == 4 ? 100 : 28))
                  .w(rpx(static_cast<float>(width)));
  if (session_phase == 4) {
    // A local copy is captured by value, so the nested callbacks do not depend on this object
    // still existing when they run.
    const std::string transcript = paused_transcript;
    root.add_child(with_animation(
        "paused-transcript-entrance",
        Animation::with_duration(std::chrono::duration<double>(0.16), theme::motion::ease_out),
        [transcript](float p) -> AnyElement {
          return div().h(rpx(64)).opacity(p).child(ui::component([transcript](Window& w, App& a) {
            return paused_transcript::PausedTranscript{transcript}.render(w, a);
          }));
        }));
  }
  root.add_child(div().h(rpx(28)).child(session_telemetry::SessionTelemetry{
      elapsed, input_level, processing, session_processing, session_phase, expanded}
                                            .render(window, app)));
  return root;
}

}  // namespace tavrin::features::recording::panel::session_content
