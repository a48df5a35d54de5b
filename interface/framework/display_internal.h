#pragma once
// Inside the framework only: a Qt screen as a PlatformDisplay.

#include "interface/framework/display.h"

class QScreen;

namespace tavrin::framework {
PlatformDisplay display_of(const QScreen& screen);
}
