/*
 * Paints a panel whose arrow points up at an anchor, and records anchor bounds for it. An
 * AnchorBounds tracker writes the anchor's window bounds during prepaint; a Popover built from
 * such bounds centres itself below them and is pushed back inside the window if needed. The arrow
 * position is worked out at paint time, when the final body is known, so a shifted panel still
 * points at its anchor as far as its corners allow. Fill and edge strokes share one outline
 * function and differ in the inset.
 */
#include "interface/ui/popover.h"

#include <algorithm>
#include <cmath>

#include "interface/framework/window.h"
#include "interface/theme/theme.h"

namespace tavrin::ui::popover {

namespace fw = framework;

// Runs clockwise from the end of the top left corner. Here a is the arrow's centre and d the
// inset.
void outline(fw::Path& path, fw::Bounds body, float a, float d) {
  const float left = body.left() + d, top = body.top() + d, right = body.right() - d,
              bottom = body.bottom() - d;
  // A body lower or narrower than two corners takes smaller corners, so
  // the sides never run backwards into spurs.
  const float R = std::max(0.f, std::min({kCornerExtent - d, (bottom - top) / 2, (right - left) / 2}));
  // Insetting by d lowers the top edge by d but the tip of the 45 degree sides by sqrt 2 * d, so
  // the arrow loses the difference: at d = 1 its height is 11.586.
  const float t = kArrowHeight - (std::sqrt(2.f) - 1) * d;
  // The curves start 4 px from each sharp point, which is 2 * sqrt 2 along x and y on a slanted
  // side. At d = 0 the rounded tip peaks at 12 - sqrt 2 above the body, which is kArrowArea.
  const float k = 2 * std::sqrt(2.f);
  path.move_to({left + R, top});
  path.line_to({a - t - 4, top});
  path.quadratic_to({a - t, top}, {a - t + k, top - k});
  path.line_to({a - k, top - t + k});
  path.quadratic_to({a, top - t}, {a + k, top - t + k});
  path.line_to({a + t - k, top - k});
  path.quadratic_to({a + t, top}, {a + t + 4, top});
  path.line_to({right - R, top});
  path.cubic_to({right - 0.36f * R, top}, {right, top + 0.36f * R}, {right, top + R});
  path.line_to({right, bottom - R});
  path.cubic_to({right, bottom - 0.36f * R}, {right - 0.36f * R, bottom}, {right - R, bottom});
  path.line_to({left + R, bottom});
  path.cubic_to({left + 0.36f * R, bottom}, {left, bottom - 0.36f * R}, {left, bottom - R});
  path.line_to({left, top + R});
  path.cubic_to({left, top + 0.36f * R}, {left + 0.36f * R, top}, {left + R, top});
  path.close();
}

float arrow_x(fw::Bounds anchor, fw::Bounds body) {
  // The clearances meet at the centre of a narrow body, so the bounds never cross.
  const float clearance = std::min(kArrowClearance, body.size.width / 2);
  // The full clearance is the corner's 24.448 plus the arrow's half width of 12 and its 4 px foot.
  // For a body from 100 to 400 and an anchor centred at 110, the arrow goes to 140.448.
  const float low = body.left() + clearance, high = body.right() - clearance;
  // Unlike std::clamp, this stays defined should rounding put low just above high on a narrow
  // body.
  return std::min(std::max(anchor.center().x, low), high);
}

AnchorBounds AnchorBounds::keyed(const std::string& key, fw::Window& window) {
  // The returned copy shares the bounds pointer with the kept state, so it sees what a tracker for
  // the same key writes.
  return *window.keyed_state<AnchorBounds>("anchor-bounds:" + key);
}

fw::AnyElement AnchorBounds::tracker() const {
  auto cell = bounds;
  return fw::canvas(
             [cell](fw::Bounds b, fw::Window& w, fw::App&) {
               // Refreshing without this test would ask for a redraw on every frame. After a
               // change, the extra frame lets readers that ran before this prepaint see the new
               // bounds.
               if (!(*cell == b)) {
                 *cell = b;
                 w.refresh();
               }
             },
             [](fw::Bounds, fw::Window&, fw::App&) {})
      .style([](fw::Style& s) {
        s.position = fw::Position::Absolute;
        s.inset = fw::Edges<fw::Length>::all(fw::px(0));
      });
}

namespace {
// Takes the arrow's strip off the top: a box 100 high at y 50 leaves a body 89.414 high at y
// 60.586.
fw::Bounds body_of(fw::Bounds b) {
  return {{b.origin.x, b.origin.y + kArrowArea}, {b.size.width, std::max(0.f, b.size.height - kArrowArea)}};
}
bool drawable(fw::Bounds body) { return body.size.width > 0 && body.size.height > 0; }
}  // namespace

fw::AnyElement Popover::render(fw::Window& window, fw::App& app) && {
  const auto& theme = theme::ActiveTheme::theme(app);
  const bool dark = theme.is_dark;
  const fw::Hsla fill = theme.colors.surface;
  const fw::Hsla edge = fw::black().opacity(dark ? 0.94f : 0.38f);
  const std::optional<fw::Hsla> inner = dark ? std::optional(fw::white().opacity(0.1f)) : std::nullopt;
  const fw::Hsla shadow = fw::black().opacity(dark ? 0.45f : 0.18f);
  // Copied to a local because the paint and placement callbacks run after this temporary popover
  // may be gone.
  const fw::Bounds anchor = anchor_;
  auto absolute_full = [](fw::Style& s) {
    s.position = fw::Position::Absolute;
    s.inset = fw::Edges<fw::Length>::all(fw::px(0));
  };
  auto background = fw::canvas({}, [=](fw::Bounds b, fw::Window& w, fw::App&) {
                      const fw::Bounds body = body_of(b);
                      if (!drawable(body)) return;
                      w.paint(fw::ShadowPrim{body, fw::Corners::all(16), {shadow, {0, 4}, 12, 0}});
                      fw::Path path;
                      outline(path, body, arrow_x(anchor, body), 0);
                      w.paint(fw::PathPrim{std::move(path), fw::Fill::solid(fill), 0, {}});
                    }).style(absolute_full);
  auto edges = fw::canvas({}, [=](fw::Bounds b, fw::Window& w, fw::App&) {
                 const fw::Bounds body = body_of(b);
                 if (!drawable(body)) return;
                 const float a = arrow_x(anchor, body);
                 fw::Path outer;
                 // A 0.5 px stroke centred 0.25 px in covers the outermost 0.5 px; the inner 1 px
                 // stroke, centred 1 px in, begins where it ends.
                 outline(outer, body, a, 0.25f);
                 w.paint(fw::PathPrim{std::move(outer), std::nullopt, 0.5f, edge});
                 if (inner) {
                   fw::Path in;
                   outline(in, body, a, 1.0f);
                   w.paint(fw::PathPrim{std::move(in), std::nullopt, 1, *inner});
                 }
               }).style(absolute_full);
  auto dismiss = on_dismiss_;
  // The top padding keeps the content below the arrow, and the edges come last so that the content
  // cannot cover them.
  auto container = fw::div()
                       .id(id_)
                       .relative_pos()
                       .pt(fw::px(kArrowArea))
                       .block_mouse()
                       .on_mouse_down_out([dismiss](const fw::MouseDownEvent&, fw::Window& w, fw::App& a) {
                         (*dismiss)(w, a);
                       })
                       .child(std::move(background))
                       .child(std::move(content_))
                       .child(std::move(edges));
  const fw::Size win = window.viewport_size();
  auto placed = fw::anchored(std::move(container)).placement([anchor, win](fw::Size size) {
    // The box includes the arrow's strip, so the gap is measured to the tip. An anchor from x 100
    // to 140 with its bottom at 40 puts a 200 px wide panel at (20, 42) before snapping.
    const fw::Point at{anchor.center().x - size.width / 2, anchor.bottom() + kAnchorGap};
    return fw::Anchored::place(at, size, fw::AnchorCorner::TopLeft, fw::AnchorFit::SnapToWindow,
                               kWindowMargin, win);
  });
  return fw::deferred(std::move(placed)).priority(1);
}

}  // namespace tavrin::ui::popover
