/*
 * Draws bulk selection and decides when a change of mode may animate. A click on "Done" here bumps
 * an application-wide counter before the page's own handler runs, and each key remembers the
 * counter value it last read. A difference between the two lets the transition run over time,
 * while any other change of mode goes straight to its target. A row's column takes its width,
 * opacity and remembered check state from that progress; the checkbox inside it runs on a separate
 * spring that does not consult the counter.
 */
#include "interface/features/kit/list_controls/selection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "interface/features/kit/list_controls/dividers.h"
#include "interface/features/kit/stats/text.h"
#include "interface/framework/window.h"
#include "interface/theme/colors.h"
#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/component.h"
#include "interface/ui/icon.h"
#include "interface/ui/transition.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::list_controls {

namespace fw = framework;
using ui::rpx;
using ui::Transition;
using ui::icon::IconName;

// Reads without creating the global, so the count is 0 until the first increment.
std::uint64_t AnimatedToggles::current(fw::App& app) {
  auto* t = app.try_global<AnimatedToggles>();
  return t ? t->count : 0;
}

// The global is created on the first click, which therefore leaves the count at 1 and already
// differs from the 0 that earlier frames have read.
void AnimatedToggles::increment(fw::App& app) {
  if (!app.has_global<AnimatedToggles>()) app.set_global(AnimatedToggles{});
  ++app.global<AnimatedToggles>().count;
}

namespace {

// Empty until the first read, which keeps an element that has just appeared from taking earlier
// clicks for a change of its own.
struct SeenCounter {
  std::optional<std::uint64_t> value;
};

// True when the counter moved since the last frame that read it under `key`.
bool counter_moved(const fw::ElementId& key, fw::Window& window, fw::App& app) {
  const std::uint64_t now = AnimatedToggles::current(app);
  // Reading also stores, so a move is reported once per key: with 3 remembered and a count of 4
  // this returns true, and a second call under the same key returns false. Call it at most once
  // per key and frame, or the later caller misses the move.
  auto seen = window.element_state<SeenCounter>(ui::part_key(key, "toggles"));
  const bool moved = seen->value && *seen->value != now;
  seen->value = now;
  return moved;
}

float progress_towards(const fw::ElementId& key, bool active, bool moved, bool ease, double duration,
                       fw::Window& window, fw::App& app) {
  auto t = Transition::keyed(key, window, app, active);
  // An uncounted change passes a duration of 0 and so lands on its target at once. When the
  // counter has moved, `duration` is either the length of the easing or the response of the
  // spring.
  if (!moved) return t.ease(active, ui::tween::Easing::ease_out(), window, app, 0);
  if (ease) return t.ease(active, ui::tween::Easing::ease_out(), window, app, duration);
  return t.spring(active, window, app, duration);
}

// The row's last check state in selection mode. Once the mode ends the caller passes no selection,
// yet the column still needs this while it closes.
struct CheckedMemory {
  bool checked = false;
};

}  // namespace

float selection_mode_progress(const fw::ElementId& key, bool active, bool ease, double duration,
                              fw::Window& window, fw::App& app) {
  const bool moved = counter_moved(key, window, app);
  return progress_towards(key, active, moved, ease, duration, window, app);
}

SelectionBar SelectionBar::inert_copy() const {
  SelectionBar copy;
  copy.selected_count = selected_count;
  copy.can_select_all = can_select_all;
  copy.can_delete_all = can_delete_all;
  // The copy gets real handlers that do nothing, so a press on the fading bar cannot run an action
  // again, and storing the copy does not keep the page's handlers alive.
  auto nothing = [](const fw::ClickEvent&, fw::Window&, fw::App&) {};
  copy.on_select_all = copy.on_clear = copy.on_delete = copy.on_delete_all = copy.on_done = nothing;
  return copy;
}

fw::AnyElement SelectionBar::render(fw::Window&, fw::App& app) const {
  const auto& c = theme::ActiveTheme::theme(app).colors;
  const fw::Hsla danger = c.danger.opacity(0.85f);
  // The counter goes up before the page's handler, so the frame that shows the end of the mode
  // finds it moved and animates. It goes up even when no handler was given.
  auto on_done_counted = [done = on_done](const fw::ClickEvent& e, fw::Window& w, fw::App& a) {
    AnimatedToggles::increment(a);
    if (done) done(e, w, a);
  };
  auto count = ui::Typography::typeface(fw::div(), ui::Face::Inter, 12.5f, 600)
                   .font_features(stats::tabular_digits())
                   .pl(rpx(3))
                   .whitespace_nowrap()
                   .text_color(c.text_primary)
                   .child(fw::text(fmt::format("{} selected", selected_count)));
  // Growing from a basis of 0 with no minimum width, the bar takes the room its row has instead of
  // the width of its content. The flexible spacer after the count pushes the buttons to the far
  // end.
  return fw::div()
      .flex_row()
      .flex_grow(1)
      .flex_shrink(1)
      .flex_basis(fw::px(0))
      .min_w(fw::px(0))
      .items_center()
      .gap(rpx(4))
      .child(ui::icon::Icon{13, c.accent, IconName::CircleCheck}.render())
      .child(std::move(count))
      .child(fw::div().flex_1().min_w(rpx(12)))
      .child(ui::AccessoryButton("selection-select-all", "Select All")
                 .enabled(can_select_all)
                 .on_click(on_select_all))
      .child(ui::AccessoryButton("selection-clear", "Clear").enabled(selected_count > 0).on_click(on_clear))
      .child(toolbar_divider(app))
      .child(ui::AccessoryButton("selection-delete", "Delete")
                 .icon(IconName::Trash2)
                 .text_color(danger)
                 .enabled(selected_count > 0)
                 .on_click(on_delete))
      .child(ui::AccessoryButton("selection-delete-all", "Delete All")
                 .icon(IconName::Trash2)
                 .text_color(danger)
                 .enabled(can_delete_all)
                 .on_click(on_delete_all))
      .child(toolbar_divider(app))
      .child(ui::AccessoryButton("selection-done", "Done")
                 .icon(IconName::Check)
                 .accent()
                 .on_click(on_done_counted));
}

SelectionColumn SelectionColumn::of(const fw::ElementId& row, std::optional<bool> selection,
                                    fw::Window& window, fw::App& app) {
  // Keys derived from the row's id give each row its own counter memory, so every row notices the
  // same click independently.
  const fw::ElementId mode_key = ui::part_key(row, "selection-mode");
  const bool moved = counter_moved(mode_key, window, app);
  SelectionColumn col;
  col.progress = progress_towards(mode_key, selection.has_value(), moved, false, 0.22, window, app);
  auto memory = window.element_state<CheckedMemory>(ui::part_key(row, "selection-checked"));
  // Written only in selection mode, so leaving keeps the last state. For a checked row, "Done"
  // makes `checked` false at once, while `check_progress` still follows `progress` down to 0
  // instead of dropping there in one frame.
  if (selection) memory->checked = *selection;
  col.checked = selection.value_or(false);
  col.check_progress = memory->checked ? col.progress : 0;
  return col;
}

std::optional<fw::AnyElement> SelectionColumn::checkbox() const {
  if (progress <= 0) return std::nullopt;
  // The width grows as the negative margin shrinks, so the content after it slides across
  // smoothly. At progress 0.5 the cell is 11 wide with a margin of -6 and takes up 5; at 1 it
  // takes the full 22.
  return fw::AnyElement(fw::div()
                            .flex_shrink_0()
                            .w(rpx(22 * progress))
                            .mr(rpx(-12 * (1 - progress)))
                            .opacity(progress)
                            .child(SelectionToggle{checked}.into_element()));
}

void paint_checkmark(fw::Bounds box, fw::Hsla color, float progress, fw::Window& window) {
  if (progress <= 0.001f) return;
  const float r = window.rem_size();
  const fw::Point c = box.center();
  const fw::Point t{c.x - 0.25f * r, c.y - 0.1875f * r};
  // The corners are fractions of the rem size, placed from the centre of the box. At a rem of 16,
  // `t` lies 4 left of and 3 above the centre, and from there the mark runs (0, 3.3), (2.88, 6),
  // (8, 0).
  const fw::Point p1{t.x, t.y + 0.20625f * r}, p2{t.x + 0.18f * r, t.y + 0.375f * r}, p3{t.x + 0.5f * r, t.y};
  auto length = [](fw::Point a, fw::Point b) { return std::hypot(b.x - a.x, b.y - a.y); };
  auto towards = [](fw::Point a, fw::Point b, float along, float total) {
    const float f = total > 0 ? along / total : 0;
    return fw::Point{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
  };
  const float l1 = length(p1, p2), l2 = length(p2, p3);
  // Progress is spent along the whole length of both strokes, capped at 1 so the mark never runs
  // past its end. At a rem of 16 the strokes are about 3.95 and 7.89 long, so progress 0.5 gives
  // 5.92: all of the first and 1.97 of the second.
  const float d = std::min(progress, 1.f) * (l1 + l2);
  const float width = 0.1125f * r;
  std::vector<fw::Point> ends{p1};
  auto stroke = [&](fw::Point a, fw::Point b) {
    fw::Path path;
    path.move_to(a).line_to(b);
    window.paint(fw::PathPrim{std::move(path), std::nullopt, width, color});
    ends.push_back(b);
  };
  stroke(p1, towards(p1, p2, std::min(d, l1), l1));
  if (d > l1) stroke(p2, towards(p2, p3, std::min(d - l1, l2), l2));
  // The strokes are separate paths, so a disc as wide as the line goes on the start and on each
  // stroke's end. This rounds the tips and fills the corner where the strokes meet.
  for (auto e : ends)
    window.paint(fw::QuadPrim{{{e.x - width / 2, e.y - width / 2}, {width, width}},
                              fw::Fill::solid(color),
                              fw::Corners::all(width / 2),
                              {},
                              {}});
}

fw::AnyElement SelectionToggle::into_element() const {
  // The state is captured by value because the toggle is often a temporary, as in
  // SelectionColumn::checkbox, and may be gone when the closure runs.
  return ui::component(
      [checked = checked, label = accessible_label](fw::Window& window, fw::App& app) -> fw::AnyElement {
        const bool dark = theme::ActiveTheme::theme(app).is_dark;
        const fw::Hsla on_fill = dark ? fw::rgb(0xC5D6A0) : fw::rgb(0x55663B);
        const fw::Hsla mark = dark ? fw::rgb(0x2F3A22) : fw::white();
        const fw::Hsla off_fill = dark ? fw::white().opacity(0.03f) : fw::black().opacity(0.02f);
        const fw::Hsla off_border = (dark ? fw::white() : fw::black()).opacity(0.2f);
        // Critically damped: stiffness 815.67, damping 57.12, mass 1.
        const double response = ui::spring_response(815.67, 1);
        const float v = Transition::keyed("selection-toggle", window, app, checked)
                            .animate(checked ? 1 : 0, ui::tween::Easing::spring(response), window, app,
                                     2 * response, ui::kSpringRest);
        // Box, border and checkmark are all measured in rems and so scale together; at a rem of 16
        // the box is 16 wide with a border of 1.
        auto box = fw::div()
                       .id("selection-toggle-box")
                       .size(fw::rems(1))
                       .rounded(fw::rems(0.3125f))
                       .border(window.rem_size() * 0.0625f)
                       .bg(theme::colors::mixed(off_fill, on_fill, v))
                       .border_color(theme::colors::mixed(off_border, on_fill, v));
        // Zero insets give the canvas the bounds of the wrapper around the box, which centres the
        // mark on it. It sits beside the scaled box, not inside, so the growth from 0.94 to 1
        // leaves the mark's size alone.
        auto check = fw::canvas({}, [mark, v](fw::Bounds b, fw::Window& w, fw::App&) {
                       paint_checkmark(b, mark, v, w);
                     }).style([](fw::Style& s) {
          s.position = fw::Position::Absolute;
          s.inset = fw::Edges<fw::Length>::all(fw::px(0));
        });
        fw::AccessibilityProps a11y;
        if (!label.empty()) {
          a11y.role = fw::Role::CheckBox;
          a11y.label = label;
          // Reports the target state, not the animated value, so assistive technology hears the
          // change without waiting for the spring.
          a11y.toggled = checked;
        }
        return fw::div()
            .flex()
            .flex_shrink_0()
            .items_center()
            .justify_center()
            .size(rpx(22))
            .accessibility(std::move(a11y))
            .child(fw::div()
                       .relative_pos()
                       .child(fw::ScaledAboutCenter(std::move(box), 0.94f + 0.06f * v))
                       .child(std::move(check)));
      });
}

}  // namespace tavrin::features::list_controls
