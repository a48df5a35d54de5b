#pragma once

// The system's light or dark appearance: the desktop portal's colour scheme
// (org.freedesktop.appearance "color-scheme"), followed through its change
// signal; without a portal answer, the lightness of the platform palette.

#include <cstdint>
#include <functional>

#include "interface/framework/app.h"
#include "interface/framework/entity.h"

namespace tavrin::framework {

enum class Appearance : std::uint8_t { Light, Dark };

// The appearance as last known. The application's first call asks the
// portal and follows its changes from then on; until it answers (or when it
// cannot), the palette decides.
Appearance system_appearance(App& app);

// From now on the desktop's animation setting (GNOME's "enable-animations",
// read through the portal) sets App::reduced_motion, on at once and on
// each change. Without a portal answer the switch stays as it is.
void follow_desktop_motion(App& app);

// fn(appearance, app) on the interface thread each time the appearance changes.
[[nodiscard]] Subscription observe_appearance(App& app, std::function<void(Appearance, App&)> fn);

}  // namespace tavrin::framework
