/*
 * Builds the visible parts of one shortcut recorder from the item it is given. `ShortcutTile` and
 * `ShortcutRow` both start from `recorder_button` and add a title, a `ShortcutKeys` run and,
 * unless idle, an `EscKey`; the phase decides whether the run shows saved keys, held keys with a
 * `ListeningSlot`, or a refusal. The closures given to `ui::component` read the theme and the
 * keyboard layout when they run. No recording state is kept here: clicks leave through `on_click`,
 * and a new phase arrives with the next item built.
 */
#include "interface/features/settings/shortcuts/components.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "interface/features/kit/key_naming.h"
#include "interface/framework/window.h"
#include "interface/theme/motion.h"
#include "interface/theme/theme.h"
#include "interface/ui/button.h"
#include "interface/ui/component.h"
#include "interface/ui/hover.h"
#include "interface/ui/tracked_text.h"
#include "interface/ui/typography.h"

namespace tavrin::features::settings::shortcuts {

namespace fw = framework;
using fw::App;
using fw::Window;
using keys::KeyNaming;
using ui::Face;
using ui::Typography;

namespace {

constexpr double kPulseSeconds = 1.6;

const theme::Theme& theme_of(App& app) { return theme::ActiveTheme::theme(app); }

// An absolutely placed one-pixel outline over a rounded box.
fw::Div outline(float radius, fw::Hsla color) {
  // Being absolute, the outline takes no room in the layout. It covers the nearest positioned box,
  // so the callers here set `relative_pos()`.
  return fw::div().absolute().inset(fw::px(0)).rounded(lpx(radius)).border(1).border_color(color);
}

fw::Div title_text(ShortcutKind kind, App& app) {
  return Typography::typeface(fw::div(), Face::Inter, 13, 500)
      .text_color(theme_of(app).colors.text_primary)
      .child(fw::text(std::string(title(kind))));
}

// A point `s` pixels along the outline of a rounded rectangle, clockwise
// from the end of the top-left corner.
fw::Point along(fw::Bounds b, float r, float s) {
  // `w` and `h` are the straight runs between corners, `arc` the length of a quarter circle. The
  // walk below takes each piece off `s` until the rest falls inside one. For a 100 by 40 box with
  // `r` 9, `w` is 82 and `arc` about 14.14, so `s` = 90 passes the top edge and lands 8 pixels
  // into the top-right corner.
  const float w = b.size.width - 2 * r, h = b.size.height - 2 * r;
  const float arc = std::numbers::pi_v<float> / 2 * r;
  const float l = b.left(), t = b.top(), right = b.right(), bottom = b.bottom();
  // Turns `d` pixels of arc into an angle added to `start`. Angles grow clockwise because y grows
  // downward: -pi/2 is the circle's top, 0 its right side. With `r` 0 the test avoids dividing by
  // a zero arc.
  auto corner = [&](fw::Point c, float start, float d) {
    const float a = start + (arc > 0 ? d / arc : 0) * std::numbers::pi_v<float> / 2;
    return fw::Point{c.x + r * std::cos(a), c.y + r * std::sin(a)};
  };
  const float pi = std::numbers::pi_v<float>;
  if (s < w) return {l + r + s, t};
  s -= w;
  if (s < arc) return corner({right - r, t + r}, -pi / 2, s);
  s -= arc;
  if (s < h) return {right, t + r + s};
  s -= h;
  if (s < arc) return corner({right - r, bottom - r}, 0, s);
  s -= arc;
  if (s < w) return {right - r - s, bottom};
  s -= w;
  if (s < arc) return corner({l + r, bottom - r}, pi / 2, s);
  s -= arc;
  if (s < h) return {l, bottom - r - s};
  s -= h;
  // Rounding can leave `s` slightly past `arc` when the full perimeter is asked for, so it is
  // capped where the top edge begins.
  return corner({l + r, t + r}, pi, std::min(s, arc));
}

}  // namespace

// The titles also go into the element ids, so each kind needs its own.
std::string_view title(ShortcutKind kind) {
  switch (kind) {
    case ShortcutKind::Dictation: return "Dictation";
    case ShortcutKind::AnchoredDictation: return "Anchored dictation";
    case ShortcutKind::DictationSession: return "Session";
    case ShortcutKind::ResumeLastSession: return "Resume last Session";
    case ShortcutKind::SessionPause: return "Pause or continue";
    case ShortcutKind::SessionSettings: return "Session settings";
    case ShortcutKind::CopyLatestTranscription: return "Copy latest transcription";
  }
  return "";
}

std::string_view subtitle(ShortcutKind kind) {
  switch (kind) {
    case ShortcutKind::Dictation: return "Hold to talk, release to paste.";
    case ShortcutKind::AnchoredDictation: return "Press to start, press again to paste.";
    case ShortcutKind::DictationSession: return "Start or end a Session.";
    default: return "";
  }
}

fw::Path dashed_rounded_rect(fw::Bounds b, float radius, float on, float off) {
  fw::Path path;
  // A radius above half the shorter side would make a straight run negative. A 20 by 10 box asked
  // for 9 gets 5, and its vertical runs become 0.
  const float r = std::clamp(radius, 0.0f, std::min(b.size.width, b.size.height) / 2);
  const float perimeter =
      2 * (b.size.width - 2 * r) + 2 * (b.size.height - 2 * r) + 2 * std::numbers::pi_v<float> * r;
  // An empty box or a dash without length gives an empty path. `off` may be 0, but `on + off` must
  // be positive for the loop to advance.
  if (perimeter <= 0 || on <= 0) return path;
  // Dashes are not stretched to fit; the last one is cut at the closing point. A 100 by 40 box
  // with radius 9 measures about 264.55, so dashes of 3 with gaps of 3 start at 0, 6 and so on up
  // to 264, and the last is about 0.55 long.
  for (float s = 0; s < perimeter; s += on + off) {
    const float end = std::min(perimeter, s + on);
    path.move_to(along(b, r, s));
    // Short steps follow the corners' curve.
    for (float at = std::min(end, s + 1);; at = std::min(end, at + 1)) {
      path.line_to(along(b, r, at));
      // Testing after drawing includes the exact end: a dash from 0 to 2.5 gets points at 1, 2 and
      // 2.5.
      if (at >= end) break;
    }
  }
  return path;
}

fw::StatefulDiv recorder_button(ShortcutKind kind, const HotkeyShortcut& shortcut, bool active,
                                Corners corners, ClickCallback on_click, Window& window, App& app) {
  const auto& t = theme_of(app);
  const std::string name(title(kind));
  // Tile and row build this same id again for `with_focus_ring`, so the three must change
  // together.
  const std::string id = "shortcut-" + name;
  // The surface follows the pointer without a frame built.
  auto surface_at = [active, dark = t.is_dark](float h) -> std::optional<fw::Hsla> {
    // Recording has a fixed tint of 0.05; otherwise it scales with `h`, reaching 0.03 at 1. The
    // light theme uses 0.8 of that in black, so recording gives 0.04 there. A zero tint means no
    // fill.
    const float a = active ? 0.05f : 0.03f * h;
    if (a <= 0) return std::nullopt;
    return dark ? fw::white().opacity(a) : fw::black().opacity(0.8f * a);
  };
  const std::string label =
      fmt::format("{} shortcut, {}", name, KeyNaming::spoken(shortcut, fw::keyboard_layout(app)));
  auto surface = ui::button(id, label, true, window, app)
                     .accessibility({fw::Role::Button, label, {}, "Click, then press a new shortcut."})
                     .rounded_corners(lpx(corners[0]), lpx(corners[1]), lpx(corners[2]), lpx(corners[3]))
                     .hover_fill(ui::control_hover_fill(std::move(surface_at)))
                     .on_click([on_click](const fw::ClickEvent&, Window& w, App& a) { (*on_click)(w, a); });
  return surface;
}

fw::AnyElement ShortcutTile::into_element() && {
  // Moves the item into storage the closure owns, so the closure does not depend on a temporary.
  // It only copies from `self`, which stays intact if the closure runs again.
  auto self = std::make_shared<ShortcutTile>(std::move(*this));
  return ui::component([self](Window& window, App& app) -> fw::AnyElement {
    const auto& c = theme_of(app).colors;
    const std::string id = "shortcut-" + std::string(title(self->kind));
    auto tile = recorder_button(self->kind, self->shortcut, !self->phase.is_idle(), self->corners,
                                self->on_click, window, app)
                    .relative_pos()
                    .flex()
                    .flex_col()
                    .flex_1()
                    .min_w(fw::px(0))
                    .pt(lpx(8))
                    .pr(lpx(16))
                    .pb(lpx(16))
                    .pl(lpx(16))
                    .child(fw::div().h(lpx(96)).flex().items_center().justify_center().child(ShortcutKeys{
                        KeyNaming::components(self->shortcut, fw::keyboard_layout(app)), self->phase, true}))
                    .child(title_text(self->kind, app))
                    .child(Typography::typeface(fw::div(), Face::Inter, 11.5f, 400)
                               .mt(lpx(3))
                               .min_w(fw::px(0))
                               .overflow_hidden()
                               .truncate()
                               .text_color(c.text_secondary)
                               .child(fw::text(std::string(subtitle(self->kind)))));
    // Placed out of the flow, so showing the chip does not push the key caps. It stays during a
    // refusal, because recording goes on then.
    if (!self->phase.is_idle())
      std::move(tile).child(fw::div().absolute().top(lpx(12)).right(lpx(12)).child(EscKey{}));
    return ui::with_focus_ring(std::move(tile), id, window, app);
  });
}

fw::AnyElement ShortcutRow::into_element() && {
  auto self = std::make_shared<ShortcutRow>(std::move(*this));
  return ui::component([self](Window& window, App& app) -> fw::AnyElement {
    const std::string id = "shortcut-" + std::string(title(self->kind));
    auto row = recorder_button(self->kind, self->shortcut, !self->phase.is_idle(), self->corners,
                               self->on_click, window, app)
                   .flex_row()
                   .w_full()
                   .min_h(lpx(52))
                   .p_y(lpx(13))
                   .p_x(lpx(16))
                   .items_center()
                   .gap(lpx(8))
                   .child(title_text(self->kind, app));
    // Here the chip is in the flow; the growing spacer after it absorbs its width, so the keys
    // stay at the right end.
    if (!self->phase.is_idle()) std::move(row).child(EscKey{});
    std::move(row)
        .child(fw::div().flex_1())
        .child(ShortcutKeys{KeyNaming::components(self->shortcut, fw::keyboard_layout(app)), self->phase,
                            false});
    return ui::with_focus_ring(std::move(row), id, window, app);
  });
}

fw::AnyElement ShortcutKeys::into_element() && {
  auto self = std::make_shared<ShortcutKeys>(std::move(*this));
  return ui::component([self](Window&, App& app) -> fw::AnyElement {
    const bool large = self->large;
    auto run = fw::div().flex_row().items_center().flex_shrink_0().gap(lpx(large ? 6 : 4));
    // Saved keys show only when idle. While listening, the caps come from `phase.held` instead:
    // two held modifiers give two highlighted caps followed by the slot.
    switch (self->phase.kind) {
      case RecorderPhase::Kind::Idle:
        for (const auto& k : self->keys) run.add_child(ShortcutKeyCap{k, large, false});
        break;
      case RecorderPhase::Kind::Listening:
        for (const auto& k : self->phase.held) run.add_child(ShortcutKeyCap{k, large, true});
        run.add_child(ListeningSlot{large});
        break;
      case RecorderPhase::Kind::Conflict:
        // The minimum heights match those of the caps and the slot, so a change of phase does not
        // shrink the item.
        run.add_child(Typography::typeface(fw::div(), Face::Inter, large ? 13 : 12, 500)
                          .flex()
                          .items_center()
                          .min_h(lpx(large ? 38 : 24))
                          .whitespace_nowrap()
                          .text_color(theme_of(app).colors.danger.opacity(0.85f))
                          .child(fw::text("Already in use")));
        break;
    }
    return run;
  });
}

fw::AnyElement ShortcutKeyCap::into_element() && {
  auto self = std::make_shared<ShortcutKeyCap>(std::move(*this));
  return ui::component([self](Window&, App& app) -> fw::AnyElement {
    const auto& t = theme_of(app);
    const bool large = self->large, dark = t.is_dark;
    const float radius = large ? 9 : 6;
    // The held test comes first because the accent border applies in both themes. Light borders
    // use 0.8 of the dark opacity: 0.12 becomes 0.096.
    const fw::Hsla border = self->held ? t.colors.accent.opacity(0.45f)
                            : dark     ? fw::white().opacity(0.12f)
                                       : fw::black().opacity(0.096f);
    return Typography::typeface(fw::div(), Face::Inter, large ? 15 : 11.5f, 500)
        .relative_pos()
        .flex()
        .flex_shrink_0()
        .items_center()
        .justify_center()
        .p_x(lpx(large ? 13 : 7))
        .min_w(lpx(large ? 38 : 24))
        .min_h(lpx(large ? 38 : 24))
        .rounded(lpx(radius))
        .bg(dark ? fw::white().opacity(0.075f) : fw::white())
        .shadow({fw::BoxShadow{fw::black().opacity(dark ? 0.03375f : 0.12f), {0, 1}, 0, 0}})
        .whitespace_nowrap()
        .text_color(self->held ? t.colors.accent : t.colors.text_primary)
        .child(fw::text(self->label))
        .child(outline(radius, border));
  });
}

// Negative times count as 0, and the remainder is scaled to a position from 0 up to but not
// including 1: 4.0 seconds leaves 0.8, the middle of the pulse. The remainder is taken in double,
// so a large clock reading keeps its fine steps before the cast to float.
float ListeningSlot::opacity(double seconds) {
  const double in_cycle = std::fmod(std::max(0.0, seconds), kPulseSeconds) / kPulseSeconds;
  return 1 - 0.65f * theme::motion::ease_in_out_there_and_back(static_cast<float>(in_cycle));
}

fw::AnyElement ListeningSlot::into_element() && {
  const bool large = this->large;
  return ui::component([large](Window&, App& app) -> fw::AnyElement {
    const fw::Hsla color = theme_of(app).colors.text_tertiary.opacity(0.6f);
    // The box is pulled in by half a pixel per side to keep a one-pixel line inside the bounds.
    // The radius drops by the same half, 9 to 8.5, so the curve stays parallel to the box's.
    const float radius = (large ? 9.0f : 6.0f) - 0.5f;
    auto paint = [color, radius](fw::Bounds b, Window& w, App& a) {
      // The time is read at each paint from the app's clock, not from a start time, so a slot
      // rebuilt in mid-pulse carries on instead of starting over.
      const double seconds = std::chrono::duration<double>(a.now().time_since_epoch()).count();
      const fw::Bounds inset{{b.left() + 0.5f, b.top() + 0.5f}, {b.size.width - 1, b.size.height - 1}};
      w.paint(fw::PathPrim{dashed_rounded_rect(inset, radius, 3, 3), std::nullopt, 1,
                           color.opacity(opacity(seconds))});
      // Each paint asks for the next frame, which keeps the pulse going; the requests end when the
      // slot is no longer painted.
      w.request_animation_frame();
    };
    return fw::div()
        .id("listening-slot")
        .flex_shrink_0()
        .w(fw::rems(large ? 2.73125f : 1.725f))
        .h(lpx(large ? 38 : 24))
        .child(fw::canvas(nullptr, std::move(paint)).style([](fw::Style& s) {
          s.width = fw::relative(1);
          s.height = fw::relative(1);
        }));
  });
}

// A label without a click handler; the Escape key itself is handled by `ShortcutsPage::keystroke`.
fw::AnyElement EscKey::into_element() && {
  return ui::component([](Window&, App& app) -> fw::AnyElement {
    const auto& t = theme_of(app);
    ui::TrackedText esc;
    esc.id = "shortcut-esc-text";
    esc.text = "esc";
    esc.size = 9.5f;
    esc.weight = 600;
    esc.tracking = 0.3f;
    esc.color = t.colors.text_tertiary;
    return fw::div()
        .id("shortcut-esc")
        .relative_pos()
        .flex()
        .flex_shrink_0()
        .items_center()
        .h(lpx(16))
        .p_x(lpx(5))
        .rounded(lpx(4))
        .accessibility({fw::Role::Text, "esc", "Press Escape to cancel"})
        .child(std::move(esc))
        .child(outline(4, t.is_dark ? fw::white().opacity(0.14f) : fw::black().opacity(0.112f)));
  });
}

}  // namespace tavrin::features::settings::shortcuts
