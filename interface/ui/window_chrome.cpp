/*
 * Supplies the parts of a window frame that the application draws itself: caption buttons, a drag
 * area, and a border with resize handles. Which parts appear follows from the window's facts, read
 * anew on each render, so a maximized or tiled window gets a different set. The buttons, drag area
 * and handles turn pointer input into calls on the window or the app. The drag area also keeps a
 * small pressed flag in element state, shared by its mouse handlers.
 */
#include "interface/ui/window_chrome.h"

#include "interface/theme/colors.h"
#include "interface/ui/button.h"
#include "interface/ui/component.h"
#include "interface/ui/help.h"
#include "interface/ui/hover.h"

namespace tavrin::ui {

using framework::Hsla;
using framework::px;

namespace {

struct CaptionInfo {
  const char* label;
  const char* icon;
  float icon_size;
  framework::WindowControlArea area;
};

CaptionInfo info(CaptionButton b) {
  using Area = framework::WindowControlArea;
  switch (b) {
    case CaptionButton::Minimize: return {"Minimize", "icons/minus.svg", 14, Area::Minimize};
    case CaptionButton::Maximize: return {"Maximize", "icons/square.svg", 11, Area::Maximize};
    // Restore takes the place of Maximize in the row, so it reports the same control area.
    case CaptionButton::Restore: return {"Restore", "icons/copy.svg", 12, Area::Maximize};
    // Close leaves the switch for the return below, which gives the function a result on every
    // path.
    case CaptionButton::Close: break;
  }
  return {"Close", "icons/x.svg", 16, Area::Close};
}

// The drag area's pressed flag.
struct Armed {
  bool armed = false;
};

}  // namespace

const char* caption_label(CaptionButton button) { return info(button).label; }

CaptionLook caption_look(CaptionButton button, const theme::Theme& theme, float h) {
  // h is the hover amount from 0 to 1. At 0 the red fill is fully transparent and the icon has the
  // text colour; at 1 the fill is solid and the icon white.
  if (button == CaptionButton::Close)
    return {framework::rgb(0xC42B1C).opacity(h),
            theme::colors::mixed(theme.colors.text_primary, framework::white(), h)};
  // The other buttons only gain a faint tint, white on dark themes and black on light ones: half
  // hovered on a dark theme gives an opacity of 0.04. Their icon colour stays put.
  const Hsla tint =
      theme.is_dark ? framework::white().opacity(0.08f * h) : framework::black().opacity(0.06f * h);
  return {tint, theme.colors.text_primary};
}

void run_caption_action(CaptionButton button, framework::Window& window, framework::App& app) {
  switch (button) {
    case CaptionButton::Minimize: window.minimize(); return;
    case CaptionButton::Maximize:
    case CaptionButton::Restore: window.zoom(); return;
    case CaptionButton::Close: app.close_window(window); return;
  }
}

framework::AnyElement render_caption_button(CaptionButton which, framework::Window& window,
                                            framework::App& app) {
  const CaptionInfo i = info(which);
  // The closures below capture the theme by value, so they hold their own copy and do not refer
  // back to the app's theme when they run later.
  const auto& theme = theme::ActiveTheme::theme(app);
  // The fill and the icon follow the pointer without a frame built.
  auto tint = [which, theme](float h) { return caption_look(which, theme, h).icon; };
  framework::AnyElement icon;
  if (which == CaptionButton::Restore) {
    // The copy icon mirrored left to right.
    icon = framework::canvas(nullptr, [path = i.icon, tint](framework::Bounds b, framework::Window& w,
                                                            framework::App&) {
             // Mirroring about the centre of the bounds keeps the icon in its box; a plain scale
             // of -1 would flip it about the origin instead. The pop must follow so that later
             // drawing is not mirrored.
             w.push_transform(framework::TransformationMatrix::scale(-1, 1).about(b.center()));
             w.paint_hover_svg(b, path, tint);
             w.pop_transform();
           }).style([size = i.icon_size](framework::Style& s) { s.width = s.height = px(size); });
  } else {
    icon = framework::svg(i.icon).size(px(i.icon_size)).flex_shrink_0().hover_color(tint);
  }
  auto el = Help::help(button(i.label, i.label, true, window, app), i.label)
                .window_control_area(i.area)
                .w(px(46))
                .h_full()
                .flex()
                .items_center()
                .justify_center()
                .hover_fill(control_hover_fill([which, theme](float h) {
                  return std::optional(caption_look(which, theme, h).background);
                }))
                .on_click([which](const framework::ClickEvent&, framework::Window& w, framework::App& a) {
                  run_caption_action(which, w, a);
                })
                .child(std::move(icon));
  // At the window's edge an outer halo would be cut off.
  return framework::AnyElement(with_inner_focus_ring(std::move(el), i.label, window, app));
}

// Lists the buttons from left to right. Close is added unconditionally and comes last, so a window
// that can be neither minimized nor maximized shows it alone. Minimize and Maximize each need both
// the ability and the window's own setting, and a maximized window offers Restore instead.
std::vector<CaptionButton> CaptionButtons::shown(const framework::WindowFacts& f) {
  std::vector<CaptionButton> out;
  if (f.can_minimize && f.minimizable) out.push_back(CaptionButton::Minimize);
  if (f.can_maximize && f.resizable)
    out.push_back(f.maximized ? CaptionButton::Restore : CaptionButton::Maximize);
  out.push_back(CaptionButton::Close);
  return out;
}

framework::AnyElement CaptionButtons::render(framework::Window& window, framework::App& app) const {
  auto row = framework::div().absolute().top(px(0)).right(px(0)).h(px(32)).flex().flex_row();
  // The move only selects the builder's rvalue form; row itself is added to and stays in use for
  // the next button.
  for (CaptionButton b : shown(window.facts())) std::move(row).child(render_caption_button(b, window, app));
  return framework::AnyElement(std::move(row));
}

// Moves the window only once the pointer moves after a left press, so a plain click or a double
// click does not start a move. The press sets the flag, the first move uses it up, and a release
// inside or outside the area clears it. The handlers capture the same state, which outlives this
// call. A right press opens the window menu at the pointer.
framework::StatefulDiv drag_area(const char* id, framework::Window& window, framework::App&) {
  auto armed = window.element_state<Armed>(id);
  using framework::MouseButton;
  return framework::div()
      .id(id)
      .window_control_area(framework::WindowControlArea::Drag)
      .on_mouse_down(MouseButton::Left,
                     [armed](const framework::MouseDownEvent& e, framework::Window& w, framework::App& app) {
                       // A toolkit button inside the area took this press.
                       if (auto* press = app.try_global<ControlPress>(); press && press->position &&
                                                                         press->position->x == e.position.x &&
                                                                         press->position->y == e.position.y)
                         return;
                       // The second press of a double click must not arm a move. It zooms the
                       // window if that is resizable and otherwise does nothing more.
                       if (e.click_count == 2) {
                         armed->armed = false;
                         if (w.facts().resizable) w.zoom();
                         return;
                       }
                       armed->armed = true;
                     })
      .on_mouse_up(MouseButton::Left, [armed](const framework::MouseUpEvent&, framework::Window&,
                                              framework::App&) { armed->armed = false; })
      .on_mouse_up_out(MouseButton::Left, [armed](const framework::MouseUpEvent&, framework::Window&,
                                                  framework::App&) { armed->armed = false; })
      .on_mouse_move([armed](const framework::MouseMoveEvent&, framework::Window& w, framework::App&) {
        // Clears the flag before starting the move, so the move events that follow do not start
        // another.
        if (std::exchange(armed->armed, false)) w.start_move();
      })
      .on_mouse_down(MouseButton::Right, [](const framework::MouseDownEvent& e, framework::Window& w,
                                            framework::App&) { w.show_window_menu(e.position); });
}

namespace {

struct HandleSpec {
  const char* id;
  framework::CursorStyle cursor;
  // Edges touch one side and corners two; both the placing in handle() and the tiling test in
  // shown_handles() work from these flags.
  bool top, right, bottom, left;  // the sides it touches
};

HandleSpec spec(framework::ResizeEdge e) {
  using C = framework::CursorStyle;
  using E = framework::ResizeEdge;
  switch (e) {
    case E::Top: return {"resize-top", C::ResizeUpDown, true, false, false, false};
    case E::Bottom: return {"resize-bottom", C::ResizeUpDown, false, false, true, false};
    case E::Left: return {"resize-left", C::ResizeLeftRight, false, false, false, true};
    case E::Right: return {"resize-right", C::ResizeLeftRight, false, true, false, false};
    case E::TopLeft: return {"resize-top-left", C::ResizeUpLeftDownRight, true, false, false, true};
    case E::TopRight: return {"resize-top-right", C::ResizeUpRightDownLeft, true, true, false, false};
    case E::BottomLeft: return {"resize-bottom-left", C::ResizeUpRightDownLeft, false, false, true, true};
    case E::BottomRight: break;
  }
  return {"resize-bottom-right", C::ResizeUpLeftDownRight, false, true, true, false};
}

// Corners come after the edges because the edge strips run the full length of a side and overlap
// the corner squares, so the corners are added on top of them.
constexpr framework::ResizeEdge kHandleOrder[] = {
    framework::ResizeEdge::Top,        framework::ResizeEdge::Bottom,     framework::ResizeEdge::Left,
    framework::ResizeEdge::Right,      framework::ResizeEdge::TopLeft,    framework::ResizeEdge::TopRight,
    framework::ResizeEdge::BottomLeft, framework::ResizeEdge::BottomRight};

// A window that fills its screen has no free edges, and one decorated by the system gets its frame
// from there.
bool shows_chrome(const framework::WindowFacts& f) {
  return f.decorations == framework::DecorationMode::Client && !f.fullscreen && !f.maximized;
}

}  // namespace

framework::StatefulDiv handle(framework::ResizeEdge edge) {
  const HandleSpec s = spec(edge);
  auto el = framework::div().id(s.id).absolute().cursor(s.cursor);
  // A corner touches one side of each pair. It becomes a 12 px square, while an edge becomes a
  // strip 5 px thick.
  const bool corner = (s.top || s.bottom) && (s.left || s.right);
  if (s.top) std::move(el).top(px(0));
  if (s.bottom) std::move(el).bottom(px(0));
  if (s.left) std::move(el).left(px(0));
  if (s.right) std::move(el).right(px(0));
  if (corner) {
    std::move(el).w(px(12)).h(px(12));
  } else if (s.top || s.bottom) {
    // The strip is pinned to both ends, so it stretches with the window without its length being
    // known here.
    std::move(el).left(px(0)).right(px(0)).h(px(5));
  } else {
    std::move(el).top(px(0)).bottom(px(0)).w(px(5));
  }
  return std::move(el).on_mouse_down(framework::MouseButton::Left,
                                     [edge](const framework::MouseDownEvent&, framework::Window& w,
                                            framework::App&) { w.start_resize(edge); });
}

// Empty when the window shows no frame of its own or cannot be resized.
std::vector<framework::ResizeEdge> shown_handles(const framework::WindowFacts& f) {
  std::vector<framework::ResizeEdge> out;
  if (!shows_chrome(f) || !f.resizable) return out;
  for (auto e : kHandleOrder) {
    const HandleSpec s = spec(e);
    // A handle goes if even one of its sides is tiled, so a corner needs both sides free. Tiled on
    // the left, the window loses Left, TopLeft and BottomLeft and keeps the other five.
    if ((s.top && f.tiling.top) || (s.right && f.tiling.right) || (s.bottom && f.tiling.bottom) ||
        (s.left && f.tiling.left))
      continue;
    out.push_back(e);
  }
  return out;
}

// Gives nothing at all for a window without a frame of its own. One that merely cannot be resized
// still gets the border, only without handles, because shown_handles() checks that separately.
std::optional<framework::AnyElement> resize_edges(framework::Window& window, framework::App& app) {
  const framework::WindowFacts f = window.facts();
  if (!shows_chrome(f)) return std::nullopt;
  const auto& theme = theme::ActiveTheme::theme(app);
  // The frame covers the whole window, and a tiled side gets a border width of 0, so no line is
  // drawn along it.
  auto frame = framework::div()
                   .absolute()
                   .inset(px(0))
                   .border_widths({f.tiling.top ? 0.f : 1.f, f.tiling.right ? 0.f : 1.f,
                                   f.tiling.bottom ? 0.f : 1.f, f.tiling.left ? 0.f : 1.f})
                   .border_color(theme.overlay_tint(theme.is_dark ? 0.14f : 0.18f));
  for (auto e : shown_handles(f)) std::move(frame).child(handle(e));
  return framework::AnyElement(std::move(frame));
}

}  // namespace tavrin::ui
