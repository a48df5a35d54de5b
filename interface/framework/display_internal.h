#pragma once
// Inside the framework only: a Qt screen as a PlatformDisplay.

#include "interface/framework/display.h"

class QScreen;

namespace tavrin::framework {
PlatformDisplay display_of(const QScreen& screen);
// The connected screen with this display id, if any.
QScreen* screen_of(std::uint64_t id);
}  // namespace tavrin::framework
