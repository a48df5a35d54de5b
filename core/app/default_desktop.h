#pragma once
// The desktop layer chosen for this session (X11, Hyprland or another
// Wayland compositor); provided by the Linux desktop layer.

#include <memory>

#include "core/platform/desktop.h"

namespace tavrin_core::platform {

std::unique_ptr<Desktop> desktop();

}  // namespace tavrin_core::platform
