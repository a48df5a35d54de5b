/*
 * Builds the sidebar's elements from the active theme. The `into_element` methods hand their
 * struct to `built`, which puts off the drawing until a Window and App are passed in; the render
 * code then assembles a button, attaches the click handler if there is one, and wraps the result
 * in a focus ring under the button's own id. Page rows and the settings row share `row_base`,
 * `icon_box` and `spacer`, so their columns line up. The ids must stay the same from frame to
 * frame, because the hint's fade is keyed by them.
 */
#include "interface/features/main_window/sidebar.h"

#include <memory>
#include <string>

#include "interface/features/main_window/sidebar_sections.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/component.h"
#include "interface/ui/help.h"
#include "interface/ui/hover.h"
#include "interface/ui/icon.h"
#include "interface/ui/transition.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::main_window::sidebar {

namespace fw = framework;
using fw::AnyElement;
using fw::App;
using fw::Hsla;
using fw::px;
using fw::Window;
using ui::rpx;

namespace {

const theme::Theme& theme_of(App& app) { return theme::ActiveTheme::theme(app); }

Hsla hover_tint(const theme::Theme& t) { return t.overlay_tint(t.is_dark ? 0.04f : 0.035f); }

// The rows' hover look turns at once, without a frame built.
fw::HoverFill tint_on_hover(const theme::Theme& t) { return ui::tint_while_hovered(hover_tint(t)); }

// `hovered` while the pointer is over the row, `away` otherwise.
std::function<Hsla(float)> on_hover(Hsla away, Hsla hovered) {
  // A step, not a blend: a hover amount of 0 gives `away`, and 0.01 already gives the full
  // `hovered` colour.
  return [away, hovered](float h) { return h > 0 ? hovered : away; };
}

// The icon column every row starts with.
fw::Div icon_box(AnyElement icon) {
  // The fixed 16 px width that may not shrink keeps the labels starting at the same x, whatever
  // the icon's own width.
  return fw::div().w(px(16)).flex_row().flex_shrink_0().justify_center().child(std::move(icon));
}

// The row layout shared by the page rows and the settings row.
fw::StatefulDiv row_base(const std::string& id, const std::string& label, Window& window, App& app) {
  return ui::button(id, label, true, window, app)
      .relative_pos()
      .flex_row()
      .items_center()
      .gap(px(9))
      .p_y(px(7))
      .p_x(px(10))
      .rounded(px(8));
}

// Takes the width left over and so pushes what follows to the row's right edge, keeping at least 4
// px after the label.
AnyElement spacer() { return fw::div().flex_1().min_w(px(4)); }

template <class T, class F>
AnyElement built(T&& value, F render) {
  // The value moves into a shared_ptr, which keeps it alive until the closure is gone and lets the
  // closure be copied. `render` gets it by reference and may run again, so the render code copies
  // click handlers out of it and must not move from it.
  return ui::component([self = std::make_shared<std::remove_cvref_t<T>>(std::forward<T>(value)), render](
                           Window& window, App& app) { return render(*self, window, app); });
}

}  // namespace

// The square root of 986.9605 / 1 is about 31.416 rad/s, which is 2π times 5 and so the 5 Hz.
// `SidebarRow` takes both its easing and its time limit from this value.
double hint_response() { return ui::spring_response(986.9605, 1); }

AnyElement section_header(std::string_view title, App& app) {
  const auto& t = theme_of(app);
  // Serves as element id, accessibility label and visible text at once, so two headers with the
  // same title would share an id.
  const std::string name(title);
  return fw::div()
      .flex_row()
      .items_center()
      .gap(px(8))
      .pt(px(14))
      .pr(px(10))
      .pb(px(4))
      .pl(px(10))
      .child(ui::Typography::typeface(fw::div().id(name).role(fw::Role::Heading).label(name), ui::Face::Inter,
                                      11, 500)
                 .text_color(t.colors.text_tertiary)
                 .whitespace_nowrap()
                 .child(fw::text(name)))
      .child(fw::div().flex_1().h(px(1)).bg(t.overlay_tint(t.is_dark ? 0.07f : 0.08f)));
}

AnyElement SidebarRow::into_element() && {
  return built(std::move(*this), [](SidebarRow& row, Window& window, App& app) -> AnyElement {
    const auto& t = theme_of(app);
    const std::string label(sidebar_item::label(row.item));
    // Built from the label, as in "sidebar-Home", so labels have to be unique among the rows.
    const std::string id = "sidebar-" + label;
    // Always laid out, so the label never moves when the hint fades.
    const double response = hint_response();
    // The transition's state is stored under the row's id plus a part name, which lets the fade
    // continue although the row is rebuilt. It is stepped before `row.shortcut` is looked at, so a
    // row without a shortcut keeps one as well. The target is 1 or 0, and the result is used as
    // the hint's opacity.
    const float shown =
        ui::Transition::keyed(ui::part_key(fw::ElementId(id), "shortcut-hint"), window, app, false)
            .animate(row.show_shortcut ? 1 : 0, ui::tween::Easing::spring(response), window, app,
                     2 * response, ui::kSpringRest);
    // An unselected row's hint rests at 0.55 and rises to 0.9 under the pointer, the strength a
    // selected row's hint has all the time.
    const float emphasis = row.selected ? 0.9f : 0.55f;

    auto el = row_base(id, label, window, app);
    el.accessibility_ref().selected = row.selected;
    if (row.selected) {
      // The builder calls change `el` in place, so it stays usable after std::move and the dropped
      // return value loses nothing. A selected row gets this steady fill in place of the hover
      // tint: 7% white on dark, 75% white with a faint shadow on light.
      std::move(el).bg(fw::white().opacity(t.is_dark ? 0.07f : 0.75f));
      if (!t.is_dark) std::move(el).shadow({fw::BoxShadow{fw::black().opacity(0.05f), {0, 1}, 2, 0}});
    } else {
      std::move(el).hover_fill(tint_on_hover(t));
    }
    if (row.on_click) std::move(el).on_click(row.on_click);

    // Child order is the left-to-right order: icon, label, spacer, then the hint. The label may
    // shrink to zero width and is cut off with an ellipsis, while the hint refuses to shrink, so a
    // narrow sidebar costs label text first.
    std::move(el)
        .child(icon_box(ui::icon::Icon{12.5f, row.selected ? t.colors.accent : t.colors.text_tertiary,
                                       sidebar_item::icon(row.item)}
                            .render()))
        .child(ui::Typography::typeface(fw::div().id("label"), ui::Face::Inter, 13, row.selected ? 500 : 400)
                   .min_w(px(0))
                   .overflow_hidden()
                   .truncate()
                   .text_color(row.selected ? t.colors.text_primary : t.colors.text_secondary)
                   .child(fw::text(label)))
        .child(spacer());
    if (row.shortcut) {
      auto hint = ui::Typography::typeface(fw::div().id("shortcut-hint"), ui::Face::NotoSansMono, 10.5f, 500)
                      .flex_shrink_0()
                      .whitespace_nowrap()
                      .text_color(t.colors.text_tertiary.opacity(emphasis))
                      .opacity(shown);
      // It brightens under the pointer.
      if (!row.selected)
        std::move(hint).hover_text_color(
            on_hover(t.colors.text_tertiary.opacity(0.55f), t.colors.text_tertiary.opacity(0.9f)));
      // A shortcut of 3 reads "Ctrl+3". At opacity 0 the text still takes up its width.
      std::move(el).child(std::move(hint).child(fw::text("Ctrl+" + std::to_string(*row.shortcut))));
    }
    // The outline is an absolutely placed child, so it takes no room and selecting a row does not
    // shift its content. Its width scales with the rem size: 16 px * 0.0625 = 1 px.
    if (row.selected)
      std::move(el).child(fw::div()
                              .absolute()
                              .inset(px(0))
                              .rounded(fw::rems(0.5f))
                              .border(window.rem_size() * 0.0625f)
                              .border_color(t.overlay_tint(t.is_dark ? 0.05f : 0.04f)));
    return ui::with_focus_ring(std::move(el), fw::ElementId(id), window, app);
  });
}

AnyElement SidebarToggleButton::into_element() && {
  return built(std::move(*this), [](SidebarToggleButton& b, Window& window, App& app) -> AnyElement {
    const auto& t = theme_of(app);
    // Used as the button's label and, with the keys added, as its help text. The id stays
    // "sidebar-toggle" in both states, so the button keeps its identity when the wording flips.
    const std::string label = b.expanded ? "Hide Sidebar" : "Show Sidebar";
    auto el =
        ui::Help::help(ui::button("sidebar-toggle", label, true, window, app), label + " (Ctrl+Shift+S)")
            .relative_pos()
            .flex()
            .flex_shrink_0()
            .items_center()
            .justify_center()
            .w(px(30))
            .h(px(26))
            .rounded(px(6))
            .hover_fill(tint_on_hover(t))
            .child(fw::div()
                       .absolute()
                       .inset(px(0))
                       .rounded(fw::rems(0.375f))
                       .border(window.rem_size() * 0.0625f)
                       .hover_border_color(
                           on_hover(Hsla{0, 0, 0, 0}, t.overlay_tint(t.is_dark ? 0.08f : 0.064f))));
    if (b.on_click) std::move(el).on_click(b.on_click);
    // The icon takes its colour from the same hover step as the border, so both change together.
    std::move(el).child(
        ui::icon::Icon{15, t.colors.text_tertiary, ui::icon::IconName::PanelLeft}.render_following(
            on_hover(t.colors.text_tertiary, t.colors.text_primary)));
    return ui::with_focus_ring(std::move(el), fw::ElementId("sidebar-toggle"), window, app);
  });
}

AnyElement SettingsRow::into_element() && {
  return built(std::move(*this), [](SettingsRow& row, Window& window, App& app) -> AnyElement {
    const auto& t = theme_of(app);
    // This row has no selected state, so the hover tint is set unconditionally. Under the pointer
    // the icon goes from tertiary to secondary, matching the text, which keeps its colour.
    auto el = row_base("sidebar-settings", "Settings", window, app).hover_fill(tint_on_hover(t));
    if (row.on_click) std::move(el).on_click(row.on_click);
    std::move(el)
        .child(icon_box(
            ui::icon::Icon{12.5f, t.colors.text_tertiary, ui::icon::IconName::Settings}.render_following(
                on_hover(t.colors.text_tertiary, t.colors.text_secondary))))
        .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 13, 400)
                   .text_color(t.colors.text_secondary)
                   .whitespace_nowrap()
                   .child(fw::text("Settings")))
        .child(spacer());
    return ui::with_focus_ring(std::move(el), fw::ElementId("sidebar-settings"), window, app);
  });
}

AnyElement resize_cursor() {
  // The first callback has nothing to prepare; the second sets the cursor while painting, so the
  // effect lasts just as long as the element is part of the frame. Absolute position and zero size
  // keep it out of its parent's layout.
  return fw::canvas([](fw::Bounds, Window&, App&) {},
                    [](fw::Bounds, Window& window, App&) {
                      window.set_window_cursor_style(fw::CursorStyle::ResizeLeftRight);
                    })
      .style([](fw::Style& s) {
        s.position = fw::Position::Absolute;
        s.width = s.height = px(0);
      });
}

}  // namespace tavrin::features::main_window::sidebar
