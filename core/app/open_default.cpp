// Core::open() with the parts of the running system. Kept in its own file so
// that programs which give their own parts need no desktop layer.

#include "core/app/open.h"
#include "core/platform/desktop.h"

namespace tavrin_core::app {

std::expected<Opened, CommandError> Core::open() {
  OpenParts parts;
  parts.desktop = platform::desktop;
  return open(std::move(parts));
}

}  // namespace tavrin_core::app
