/*
 * Draws a permission card: a badge, a title with its description, and a status that is a check
 * mark, a button or blank. PermissionItem::render builds these parts from the item's own fields
 * and adds the optional note and the pulse last. The page makes its items anew on each render, so
 * only the pulse state, kept in the window under the item's id, lasts from one render to the next.
 */
#include "interface/features/onboarding/permissions.h"

#include <fmt/format.h>

#include "interface/features/onboarding/completion_pulse.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/button.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::onboarding::permissions {

namespace fw = framework;
using fw::px;
using fw::rems;
using ui::rpx;

namespace {

// The toolkit surfaces' outline: 1/16 rem wide, 1/32 rem outside the shape.
fw::AnyElement outline_ring(fw::Hsla color, float corner_rem) {
  // corner_rem is the radius of the shape plus the 1/32 rem the ring stands out, so that both
  // curves share a centre. For the card, 14 / 16 + 1 / 32 = 0.90625; for the button, 10 / 16 + 1 /
  // 32 = 0.65625. A changed radius needs a changed value at the call.
  return fw::div()
      .absolute()
      .top(rems(-1.0f / 32))
      .left(rems(-1.0f / 32))
      .right(rems(-1.0f / 32))
      .bottom(rems(-1.0f / 32))
      .border(1)
      .border_color(color)
      .rounded(rems(corner_rem));
}

}  // namespace

fw::AnyElement PermissionBadge::render() const {
  // The circle is 30 wide in a box of 32, which leaves 1 on either side, and flex_shrink_0 keeps
  // the row from squeezing it.
  return fw::div().w(rpx(32)).h(rpx(30)).flex_shrink_0().flex_row().items_center().justify_center().child(
      fw::div()
          .relative_pos()
          .size(rpx(30))
          .rounded(px(9999))
          .bg(color.opacity(granted ? 0.2f : 0.12f))
          .flex_row()
          .items_center()
          .justify_center()
          .child(outline_ring(fw::white().opacity(0.16f), 0.96875f))
          .child(fw::div().absolute().left(rpx(7)).top(rpx(1)).size(rpx(16)).rounded(px(9999)).bg(
              fw::Fill::linear_gradient(180, {fw::white().opacity(0.18f), 0}, {fw::white().opacity(0), 1})))
          .child(ui::icon::Icon{14, color.opacity(granted ? 0.96f : 0.9f), icon}.render()));
}

fw::AnyElement PermissionItem::render(fw::Window& window, fw::App& app) const {
  const auto& t = theme::ActiveTheme::theme(app);
  const auto& c = t.colors;
  // The state starts with the present grant, so a permission already granted when the card first
  // appears does not count as newly granted. Ids must differ between cards, or they would share
  // one pulse.
  auto pulse_state = window.element_state<completion_pulse::GrantPulse>(
      fmt::format("{}-completion-pulse", id), [g = granted] {
        return completion_pulse::GrantPulse{std::nullopt, g};
      });
  const auto progress = pulse_state->update(granted, app.now());

  // min_w(0) lets the column shrink below the natural width of its text, so a long description
  // wraps instead of pushing out the status. The negative margins take 0.075 rem off the
  // description's 1.075 rem line, so a single line fills exactly 1 rem.
  auto text_column = fw::div()
                         .flex_1()
                         .min_w(px(0))
                         .flex_col()
                         .gap(rpx(5))
                         .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 15.5f, 600)
                                    .text_color(c.text_primary.opacity(granted ? 0.85f : 0.97f))
                                    .child(fw::text(title)))
                         .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 13.5f, 400)
                                    .line_height(rems(1.075f))
                                    .mt(rems(-0.0375f))
                                    .mb(rems(-0.0375f))
                                    .text_color(c.text_secondary.opacity(granted ? 0.78f : 0.92f))
                                    .child(fw::text(description)));

  // The least width is kept even when there is nothing to show, so a blank status does not let the
  // text spread to the card's edge.
  auto status = fw::div().ml(rpx(12)).min_w(rpx(96)).flex_row().justify_end();
  if (granted) {
    std::move(status).child(
        ui::Typography::typeface(fw::div(), ui::Face::Inter, 14, 600)
            .flex_row()
            .items_center()
            .gap(rpx(7))
            .text_color(c.accent_light.opacity(0.95f))
            .child(ui::icon::Icon{15, c.accent_light.opacity(0.95f), ui::icon::IconName::Check}.render())
            .child(fw::text("Enabled")));
  } else if (action_label) {
    const std::string button_id = fmt::format("{}-action", id);
    auto button = ui::button(button_id, *action_label, true, window, app)
                      .relative_pos()
                      .p_y(rpx(10))
                      .p_x(rpx(18))
                      .rounded(rpx(10))
                      .bg(c.background.opacity(0.88f))
                      .text_color(c.text_primary)
                      .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 14.5f, 600)
                                 .child(fw::text(*action_label)))
                      .child(outline_ring(c.border.opacity(0.72f), 0.65625f));
    button = ui::with_focus_ring(std::move(button), button_id, window, app);
    // The handler is shared by pointer, so the button keeps it alive after the item is gone.
    if (on_action)
      std::move(button).on_click(
          [handler = on_action](const fw::ClickEvent& e, fw::Window& w, fw::App& a) { (*handler)(e, w, a); });
    std::move(status).child(std::move(button));
  }

  // The card is one group for a screen reader, and its value says in words what the badge and the
  // colours show.
  auto card = fw::div()
                  .id(id)
                  .accessibility({.role = fw::Role::Group,
                                  .label = title,
                                  .value = granted ? "Enabled" : "Not enabled",
                                  .description = description})
                  .relative_pos()
                  .w(rpx(580))
                  .max_w(fw::relative(1))
                  .flex_col()
                  .gap(rpx(10))
                  .p_y(rpx(14))
                  .p_x(rpx(16))
                  .rounded(rpx(14))
                  .bg(c.background.opacity(granted ? 0.84f : 0.72f))
                  .child(outline_ring(c.border.opacity(granted ? 0.84f : 0.62f), 0.90625f))
                  .child(fw::div()
                             .flex_row()
                             .items_center()
                             .gap(rpx(14))
                             .child(PermissionBadge{c.accent_light, icon, granted}.render())
                             .child(std::move(text_column))
                             .child(std::move(status)));
  if (granted) std::move(card).shadow({fw::BoxShadow{c.accent_light.opacity(0.18f), {0, 3}, 10, 0}});
  if (note)
    std::move(card).child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 13, 400)
                              .text_color(c.text_secondary)
                              .child(fw::text(*note)));
  // Empty progress means that no pulse runs, and the card then gets no extra child.
  if (progress)
    std::move(card).child(completion_pulse::CompletionPulse{c.accent_light, *progress}.render(window, app));
  return card;
}

}  // namespace tavrin::features::onboarding::permissions
