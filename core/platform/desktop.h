#pragma once
// The core's one view of the running desktop: what has the focus, which
// applications are installed, global shortcuts and synthesized key chords.
// Implementations are callable from several threads at once.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"
#include "core/shortcut.h"

namespace tavrin_core::platform {

enum class Keystroke : uint8_t { Paste, TerminalPaste, Return };

enum class FocusedInput : uint8_t { Editable, NotEditable, Unknown };

struct DesktopEnvironment {
  enum class Kind : uint8_t { Standard, Omarchy };
  Kind kind = Kind::Standard;
  // Hyprland's window rounding in pixels; Omarchy only.
  uint32_t corner_radius = 0;

  bool operator==(const DesktopEnvironment&) const = default;
};

struct CursorText {
  std::string before;
  std::string after;

  bool operator==(const CursorText&) const = default;
};

// The focused application.
struct FrontApp {
  std::string name;
  std::string bundle_identifier;
  // Desktop entry file, or the executable when no entry matched, or empty.
  std::string path;
  std::optional<uint32_t> pid;

  bool is_terminal() const;

  bool operator==(const FrontApp&) const = default;
};

// The focused application and whether any window has the keyboard focus,
// from one look at the desktop; nothing where it cannot tell.
struct FrontWindow {
  std::optional<FrontApp> app;
  std::optional<bool> has_focused_window;
  // The window's id where the desktop names windows: a chord sent with
  // send_keystroke_to goes only into this window.
  std::optional<uint64_t> window;

  bool operator==(const FrontWindow&) const = default;
};

// The active window as a backend reports it.
struct WindowInfo {
  std::string instance;
  std::string class_name;
  std::string title;
  std::optional<uint32_t> pid;

  bool operator==(const WindowInfo&) const = default;
};

// The W3C key names one listener thread sees held. It turns raw presses and
// releases into key events whose modifiers are the other held modifier keys.
class HeldKeys {
 public:
  shortcut::KeyEvent event(std::string_view key, shortcut::KeyEventKind kind);
  // Keeps only the held keys for which `still_down` holds, after the server
  // was asked which keys are down (a release another client swallowed).
  template <class Predicate>
  void retain(Predicate still_down) {
    std::erase_if(held_, [&](const std::string& key) { return !still_down(key); });
  }
  const std::set<std::string, std::less<>>& held() const { return held_; }

 private:
  std::set<std::string, std::less<>> held_;
};

// Called on the listener's own thread, one event at a time.
using HotkeyCallback = std::shared_ptr<const std::function<void(const shortcut::KeyEvent&)>>;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // "x11" or "wayland".
  virtual std::string display_server() const = 0;
  virtual DesktopEnvironment environment() const = 0;
  virtual models::Permissions permissions() const = 0;
  // Whether permissions() may answer differently later; fixed answers are
  // not polled.
  virtual bool permissions_may_change() const { return true; }
  virtual std::optional<std::string> permission_settings_url(models::PermissionKind kind) const = 0;
  // Default: logs that the platform has no request prompt.
  virtual void request_permission(models::PermissionKind kind);
  virtual std::vector<models::InstalledApplication> installed_applications() const = 0;
  // A data URL of the icon of the application whose desktop entry is at path.
  virtual std::optional<std::string> app_icon(const std::string& path) const = 0;
  virtual std::optional<FrontApp> frontmost_app() const = 0;
  // Whether any window has the keyboard focus; nothing when this desktop
  // cannot tell. Default: nothing.
  virtual std::optional<bool> has_focused_window() const;
  // Both of the above. Default: each asked on its own.
  virtual FrontWindow front_window() const;
  // Default: the kernel's node name, or "Linux PC".
  virtual std::string device_name() const;
  virtual FocusedInput focused_input() const = 0;
  // Default: none.
  virtual std::optional<CursorText> text_around_cursor() const;
  // Default: false.
  virtual bool select_before_cursor(std::size_t count);
  // Default: false.
  virtual bool activate_app(const FrontApp& app);
  virtual std::expected<void, std::string> send_keystroke(Keystroke keystroke) = 0;
  // Sends the chord only while `window` (a FrontWindow's) is still the one
  // in front, checked with the chord's own look at the keyboard: false, and
  // nothing sent, otherwise. Default: false (this desktop names no windows).
  virtual std::expected<bool, std::string> send_keystroke_to(Keystroke keystroke, uint64_t window);
  // As send_keystroke_to after `first` (which may run while the chord's
  // look is still on its way); nothing is sent when `first` fails. Default:
  // `first`, then send_keystroke_to.
  virtual std::expected<bool, std::string> send_keystroke_after(
      Keystroke keystroke, uint64_t window, const std::function<std::expected<void, std::string>()>& first);
  virtual std::expected<void, std::string> listen_for_hotkeys(HotkeyCallback callback) = 0;
  virtual void set_consumed_shortcuts(std::vector<shortcut::HotkeyShortcut> shortcuts) = 0;
  virtual bool has_light_taskbar() const = 0;
};

// The desktop layer of this system, chosen once from the environment:
// Hyprland or another Wayland compositor when WAYLAND_DISPLAY is not empty,
// X11 otherwise. Never fails.
std::unique_ptr<Desktop> desktop();

}  // namespace tavrin_core::platform
