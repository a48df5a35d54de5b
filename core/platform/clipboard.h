#pragma once
// The system clipboard as the core uses it: put a text on it, read its text,
// clear it, or keep everything it holds and put that back. One connection of
// its own to the display server, served by a thread "tavrin-clipboard", so
// what is set here stays available to other applications for as long as the
// connection lives (or until another application takes the clipboard).
// Callable from several threads at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::platform {

// One form the clipboard's owner offers (an X11 target or a MIME type) with
// its data. On X11 the owner's property type and format are kept too, so the
// data can be served back exactly as it came.
struct ClipboardItem {
  std::string type;
  std::string data;
  std::string property_type;
  uint8_t format = 8;

  bool operator==(const ClipboardItem&) const = default;
};

// What the clipboard held before a paste: every form it offered, or (when
// they passed the cap) its text alone; neither for an empty or unreadable
// clipboard.
struct ClipboardBefore {
  std::vector<ClipboardItem> forms;
  std::optional<std::string> text;
};

// What a paste finds before its chord, read ahead of it: whether a window
// has the keyboard focus (nothing: the paste asks) and what the clipboard
// holds, with the count of pastes, of restores and of the clipboard's new
// owners when the read began. The paste uses it only when no paste began
// since, and the clipboard only when no restore came and no new owner was
// announced either.
struct PasteReadAhead {
  std::optional<bool> has_focused_window;
  ClipboardBefore before;
  uint64_t pastes = 0;
  uint64_t restores = 0;
  // Nothing where the clipboard announces no owners.
  std::optional<uint64_t> owners = std::nullopt;
};

struct ClipboardContents {
  // In the owner's order; empty for an empty clipboard.
  std::vector<ClipboardItem> items;
  // The owner offered more than the read's cap; `items` is then empty.
  bool too_large = false;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; nothing when it is empty or holds no text (an
  // image, say). Waits a bounded time for the owner to answer.
  virtual std::expected<std::optional<std::string>, std::string> text() = 0;
  virtual std::expected<void, std::string> set_text(std::string text) = 0;
  // Leaves the clipboard empty.
  virtual std::expected<void, std::string> clear() = 0;
  // Every form the clipboard holds, up to `max_bytes` in all, within the
  // read's bounds.
  virtual std::expected<ClipboardContents, std::string> contents(size_t max_bytes) = 0;
  // Offers `items` as the clipboard, each form with its own data.
  virtual std::expected<void, std::string> set_contents(std::vector<ClipboardItem> items) = 0;
  // Before the connection closes: hands what this clipboard owns to a
  // running clipboard manager, so it stays after the process ends. Nothing
  // happens when no manager runs or the clipboard is another's.
  virtual void hand_over() {}
  // How many new owners of the clipboard (this one included) the display
  // server has announced since it opened; nothing where it announces none.
  virtual std::optional<uint64_t> owners() const { return std::nullopt; }
};

// Above this size a read ends as unreadable.
constexpr size_t kClipboardReadCap = 32u << 20;

struct ClipboardOptions {
  // How long a read waits for the clipboard's owner to answer (for data sent
  // in chunks: for each next chunk).
  std::chrono::milliseconds read_timeout{1000};
  // How long one read may take in all, however the owner answers.
  std::chrono::milliseconds read_limit{4000};
  // The most a text read takes in.
  size_t max_bytes = kClipboardReadCap;
  // How long a hand-over waits for the clipboard manager.
  std::chrono::milliseconds hand_over_limit{2000};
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
