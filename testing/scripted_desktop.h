#pragma once
// A desktop layer whose answers a test scripts and whose uses it records:
// the frontmost application, permissions, installed applications and icons,
// keystrokes sent (or failing), the hotkey callback the core registers (a
// test presses keys through it) and the shortcuts handed over to be
// consumed. The script is shared: the core owns the Desktop made from it,
// the test keeps the script.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "core/platform/desktop.h"
#include "core/shortcut.h"

namespace tavrin_testing {

class ScriptedDesktop : public std::enable_shared_from_this<ScriptedDesktop> {
 public:
  using Desktop = tavrin_core::platform::Desktop;

  static std::shared_ptr<ScriptedDesktop> create();

  // A Desktop answering from this script.
  std::unique_ptr<Desktop> desktop();
  // For Core::open's parts.
  std::function<std::unique_ptr<Desktop>()> factory();

  // Answers ("x11", Standard, all Granted, nothing installed, no front
  // application, Unknown input, dark taskbar, keystrokes succeed).
  void set_display_server(std::string name);
  void set_environment(tavrin_core::platform::DesktopEnvironment environment);
  void set_permissions(tavrin_core::models::Permissions permissions);
  void set_permission_settings_url(tavrin_core::models::PermissionKind kind, std::optional<std::string> url);
  void set_installed_applications(std::vector<tavrin_core::models::InstalledApplication> applications);
  void set_app_icon(const std::string& path, std::optional<std::string> data_url);
  void set_frontmost_app(std::optional<tavrin_core::platform::FrontApp> app);
  // Whether a window has the focus; nothing (the default): cannot tell.
  void set_focused_window(std::optional<bool> focused);
  void set_focused_input(tavrin_core::platform::FocusedInput input);
  void set_text_around_cursor(std::optional<tavrin_core::platform::CursorText> text);
  // Every later keystroke fails with this text (none: they succeed).
  void fail_keystrokes(std::optional<std::string> error);
  // Only `keystroke` fails with this text (none: it succeeds again).
  void fail_keystroke(tavrin_core::platform::Keystroke keystroke, std::optional<std::string> error);
  // listen_for_hotkeys fails with this text (none: it takes the callback).
  void fail_listening(std::optional<std::string> error);
  void set_light_taskbar(bool light);
  // The next permissions read takes its answer and then waits, until
  // released, before handing it back (a slow desktop).
  void hold_next_permission_read();
  void release_permission_read();

  // Hands a key event to the registered callback, on the calling thread.
  // False when no callback was registered.
  bool press(const tavrin_core::shortcut::KeyEvent& event);

  // What the core did.
  std::vector<tavrin_core::platform::Keystroke> keystrokes() const;
  std::vector<tavrin_core::models::PermissionKind> permission_requests() const;
  std::vector<std::vector<tavrin_core::shortcut::HotkeyShortcut>> consumed_shortcuts() const;
  std::vector<std::size_t> selections() const;
  std::vector<tavrin_core::platform::FrontApp> activations() const;
  bool is_listening() const;
  // How many times the permissions were read.
  std::size_t permission_reads() const;
  // Waits until the permissions were read at least `count` times.
  bool wait_for_permission_reads(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  class Layer;
  ScriptedDesktop() = default;

  mutable std::mutex mutex_;
  mutable std::condition_variable read_;
  std::string display_server_ = "x11";
  tavrin_core::platform::DesktopEnvironment environment_;
  tavrin_core::models::Permissions permissions_;
  std::map<tavrin_core::models::PermissionKind, std::string> settings_urls_;
  std::vector<tavrin_core::models::InstalledApplication> applications_;
  std::map<std::string, std::string> icons_;
  std::optional<tavrin_core::platform::FrontApp> frontmost_;
  std::optional<bool> focused_window_;
  tavrin_core::platform::FocusedInput focused_input_ = tavrin_core::platform::FocusedInput::Unknown;
  std::optional<tavrin_core::platform::CursorText> cursor_text_;
  std::optional<std::string> keystroke_error_;
  std::map<tavrin_core::platform::Keystroke, std::string> single_keystroke_errors_;
  std::optional<std::string> listen_error_;
  bool light_taskbar_ = false;
  tavrin_core::platform::HotkeyCallback callback_;
  std::vector<tavrin_core::platform::Keystroke> keystrokes_;
  std::vector<tavrin_core::models::PermissionKind> permission_requests_;
  std::vector<std::vector<tavrin_core::shortcut::HotkeyShortcut>> consumed_;
  std::vector<std::size_t> selections_;
  std::vector<tavrin_core::platform::FrontApp> activations_;
  std::size_t permission_reads_ = 0;
  bool hold_next_read_ = false;
  bool holding_ = false;
};

}  // namespace tavrin_testing
