#pragma once
// The root view of the floating recording window: it chooses what the
// window shows from the snapshot, hosts the window's menu layer and reports
// the open menu's bounds to its content, and takes Escape.

#include <optional>
#include <variant>

#include "interface/app/state.h"
#include "interface/features/recording/edge_glow/overlay.h"
#include "interface/features/recording/measured_bounds.h"
#include "interface/features/recording/panel/panel.h"
#include "interface/features/recording/placement.h"
#include "interface/framework/window.h"

namespace tavrin::features::recording {

namespace content {
struct None {};
struct Panel {
  framework::Entity<panel::RecordingPanel> panel;
};
struct Glow {
  framework::Entity<edge_glow::overlay::EdgeGlowOverlay> overlay;
};
}  // namespace content
// What the window shows.
using Content = std::variant<content::None, content::Panel, content::Glow>;

enum class ContentKind : std::uint8_t { None, Panel, Glow };
// The content rule: a pending paste brings up the panel; an idle phase
// keeps what is shown; any other phase shows the glow.
ContentKind content_rule(const Snapshot& snapshot, ContentKind current);

// Whether the window drifted from its placement by a pixel or more (or
// either size is not a number), so that it must be placed again.
bool placement_drifted(framework::Size window_size, const RecordingPlacement& placement);

// Tells the hotkeys, while it lives, that `menu` is open in the recording
// window: the first Escape from the desktop then closes the menu and
// nothing else; a later one (before the window draws without the menu) is
// Escape again.
class MenuEscape {
 public:
  MenuEscape(const void* menu, std::function<void()> close);
  MenuEscape(const MenuEscape&) = delete;
  MenuEscape& operator=(const MenuEscape&) = delete;
  ~MenuEscape();
  const void* const menu;
};

class RecordingWindowView {
 public:
  static framework::Entity<RecordingWindowView> create(const framework::Entity<state::AppState>& app_state,
                                                       framework::Window& window, framework::App& app);

  framework::AnyElement render(framework::Window& window, framework::Context<RecordingWindowView>& cx);
  // The window manager's placement of the window; it tells the screen too.
  void place(const RecordingPlacement& placement, framework::Context<RecordingWindowView>& cx);
  void set_screen(std::optional<edge_glow::overlay::ScreenDescription> screen,
                  framework::Context<RecordingWindowView>& cx);
  void follow_app_state(framework::Window& window, framework::Context<RecordingWindowView>& cx);
  void on_key_down(const framework::KeyDownEvent& event, framework::Window& window,
                   framework::Context<RecordingWindowView>& cx);

  ContentKind content_kind() const;
  // Places the window again when the window manager resized it on its own.
  void guard_size(framework::Window& window) const;

  framework::Entity<state::AppState> app_state;
  Content content;
  framework::FocusHandle focus;
  MeasuredBounds menu_bounds;
  std::optional<RecordingPlacement> placement;
  std::optional<edge_glow::overlay::ScreenDescription> screen;
  framework::Subscription observation;
  framework::Subscription resized;
  std::shared_ptr<MenuEscape> menu_escape;
};

}  // namespace tavrin::features::recording
