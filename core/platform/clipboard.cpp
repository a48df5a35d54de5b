/*
 * Picks the clipboard backend from the environment on each call and words failures for the user; a
 * Wayland backend that fails to open is not retried over X11.
 */
#include "core/platform/clipboard.h"

#include <fmt/format.h>

#include <cstdlib>

namespace tavrin_core::platform {

std::string clipboard_failure_message(std::string_view failure) {
  return fmt::format("Could not use the clipboard: {}", failure);
}

std::expected<std::unique_ptr<Clipboard>, std::string> open_clipboard(const ClipboardOptions& options) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0') return open_wayland_clipboard({}, options);
  return open_x11_clipboard({}, options);
}

}  // namespace tavrin_core::platform
