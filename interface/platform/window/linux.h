#pragma once
// Two X11 operations for ordinary windows: resizing about the centre of the
// work area, and keeping a window above all others on every desktop.
// Elsewhere the first is the framework's resize and the second does nothing.

#include "interface/framework/window.h"

namespace tavrin::platform::window::linux {

// Resizes to width by height logical pixels; on X11 centred in the work area
// of the monitor under the window's centre.
void resize_centered(framework::Window& window, float width, float height);
// Asks the window manager to keep the window above others on every desktop.
void float_on_every_space(framework::Window& window);

}  // namespace tavrin::platform::window::linux
