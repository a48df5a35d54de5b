#pragma once

// The system's light or dark appearance: the desktop portal's colour scheme
// (org.freedesktop.appearance "color-scheme"), followed through its change
// signal; without a portal answer, the lightness of the platform palette.

#include <cstdint>
#include <functional>

#include "interface/framework/entity.h"

namespace tavrin::framework {

enum class Appearance : std::uint8_t { Light, Dark };

// The appearance as last known. The first call asks the portal; until it
// answers (or when it cannot), the palette decides.
Appearance system_appearance();

// fn(appearance) on the interface thread each time the appearance changes.
[[nodiscard]] Subscription observe_appearance(std::function<void(Appearance)> fn);

}  // namespace tavrin::framework
