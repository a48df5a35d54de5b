/*
 * Computes where the recording window goes and which clicks it takes, then applies the result to
 * the platform panel. The free functions only calculate, from the snapshot, the layout and the
 * screen. RecordingWindow::open uses them to choose a layout and fill the record, then places the
 * window, sets its click regions and presents it, in that order. Later changes are written into
 * the record first and take effect through apply_layout or follow_pointer.
 */
#include "interface/app/windows/recording_window.h"

namespace tavrin::windows::recording_window {

namespace {

using Kind = PanelLayout::Kind;
using features::recording::Rect;

constexpr double kStripHeight = 200;

// Both opening_layout and reopens rely on this choice, so a glow opened during a recording is not
// judged wrong for the same screen afterwards.
Kind glow_kind(const panel::PanelScreen& screen) {
  return screen.overlay_capable ? Kind::FullScreen : Kind::EdgeGlow;
}

// Moves a rectangle from screen coordinates to the window's own: for a window at x 800, a screen
// starting at x 0 starts at -800.
Rect relative(const panel::Rect& r, const panel::Rect& origin) {
  return {r.x - origin.x, r.y - origin.y, r.width, r.height};
}

}  // namespace

PanelLayout opening_layout(const tavrin_core::state::AppStateSnapshot& snapshot, const PanelLayout& requested,
                           const panel::PanelScreen& screen) {
  // A pending paste comes before the recording phase and the requested layout, and its panel has a
  // fixed size.
  if (snapshot.pending_paste_text)
    return snapshot.is_session ? PanelLayout{Kind::Panel, 392, 186} : PanelLayout{Kind::Panel, 320, 264};
  if (snapshot.recording_phase.kind == tavrin_core::state::RecordingPhase::Idle) return requested;
  if (glow_kind(screen) == Kind::FullScreen) return {Kind::FullScreen, 0, 0};
  // The strip's height goes in the first number, where rectangle and changes look for it; the
  // second is not used for this kind.
  return {Kind::EdgeGlow, kStripHeight, 0};
}

std::optional<std::vector<ClickRegion>> opening_click_regions(const PanelLayout& layout) {
  if (layout.kind == Kind::Panel) return std::nullopt;
  return std::vector<ClickRegion>{};
}

panel::Rect rectangle(const PanelLayout& layout, const panel::PanelScreen& screen) {
  // The core's first number is a panel's width or a strip's height.
  const double first = layout.width, second = layout.height;
  panel::Rect area = screen.bounds;
  double width = area.width, height = area.height;
  switch (layout.kind) {
    case Kind::Panel:
      area = screen.visible_bounds;
      width = first;
      height = second;
      break;
    case Kind::EdgeGlow: height = first; break;
    case Kind::FullScreen: break;
  }
  // A 392 by 186 panel in a 1920 by 1040 work area at 0, 0 gets x = (1920 - 392) * 0.5 = 764 and y
  // = 1040 - 186 = 854.
  return {area.x + (area.width - width) * 0.5, area.y + area.height - height, width, height};
}

// The window's rectangle stays in screen coordinates, while the screen and its work area are given
// relative to the window's corner.
features::recording::RecordingPlacement placement(const panel::Rect& window, const PanelLayout& layout,
                                                  const panel::PanelScreen& screen) {
  return {{window.x, window.y, window.width, window.height},
          layout.kind != Kind::Panel,
          relative(screen.bounds, window),
          relative(screen.visible_bounds, window),
          screen.display,
          screen.overlay_capable};
}

bool reopens(const tavrin_core::state::AppStateSnapshot& snapshot, const PanelLayout& current,
             const panel::PanelScreen& screen) {
  if (snapshot.pending_paste_text) return current.kind != Kind::Panel;
  if (snapshot.recording_phase.kind == tavrin_core::state::RecordingPhase::Idle) return true;
  return current.kind != glow_kind(screen);
}

// Compares only the numbers rectangle uses for the kind, so a strip going from 200, 0 to 200, 50
// is unchanged. The kinds themselves are not compared; Windows::handle does that first.
bool changes(const PanelLayout& current, const PanelLayout& next) {
  switch (next.kind) {
    case Kind::FullScreen: return false;
    case Kind::EdgeGlow: return !(next.width == current.width);
    case Kind::Panel: return !(next.width == current.width) || !(next.height == current.height);
  }
  return true;
}

std::optional<RecordingWindow> RecordingWindow::open(const framework::Entity<state::AppState>& state,
                                                     const PanelLayout& layout, bool takes_focus,
                                                     framework::App& app, const ViewFactory& views) {
  // One snapshot serves both the rectangle given to panel::open and the layout recorded
  // afterwards, so the two follow from the same state.
  const auto snapshot = state.read(app).snapshot;
  // The view is made inside the callback below; this shared slot carries it out to the record.
  auto view = std::make_shared<View>();
  auto opened = panel::open(
      app, takes_focus,
      [&](const panel::PanelScreen& s) { return rectangle(opening_layout(snapshot, layout, s), s); },
      [&](framework::Window& w, framework::App& a) -> panel::Root {
        *view = views(state, w, a);
        return view->root;
      });
  if (!opened) return std::nullopt;
  RecordingWindow record;
  record.screen = opened->screen;
  // Chosen again for the screen the panel reports, since its overlay capability decides between
  // full screen and strip.
  record.layout = opening_layout(snapshot, layout, opened->screen);
  record.click_regions = opening_click_regions(record.layout);
  record.window = opened->window;
  record.takes_focus = takes_focus;
  record.view = std::move(view);
  record.apply_layout(app);
  record.follow_pointer(record.click_regions);
  record.present(takes_focus);
  return record;
}

void RecordingWindow::apply_layout(framework::App& app) const {
  const panel::Rect rect = rectangle(layout, screen);
  const auto told = placement(rect, layout, screen);
  window.update([&](framework::Window& w) {
    // The view learns its placement in the same update that moves the window. Without a place
    // function, only the window moves.
    if (view && view->place) view->place(told, app);
    panel::place(w, rect);
  });
}

void RecordingWindow::follow_pointer(const std::optional<std::vector<ClickRegion>>& regions) const {
  std::optional<std::vector<panel::Rect>> rects;
  // No list and an empty list must stay distinct for pass_clicks, so emplace runs even when there
  // are no regions to copy.
  if (regions) {
    rects.emplace();
    for (const auto& r : *regions) rects->push_back({r.x, r.y, r.width, r.height});
  }
  window.update([&](framework::Window& w) { panel::pass_clicks(w, rects); });
}

void RecordingWindow::present(bool activate) const {
  window.update([&](framework::Window& w) { panel::present(w, activate); });
}

// Takes the record by value, so the caller gives it up. Only the window handle goes into the
// deferred step; the record's hold on the view ends with this call.
void RecordingWindow::close(RecordingWindow record, framework::App& app) {
  app.defer([handle = record.window] {
    handle.update([](framework::Window& w) {
      panel::release(w);
      w.app().close_window(w);
    });
  });
}

}  // namespace tavrin::windows::recording_window
