#pragma once
// Panel windows: the borderless windows that float over other applications
// (the recording window, toasts). Opened on the screen the user works on,
// placed and resized, given the keyboard focus and back, and made to let
// clicks through where they show nothing. On X11 through the server itself,
// in device pixels; elsewhere (Wayland) through the framework: layer-shell
// surfaces, input regions, resize and activation.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "interface/framework/window.h"

namespace tavrin::platform::panel {

// Logical pixels.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The screen a panel is placed on.
struct PanelScreen {
  // The framework's display id, when known.
  std::optional<std::uint64_t> display;
  Rect bounds;
  // The work area: the part of the screen bars and docks leave free.
  Rect visible_bounds;
  // A transparent full-screen overlay can be shown there.
  bool overlay_capable = false;
  bool operator==(const PanelScreen&) const = default;
};

// The layer-shell namespace of every panel surface.
inline constexpr const char* kNamespace = "tavrin-recording-panel";

// From the screen offered to the panel's rectangle.
using BoundsRule = std::function<Rect(const PanelScreen&)>;
// The window's root, built once for the new window.
using Root = std::function<framework::AnyElement(framework::Window&, framework::App&)>;
using ViewBuilder = std::function<Root(framework::Window&, framework::App&)>;

struct OpenedPanel {
  framework::WindowHandle window;
  PanelScreen screen;
};

// Opens a panel on the active screen; a compositor that refuses layer-shell
// surfaces gets a pop-up window instead, in the same call and from then on.
// Nothing when no screen is found or the window cannot open (logged).
std::optional<OpenedPanel> open(framework::App& app, bool takes_focus, const BoundsRule& bounds,
                                const ViewBuilder& build);

framework::WindowKind window_kind();
framework::LayerShellOptions layer_shell_options(const PanelScreen& screen, const Rect& panel,
                                                 bool takes_focus);
framework::WindowOptions window_options(const PanelScreen& screen, const Rect& panel, bool takes_focus);

// The screen a new panel opens on: on X11 the monitor under the pointer; on
// Wayland the smallest rectangle every output can show.
std::optional<PanelScreen> active_screen();
// The screen the window is on now; nothing on X11.
std::optional<PanelScreen> compositor_screen(const framework::Window& window);

// Moves and resizes a panel (on Wayland only its size counts: the compositor
// places it by its anchors and margins).
void place(framework::Window& window, const Rect& rect);
// Gives the panel the keyboard focus when `activate`; on X11 the window that
// had it is remembered for release.
void present(framework::Window& window, bool activate);
// Gives the keyboard focus back to the window that had it, if the panel still holds it.
void release(framework::Window& window);
// Where the panel takes clicks (window-relative); an empty list lets every
// click through, nothing makes the whole panel take them.
void pass_clicks(framework::Window& window, const std::optional<std::vector<Rect>>& regions);

// Once the compositor refused a layer-shell surface, for the rest of the process.
bool lacks_layer_shell();

}  // namespace tavrin::platform::panel
