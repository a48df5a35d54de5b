/*
 * Turns the updater's state into the sidebar's update row in two steps. `UpdatePresentation::from`
 * picks the wording and a kind, or nothing when there is no row to show; `UpdateRow::into_element`
 * draws from that presentation alone, with the kind deciding icon, height and whether the row
 * reacts. The id "sidebar-update" is shared by the button and its focus ring.
 */
#include "interface/features/main_window/update_row.h"

#include <fmt/format.h>

#include <memory>

#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/component.h"
#include "interface/ui/help.h"
#include "interface/ui/hover.h"
#include "interface/ui/icon.h"
#include "interface/ui/small_widgets.h"
#include "interface/ui/spinner.h"
#include "interface/ui/typography.h"

namespace tavrin::features::main_window::update_row {

namespace fw = framework;
using fw::AnyElement;
using fw::px;
using tavrin_core::state::UpdateState;

std::optional<UpdatePresentation> UpdatePresentation::from(
    const UpdateState& state, std::optional<tavrin_core::state::UpdateBlocker> blocker) {
  // `state.text` changes meaning with the kind: it is put in as the version for Ready and
  // Installing, but is the whole help text for Failed. The blocker counts only in the Ready state
  // and is ignored in the others.
  switch (state.kind) {
    case UpdateState::Idle: return std::nullopt;
    case UpdateState::Ready:
      if (blocker) {
        const auto why = tavrin_core::state::message(*blocker);
        // The reason appears as help text and as subtitle. `help_text` owns its copy, but title
        // and subtitle are views, so what they point at must outlive the presentation.
        return UpdatePresentation{std::string(why), "Relaunch to Update", why, UpdateRowKind::Blocked};
      }
      return UpdatePresentation{fmt::format("Install Tavrin {} and relaunch", state.text),
                                "Relaunch to Update", std::nullopt, UpdateRowKind::Ready};
    case UpdateState::Installing:
      return UpdatePresentation{fmt::format("Installing Tavrin {}", state.text), "Updating…",
                                "Tavrin will relaunch", UpdateRowKind::Installing};
    case UpdateState::Failed:
      return UpdatePresentation{state.text, "Update failed", "Click to try again", UpdateRowKind::Failed};
  }
  // Reached only by a kind outside the enum; it is treated like Idle.
  return std::nullopt;
}

AnyElement UpdateRow::into_element() && {
  return ui::component(
      [self = std::make_shared<UpdateRow>(std::move(*this))](fw::Window& window, fw::App& app) -> AnyElement {
        const auto& t = theme::ActiveTheme::theme(app);
        const auto& p = self->presentation;
        // Shared by the title line, its text and the icon box. As the row aligns its children to
        // the top, equal heights centre the icon on the title and not on title and subtitle
        // together.
        const float h = self->line_height();
        // Also disables the button below. Blocked and Failed rows stay enabled, so their clicks
        // still reach `on_click`.
        const bool installing = p.kind == UpdateRowKind::Installing;
        auto el = ui::Help::help(ui::button("sidebar-update", std::string(p.title), !installing, window, app),
                                 p.help_text)
                      .flex_row()
                      .items_start()
                      .gap(px(9))
                      .p_y(px(7))
                      .p_x(px(10))
                      .rounded(px(8));
        // While installing the row takes no click and shows no hover.
        if (!installing) {
          std::move(el).hover_fill(ui::tint_while_hovered(t.overlay_tint(t.is_dark ? 0.04f : 0.035f)));
          if (self->on_click) std::move(el).on_click(self->on_click);
        }

        using ui::icon::Icon;
        using ui::icon::IconName;
        AnyElement icon;
        // Ready and Blocked share the Sparkle icon and differ in colour: accent when the update
        // can go ahead, tertiary when it is held back. An unlisted kind would leave the icon
        // default-constructed.
        switch (p.kind) {
          case UpdateRowKind::Ready: icon = Icon{12.5f, t.colors.accent, IconName::Sparkle}.render(); break;
          case UpdateRowKind::Blocked:
            icon = Icon{12.5f, t.colors.text_tertiary, IconName::Sparkle}.render();
            break;
          case UpdateRowKind::Failed:
            icon = Icon{12.5f, t.colors.warning, IconName::RefreshCcwDot}.render();
            break;
          case UpdateRowKind::Installing: icon = ui::Spinner{t.colors.text_secondary, 10}.render(); break;
        }
        // The height is fixed while the content may wrap: when title and key cap do not fit side
        // by side, the cap moves to a second line, which overflow_hidden cuts off.
        auto title_line = fw::div()
                              .id("update-title-line")
                              .h(px(h))
                              .flex_row()
                              .flex_wrap()
                              .items_center()
                              .gap_x(px(9))
                              .overflow_hidden()
                              .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 13, 500)
                                         .flex_grow()
                                         .min_w(px(0))
                                         .overflow_hidden()
                                         .truncate()
                                         .line_height(px(h))
                                         .text_color(t.colors.text_primary)
                                         .child(fw::text(std::string(p.title))));
        // The cap is the reason a Ready title line is 18 high and not 16, so this condition and
        // the one in `line_height` must agree.
        if (p.kind == UpdateRowKind::Ready) std::move(title_line).child(ui::KeyCap{"Ctrl+R"});
        auto column = fw::div().flex_1().min_w(px(0)).flex_col().gap(px(2)).child(std::move(title_line));
        // Ready has no subtitle, so its column is the title line alone.
        if (p.subtitle)
          std::move(column).child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 11, 400)
                                      .text_color(t.colors.text_tertiary)
                                      .child(fw::text(std::string(*p.subtitle))));
        // The 16 px icon box, 9 px gap and padding equal those of the other sidebar rows, which
        // keeps icons and text in line with them.
        std::move(el)
            .child(fw::div()
                       .id("update-icon")
                       .w(px(16))
                       .h(px(h))
                       .flex()
                       .flex_shrink_0()
                       .items_center()
                       .justify_center()
                       .child(std::move(icon)))
            .child(std::move(column));
        // A disabled row gets no focus ring.
        if (installing) return el;
        return ui::with_focus_ring(std::move(el), fw::ElementId("sidebar-update"), window, app);
      });
}

}  // namespace tavrin::features::main_window::update_row
