/*
 * Draws a row of dots, one per step, and lets a screen reader announce the shown step. Each dot
 * keeps its own spring under an id made from its index, so when the step changes the old dot
 * shrinks while the new one grows.
 */
#include "interface/features/onboarding/progress_dots.h"

#include <fmt/format.h>

#include "interface/theme/theme.h"
#include "interface/ui/transition.h"

namespace tavrin::features::onboarding::progress_dots {

namespace fw = framework;
using fw::px;

fw::AnyElement ProgressDots::render(fw::Window& window, fw::App& app) const {
  const auto& c = theme::ActiveTheme::theme(app).colors;
  const int shown = static_cast<int>(step);
  // Steps count from 0, so the value 1 reads as step 2.
  const std::string name = fmt::format("Step {} of {}", shown + 1, kStepCount);
  auto row = fw::div()
                 .id("onboarding-progress")
                 .flex_row()
                 .items_center()
                 .gap(px(8))
                 .h(px(12))
                 .flex_shrink_0()
                 .accessibility({.role = fw::Role::Group, .label = name});
  // A step that comes is announced with its heading, as a screen reader
  // speaks a notification that appears; it draws nothing.
  std::move(row).child(
      fw::div()
          .id(fw::ElementId("onboarding-step-announcement", static_cast<std::uint64_t>(shown)))
          .absolute()
          .size(px(1))
          .accessibility({.role = fw::Role::Notification, .label = name, .description = heading_of(step)}));
  for (int i = 0; i < kStepCount; ++i) {
    // Only the shown step is marked; steps already passed look like those to come.
    const bool current = i == shown;
    // Stiffness (2 pi / 0.3)^2 with critical damping: a 0.3 s response.
    const float grown = ui::Transition::keyed(fw::ElementId("onboarding-dot", static_cast<std::uint64_t>(i)),
                                              window, app, current)
                            .spring(current, window, app, 0.3);
    // Goes from 8 px to 10 px, which stays inside the row's fixed 12 px, so the layout below does
    // not move as a dot grows.
    const float size = 8 + 2 * grown;
    auto dot = fw::div()
                   .id(fw::ElementId("onboarding-dot", static_cast<std::uint64_t>(i)))
                   .size(px(size))
                   .rounded(px(9999));
    // The fill switches at once; only the size is eased.
    if (current)
      std::move(dot)
          .bg(fw::Fill::linear_gradient(135, {c.accent, 0}, {c.accent_light, 1}))
          .shadow({fw::BoxShadow{c.accent.opacity(0.3f), {0, 2}, 0, 0}});
    else
      std::move(dot).bg(c.text_faint.opacity(0.25f));
    std::move(row).child(std::move(dot));
  }
  return row;
}

}  // namespace tavrin::features::onboarding::progress_dots
