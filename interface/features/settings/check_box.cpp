/*
 * Draws an animated check box whose fill, border, scale and tick all follow one spring value, v.
 * check_box picks its colours by the theme's dark flag, gets v from a transition stored under the
 * key, and lays a canvas over the box; the canvas calls paint_checkmark with v as the drawn share
 * of the tick.
 */
#include "interface/features/settings/check_box.h"

#include <algorithm>
#include <cmath>

#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/transition.h"

namespace tavrin::features::settings {

namespace fw = framework;

namespace {

struct Look {
  fw::Hsla checked_fill, mark, unchecked_fill, unchecked_border;
};

Look look(bool dark) {
  if (dark)
    return {fw::Hsla::from_rgb_hex(0xC5D6A0), fw::Hsla::from_rgb_hex(0x2F3A22), fw::white().opacity(0.03f),
            fw::white().opacity(0.2f)};
  return {fw::Hsla::from_rgb_hex(0x55663B), fw::white(), fw::black().opacity(0.02f),
          fw::black().opacity(0.2f)};
}

float distance(fw::Point a, fw::Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The tick from P1 over P2 to P3, drawn `progress` of its length, with
// rounded ends and joint.
void paint_checkmark(fw::Bounds box, fw::Hsla color, float progress, fw::Window& window) {
  // Near zero the round dot at P1 would still show at full size, so nothing is painted.
  if (progress <= 0.001f) return;
  const float r = window.rem_size();
  const fw::Point c = box.center();
  // The offsets scale with the rem size. At 16 px the tick runs from 4 left and 0.3 below the
  // centre, through 1.12 left and 3 below, to 4 right and 3 above.
  const fw::Point t{c.x - 0.25f * r, c.y - 0.1875f * r};
  const fw::Point p1{t.x, t.y + 0.20625f * r}, p2{t.x + 0.18f * r, t.y + 0.375f * r}, p3{t.x + 0.5f * r, t.y};
  const float first = distance(p1, p2), second = distance(p2, p3);
  // Both legs share one length budget. With 16-px rems they measure about 3.95 and 7.89, so
  // progress 0.5 gives 5.92: the whole first leg and 1.97 of the second. Progress above 1 is
  // capped.
  const float d = std::min(progress, 1.0f) * (first + second);
  const float width = 0.1125f * r;
  auto along = [](fw::Point a, fw::Point b, float len, float total) {
    const float f = total > 0 ? len / total : 0;
    return fw::Point{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
  };
  auto stroke = [&](fw::Point a, fw::Point b) {
    fw::Path path;
    path.move_to(a).line_to(b);
    window.paint(fw::PathPrim{std::move(path), std::nullopt, width, color});
  };
  // Discs of the stroke's width round off the line ends; the one at end1 becomes the joint once
  // the second leg starts.
  auto dot = [&](fw::Point p) {
    fw::Path path;
    path.rounded_rect({{p.x - width / 2, p.y - width / 2}, {width, width}}, width / 2);
    window.paint(fw::PathPrim{std::move(path), fw::Fill::solid(color), 0, {}});
  };
  const fw::Point end1 = along(p1, p2, std::min(d, first), first);
  stroke(p1, end1);
  dot(p1);
  dot(end1);
  if (d > first) {
    const fw::Point end2 = along(p2, p3, std::min(d - first, second), second);
    stroke(p2, end2);
    dot(end2);
  }
}

}  // namespace

fw::AnyElement check_box(bool checked, const fw::ElementId& key, fw::Window& window, fw::App& app) {
  const Look l = look(theme::ActiveTheme::theme(app).is_dark);
  const float v = ui::Transition::keyed(ui::part_key(key, "check"), window, app, checked)
                      .spring(checked, window, app, ui::spring_response(815.67, 1));
  const fw::Hsla fill = theme::colors::mixed(l.unchecked_fill, l.checked_fill, v);
  // The border ends at the fill's own colour, so it disappears into the checked box.
  const fw::Hsla border = theme::colors::mixed(l.unchecked_border, l.checked_fill, v);
  auto box = fw::div()
                 .size(fw::rems(1))
                 .rounded(fw::rems(0.3125f))
                 .border(window.rem_size() / 16)
                 .border_color(border)
                 .bg(fill);
  // The canvas fills the 22-px cell, not the scaled box, so the tick keeps its size while the box
  // grows from 0.94 to 1.
  auto mark = fw::canvas([](fw::Bounds, fw::Window&, fw::App&) {},
                         [mark = l.mark, v](fw::Bounds b, fw::Window& w, fw::App&) {
                           paint_checkmark(b, mark, v, w);
                         })
                  .style([](fw::Style& s) {
                    s.position = fw::Position::Absolute;
                    s.inset = fw::Edges<fw::Length>::all(fw::px(0));
                  });
  return fw::div()
      .relative_pos()
      .flex()
      .flex_shrink_0()
      .items_center()
      .justify_center()
      .size(fw::px(22))
      .child(fw::ScaledAboutCenter(std::move(box), 0.94f + 0.06f * v))
      .child(std::move(mark));
}

}  // namespace tavrin::features::settings
