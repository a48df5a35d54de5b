#pragma once
// The X11 half of panel windows: one connection of our own to the X server,
// kept for the process, and the requests on it (placement, focus hand-over,
// input shapes, monitors, work area and compositing). Device pixels on the
// wire, logical pixels in and out.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "interface/platform/panel/panel.h"

struct xcb_connection_t;

namespace tavrin::platform::panel::linux {

// The process's X11 record, made on first use; absent when there is no X
// server (then every X11 path falls back or does nothing).
struct X11 {
  xcb_connection_t* connection = nullptr;
  std::uint32_t root = 0;
  std::uint32_t workarea = 0;      // "_NET_WORKAREA"
  std::uint32_t compositing = 0;   // "_NET_WM_CM_S" + the default screen number
  std::uint16_t screen_width = 0;  // device pixels
};
const X11* x11();

// The X11 window behind a framework window, when it is one and the record exists.
std::optional<std::uint32_t> x11_window(const framework::Window& window);

// The monitor at a point (device pixels), its work area and whether a
// compositing manager runs, in logical pixels at `scale`.
std::optional<PanelScreen> x11_screen_at(double x, double y, double scale);
// The monitor under the pointer, at the scale that maps `logical_width` to the root's width.
std::optional<PanelScreen> x11_pointer_screen(double logical_width);

// Runs fn once the window is viewable: a window that is not mapped yet (the
// window manager maps it a little later) can neither take the focus nor be
// asked about by the window manager. Retried every 20 ms for two seconds.
void when_viewable(framework::Window& window, std::uint32_t id, std::function<void()> fn);

// SetInputFocus at CurrentTime; revert_to is an XCB_INPUT_FOCUS_* value.
void focus(std::uint32_t window, std::uint8_t revert_to);
// InternAtom, creating the atom when missing.
std::pair<bool, std::uint32_t> atom(std::string_view name);

// The panel that took the keyboard focus and the window that had it.
struct TakenFocus {
  std::uint32_t panel = 0;
  std::uint32_t previous = 0;
  bool operator==(const TakenFocus&) const = default;
};
std::optional<TakenFocus> focus_taken();

// The X11 paths of panel.h's operations.
void place(framework::Window& window, std::uint32_t id, const Rect& rect);
void present(framework::Window& window, std::uint32_t id);
void release(std::uint32_t id);
void pass_clicks(std::uint32_t id, double scale, const std::optional<std::vector<Rect>>& regions);

}  // namespace tavrin::platform::panel::linux
