#pragma once
// The system clipboard as the core uses it: put a text on it, read its text,
// clear it. One connection of its own to the display server, served by a
// thread "tavrin-clipboard", so a text set here stays available to other
// applications for as long as the connection lives (or until another
// application takes the clipboard). Callable from several threads at once.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin_core::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; nothing when it is empty or holds no text (an
  // image, say). Waits a bounded time for the owner to answer.
  virtual std::expected<std::optional<std::string>, std::string> text() = 0;
  virtual std::expected<void, std::string> set_text(std::string text) = 0;
  // Leaves the clipboard empty.
  virtual std::expected<void, std::string> clear() = 0;
};

struct ClipboardOptions {
  // How long a read waits for the clipboard's owner.
  std::chrono::milliseconds read_timeout{1000};
};

// The user-facing sentence for a clipboard failure.
std::string clipboard_failure_message(std::string_view failure);

// The clipboard of the session's display server: Wayland when WAYLAND_DISPLAY
// is set and not empty, X11 otherwise.
std::expected<std::unique_ptr<Clipboard>, std::string> open_clipboard(const ClipboardOptions& options = {});

// X11: `display` as for xcb_connect (empty: DISPLAY).
std::expected<std::unique_ptr<Clipboard>, std::string> open_x11_clipboard(
    const std::string& display, const ClipboardOptions& options = {});

// Wayland through the compositor's data-control protocol; `display` as for
// wl_display_connect (empty: WAYLAND_DISPLAY).
std::expected<std::unique_ptr<Clipboard>, std::string> open_wayland_clipboard(
    const std::string& display, const ClipboardOptions& options = {});

}  // namespace tavrin_core::platform
