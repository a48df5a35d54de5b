#pragma once
// Hyprland's global shortcuts on a real compositor, for a client that is
// otherwise sway's: a Wayland socket that passes each client's traffic
// through to sway unchanged, adds the hyprland_global_shortcuts_manager_v1
// global to every registry and serves that protocol itself. The test presses
// and releases the shortcuts the client registered, as Hyprland delivers a
// bound key. Objects of the added protocol are kept in step with sway's id
// map by a wl_display.sync in their place, whose answers are not passed on.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace tavrin_testing {

class ShortcutsOverSway {
 public:
  // Passes through to the compositor listening at `upstream` (a socket path).
  static std::expected<std::unique_ptr<ShortcutsOverSway>, std::string> start(const std::string& upstream);
  ~ShortcutsOverSway();
  ShortcutsOverSway(const ShortcutsOverSway&) = delete;
  ShortcutsOverSway& operator=(const ShortcutsOverSway&) = delete;

  // The socket's absolute path (a WAYLAND_DISPLAY value).
  std::string socket() const { return (dir_ / "wayland-0").string(); }
  // The ids of the shortcuts registered now, over every client.
  std::vector<std::string> registered() const;
  // Sends `pressed` or `released` to every shortcut registered as `id`;
  // false when there is none.
  bool press(const std::string& id);
  bool release(const std::string& id);

  struct Connection;

 private:
  ShortcutsOverSway() = default;
  bool send(const std::string& id, bool pressed);
  void serve();

  TempDir dir_;
  std::string upstream_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tavrin_testing
