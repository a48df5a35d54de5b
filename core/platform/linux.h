#pragma once
// The desktop layer of this system: a thin dispatcher to the X11 backend, to
// Hyprland, or, on other Wayland compositors, the layer without global
// shortcuts and synthesized keystrokes.

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/platform/desktop.h"
#include "core/platform/hyprland.h"
#include "core/platform/linux_apps.h"
#include "core/platform/x11.h"
#include "core/support/channel.h"

namespace tavrin_core::platform {

class Linux final : public Desktop {
 public:
  struct X11 {
    std::mutex mutex;
    // Every listener started; each is stopped and joined with the layer.
    std::vector<x11::Listener> listeners;
    // The channel to the newest listener; empty until a listener started.
    // Declared after the listeners, so it goes first.
    std::optional<support::Sender<std::vector<shortcut::HotkeyShortcut>>> sender;
  };
  struct Hyprland {
    std::shared_ptr<hyprland::Hyprland> handle;
  };
  struct Wayland {};

  // The variant of this session: WAYLAND_DISPLAY and a Hyprland that answers.
  static std::unique_ptr<Linux> from_environment();

  enum class Kind { X11, Hyprland, Wayland };
  Kind kind() const;

  std::string display_server() const override;
  DesktopEnvironment environment() const override;
  models::Permissions permissions() const override;
  // They follow the display server alone.
  bool permissions_may_change() const override { return false; }
  std::optional<std::string> permission_settings_url(models::PermissionKind kind) const override;
  std::vector<models::InstalledApplication> installed_applications() const override;
  std::optional<std::string> app_icon(const std::string& path) const override;
  std::optional<FrontApp> frontmost_app() const override;
  std::optional<bool> has_focused_window() const override;
  FrontWindow front_window() const override;
  FocusedInput focused_input() const override;
  std::expected<void, std::string> send_keystroke(Keystroke keystroke) override;
  std::expected<bool, std::string> send_keystroke_to(Keystroke keystroke, uint64_t window) override;
  std::expected<bool, std::string> send_keystroke_after(
      Keystroke keystroke, uint64_t window,
      const std::function<std::expected<void, std::string>()>& first) override;
  std::expected<void, std::string> listen_for_hotkeys(HotkeyCallback callback) override;
  void set_consumed_shortcuts(std::vector<shortcut::HotkeyShortcut> shortcuts) override;
  bool has_light_taskbar() const override;

 private:
  explicit Linux(std::variant<std::unique_ptr<X11>, Hyprland, Wayland> variant)
      : variant_(std::move(variant)) {}

  // The backend's active window; nothing where the desktop has no way to ask.
  std::optional<std::expected<std::optional<WindowInfo>, std::string>> active_window() const;

  std::variant<std::unique_ptr<X11>, Hyprland, Wayland> variant_;
};

// The focused application for an active window: the first application of the
// list whose StartupWMClass, then desktop file id, then last dot-separated
// part of the id equals the window's class or instance (ASCII case ignored);
// otherwise the window itself with the executable at `executable`.
FrontApp front_app_for_window(const WindowInfo& window, std::span<const linux::DesktopApp> apps,
                              std::string executable);

// The target of /proc/{pid}/exe, invalid UTF-8 replaced; empty when unreadable.
std::string executable_path(uint32_t pid);

}  // namespace tavrin_core::platform
