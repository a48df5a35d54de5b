#pragma once
// The recording window: a panel window whose root view shows the recording
// panel or the screen-edge glow. Its size and place follow from the layout
// the view reports through the core, the snapshot and the screen it is on.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "interface/app/state.h"
#include "interface/features/recording/placement.h"
#include "interface/platform/panel/panel.h"

namespace tavrin::windows::recording_window {

namespace panel = platform::panel;
using tavrin_core::events::PanelLayout;
using tavrin_core::models::ClickRegion;

// The root view as the window manager holds it: the window's root element,
// and where it is told its placement.
struct View {
  panel::Root root;
  std::function<void(const features::recording::RecordingPlacement&, framework::App&)> place;
};
using ViewFactory =
    std::function<View(const framework::Entity<state::AppState>&, framework::Window&, framework::App&)>;

// The layout a window opening now gets: a pending paste's panel, the
// request's layout while idle, else the glow over the screen (a strip along
// its bottom where no overlay can be shown).
PanelLayout opening_layout(const tavrin_core::state::AppStateSnapshot& snapshot, const PanelLayout& requested,
                           const panel::PanelScreen& screen);
// None for a sized panel (it takes every click); empty for the glow until
// the view reports its regions.
std::optional<std::vector<ClickRegion>> opening_click_regions(const PanelLayout& layout);
// Bottom-centred in the work area (a panel) or on the whole screen.
panel::Rect rectangle(const PanelLayout& layout, const panel::PanelScreen& screen);
features::recording::RecordingPlacement placement(const panel::Rect& window, const PanelLayout& layout,
                                                  const panel::PanelScreen& screen);
// Whether an open window of `current` kind must be opened again for a new
// open request: always while idle, else when the kind it should have differs.
bool reopens(const tavrin_core::state::AppStateSnapshot& snapshot, const PanelLayout& current,
             const panel::PanelScreen& screen);
// Whether a layout of the same kind moves or resizes the window (numbers
// that do not compare, such as NaN, count as different).
bool changes(const PanelLayout& current, const PanelLayout& next);

struct RecordingWindow {
  panel::PanelScreen screen;
  framework::Subscription display_listener;
  PanelLayout layout;
  std::optional<std::vector<ClickRegion>> click_regions;
  framework::WindowHandle window;
  bool takes_focus = false;
  std::shared_ptr<View> view;

  // Opens, lays out, sets the click regions and presents; nothing when no
  // panel opened.
  static std::optional<RecordingWindow> open(const framework::Entity<state::AppState>& state,
                                             const PanelLayout& layout, bool takes_focus, framework::App& app,
                                             const ViewFactory& views);
  void apply_layout(framework::App& app) const;
  void follow_pointer(const std::optional<std::vector<ClickRegion>>& regions) const;
  void present(bool activate) const;
  // Gives the focus back and removes the window, once the current update has ended.
  static void close(RecordingWindow record, framework::App& app);
};

}  // namespace tavrin::windows::recording_window
