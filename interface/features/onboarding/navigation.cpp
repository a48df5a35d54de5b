/*
 * Draws the bar under the onboarding pages: a divider, a row with Back and Continue and, while
 * locked, a notice above them. The rules in flow.h decide what is shown and enabled; this code
 * turns their answers into opacity, size, colour and position. Two kinds of motion meet here:
 * presence follows the intro's clock on Welcome, and the eased values follow changes of step.
 * Clicks go back to the view through a weak handle.
 */
#include "interface/features/onboarding/navigation.h"

#include "interface/features/onboarding/onboarding_view.h"
#include "interface/theme/theme.h"
#include "interface/ui/button.h"
#include "interface/ui/icon.h"
#include "interface/ui/scale.h"
#include "interface/ui/transition.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::onboarding {

namespace fw = framework;
using fw::App;
using fw::px;
using fw::rems;
using fw::Window;
using theme::colors::mixed;

namespace navigation {

// The id ties the running transition to its value from one render to the next, so each eased value
// needs an id of its own.
float eased_with_step(const fw::ElementId& id, bool target, Window& window, App& app) {
  return ui::Transition::keyed(id, window, app, target)
      .ease(target, ui::tween::Easing::ease_in_out(), window, app, 0.28);
}

}  // namespace navigation

fw::AnyElement OnboardingView::render_navigation(Window& window, Cx& cx) {
  App& app = cx.app();
  const auto& c = theme::ActiveTheme::theme(app).colors;
  const auto now = app.now();
  const OnboardingStep shown = shown_step();
  const bool all = readings().all();
  const bool enabled = continue_enabled(nav(), all, intro, now);
  const bool threshold = welcome_threshold_met(shown, intro, now);
  const float presence = welcome_presence(shown, intro, now);
  // presence is computed from the time, so frames have to be requested for it to move. This also
  // covers the wait before Continue appears, when presence is still 0. The spring never quite gets
  // to 1; the 0.999 limit ends the requests about 1.35 s into the intro.
  if (shown == OnboardingStep::Welcome && intro.kind == IntroClock::Kind::Started && presence < 0.999f)
    window.request_animation_frame();

  using navigation::eased_with_step;
  const float back_presence =
      eased_with_step("onboarding-back-presence", shown != OnboardingStep::Welcome, window, app);
  // Welcome shares its target with Permissions, so Back keeps its colours while it fades in or out
  // between those two steps and changes them only on the way to or from a practice step.
  const float dimming =
      eased_with_step("onboarding-back-dimming",
                      shown == OnboardingStep::Welcome || shown == OnboardingStep::Permissions, window, app);
  const float past_welcome =
      eased_with_step("onboarding-continue-past-welcome", shown != OnboardingStep::Welcome, window, app);
  const auto weak = cx.weak_entity();

  auto row = fw::div().id("onboarding-navigation").w_full().flex_row().items_center().gap(px(16)).p_x(px(70));
  // Tests the eased value, not the step, so Back stays drawn while it fades out on the way to
  // Welcome.
  if (back_presence > 0) {
    auto back =
        ui::button("onboarding-back", "Back", shown != OnboardingStep::Welcome, window, app)
            .min_w(rems(9))
            .p_y(rems(0.75f))
            .p_x(rems(1.5f))
            .rounded(px(10))
            .flex_row()
            .justify_center()
            .text_color(mixed(c.text_soft, c.text_secondary, dimming))
            .bg(mixed(c.background, c.background.opacity(0.62f), dimming))
            .shadow({fw::BoxShadow{
                fw::black().opacity((1 - dimming) * 0.08f), {0, 3 * back_presence}, 6 * back_presence, 0}})
            .opacity(back_presence)
            .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 16, 500).child(fw::text("Back")));
    back = ui::with_focus_ring(std::move(back), "onboarding-back", window, app);
    // While it fades out on Welcome, Back takes no clicks.
    if (shown != OnboardingStep::Welcome)
      std::move(back).on_click([weak](const fw::ClickEvent&, Window&, App& a) {
        weak.update(a, [](OnboardingView& v, Cx& cx) { v.press_back(cx); });
      });
    std::move(row).child(
        fw::div()
            .id("onboarding-back-scale")
            .child(ui::scale::scaled_about_centre(fw::AnyElement(std::move(back)), back_presence)));
  }
  std::move(row).child(fw::div().flex_1());
  if (shows_continue(nav())) {
    // Grows from 0.92 to full size. presence is 1 on the other steps, so the size moves on Welcome
    // only.
    const float s = 0.92f + 0.08f * presence;
    const float k = threshold ? 1 : 2;
    const fw::Hsla shadow_color =
        mixed(fw::black().opacity(0.15f),
              c.accent.opacity(shown == OnboardingStep::Permissions ? 0.4f : 0.3f), past_welcome);
    float opacity = presence;
    if (!enabled) opacity = 0.5f;
    // Has to come last: before the threshold Continue on Welcome is disabled too, and the line
    // above would show it at half opacity instead of hiding it.
    if (!threshold) opacity = 0;
    auto cont =
        ui::button("onboarding-continue", "Continue", enabled, window, app)
            .min_w(rems(11.25f))
            .p_y(rems(0.75f))
            .p_x(rems(1.5f))
            .rounded(px(10))
            .flex_row()
            .items_center()
            .justify_center()
            .gap(rems(0.5f))
            .bg(fw::Fill::linear_gradient(135, {c.accent.opacity(past_welcome), 0},
                                          {c.accent_light.opacity(past_welcome), 1}))
            .shadow({fw::BoxShadow{
                shadow_color, {0, (6 - k * past_welcome) * s}, (12 - 2 * k * past_welcome) * s, 0}})
            .opacity(opacity)
            .text_color(mixed(c.text_primary, fw::white(), past_welcome))
            .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 16, 600).child(fw::text("Continue")))
            .child(ui::icon::Icon{14, mixed(c.text_primary, fw::white(), past_welcome),
                                  ui::icon::IconName::ArrowRight}
                       .render());
    cont = ui::with_focus_ring(std::move(cont), "onboarding-continue", window, app);
    // The handler is attached only when the rules allow a press, so press_continue is not reached
    // from a dimmed button.
    if (enabled)
      std::move(cont).on_click([weak](const fw::ClickEvent&, Window&, App& a) {
        weak.update(a, [](OnboardingView& v, Cx& cx) { v.press_continue(cx); });
      });
    const float width = std::max(window.viewport_size().width, 1.0f);
    // Centres Continue on Welcome and lets it slide to the right edge as past_welcome goes to 1.
    // 140 is the row's padding of 70 on both sides, and 180 matches the button's least width of
    // 11.25 rems at 16 px. In a window 1000 wide dx starts at -340, which puts the button at 410
    // to 590.
    const float dx = -0.5f * (width - 140 - 180) * (1 - past_welcome);
    // The spacer before it gives up the margin, so the button stands -dx to the left.
    row =
        std::move(row).child(fw::div()
                                 .id("onboarding-continue-scale")
                                 .mr(px(-dx))
                                 .child(ui::scale::scaled_about_centre(fw::AnyElement(std::move(cont)), s)));
  }

  auto bottom = fw::div().w_full().flex_col().items_center().flex_shrink_0();
  // The wording depends on whether the session runs on Wayland.
  if (locked)
    std::move(bottom).child(
        ui::Typography::typeface(fw::div(), ui::Face::Inter, 13, 400)
            .id("onboarding-lock-notice")
            .w_full()
            .p_x(px(70))
            .pb(px(12))
            .text_color(c.text_secondary)
            .text_center()
            .child(fw::text(is_wayland ? navigation::kLockNoticeAll : navigation::kLockNotice)));
  // none is the border colour at zero opacity, so the line fades without changing its hue. Two
  // mirrored halves make it strongest in the middle.
  const fw::Hsla half = c.border.opacity(0.5f), none = c.border.opacity(0);
  bottom =
      std::move(bottom)
          .child(
              fw::div()
                  .id("onboarding-divider")
                  .w_full()
                  .p_x(px(70))
                  .mb(px(38))
                  .flex_row()
                  .h(px(1))
                  .child(fw::div().flex_1().h(px(1)).bg(fw::Fill::linear_gradient(90, {none, 0}, {half, 1})))
                  .child(fw::div().flex_1().h(px(1)).bg(fw::Fill::linear_gradient(90, {half, 0}, {none, 1}))))
          .child(std::move(row));
  return bottom;
}

}  // namespace tavrin::features::onboarding
