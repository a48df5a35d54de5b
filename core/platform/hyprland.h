#pragma once
// Hyprland, reached over the request socket of its instance folder
// ($XDG_RUNTIME_DIR/hypr/$HYPRLAND_INSTANCE_SIGNATURE/.socket.sock), its event
// socket (.socket2.sock) and, for global shortcuts, a Wayland connection of
// our own on which the shortcuts are registered. The keys are bound by Lua
// evaluated over the request socket, and bound again after every reload.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/desktop.h"
#include "core/shortcut.h"

namespace tavrin_core::platform::hyprland {

// How long one request may take in all (connect, write, answer).
inline constexpr std::chrono::milliseconds kRequestTimeout{3000};
// Longest answer taken; the answers asked for are a few hundred bytes.
inline constexpr size_t kLongestAnswer = 4 * 1024 * 1024;

// The compositor objects of the global shortcuts (defined in hyprland.cpp).
struct Shortcuts;

// A running Hyprland that evaluates Lua over its request socket. Shared by
// the desktop layer and the event thread.
struct Hyprland {
  std::filesystem::path instance_folder;
  // Limit of each request this backend makes.
  std::chrono::milliseconds timeout = kRequestTimeout;

  struct Slot {
    std::mutex mutex;
    // Empty until `listen` succeeds; replaced by each successful `listen`.
    std::shared_ptr<Shortcuts> shortcuts;
  };
  std::shared_ptr<Slot> slot = std::make_shared<Slot>();
};

// The Hyprland of this session, when its instance folder is named and it
// answers a Lua probe; a refused probe is logged as a warning.
std::optional<Hyprland> detect(std::chrono::milliseconds timeout = kRequestTimeout);

// One request: the command is written, the whole answer read until the
// compositor closes the connection. A request not done within `timeout`
// (however the compositor trickles) fails, as does an answer longer than
// `kLongestAnswer`.
std::expected<std::string, std::string> request(const std::filesystem::path& instance_folder,
                                                std::string_view command,
                                                std::chrono::milliseconds timeout = kRequestTimeout);

// Evaluates Lua; success only when the answer is "ok".
std::expected<void, std::string> eval(const std::filesystem::path& instance_folder, std::string_view lua,
                                      std::chrono::milliseconds timeout = kRequestTimeout);

// The active window, or none for "{}".
std::expected<std::optional<WindowInfo>, std::string> active_window(const Hyprland& hyprland);

// The window corner rounding in pixels.
std::expected<uint32_t, std::string> corner_radius(const Hyprland& hyprland);

// Asks Hyprland to send the key chord.
std::expected<void, std::string> send_keystroke(const Hyprland& hyprland, Keystroke keystroke);

// Connects to the Wayland display, binds the global-shortcuts manager and
// starts the threads "tavrin-hotkeys" (shortcut presses to `callback`) and
// "tavrin-hyprland-events" (binds again after each configuration reload).
std::expected<void, std::string> listen(const std::shared_ptr<Hyprland>& hyprland, HotkeyCallback callback);

// Registers names not yet registered, keeps the list and binds it.
void set_shortcuts(Hyprland& hyprland, std::vector<shortcut::HotkeyShortcut> shortcuts);

// Removes every bind made before and binds the kept list. Runs one at a
// time; a list older than the one last bound never replaces it.
void configure(Hyprland& hyprland);

// "alt-shift-keyd": modifier names in set order, then the key, lower-cased.
std::string shortcut_name(const shortcut::HotkeyShortcut& shortcut);

// "ALT + code:40"; none for keys outside the key table or with fn.
std::optional<std::string> key_string(const shortcut::HotkeyShortcut& shortcut);

// Whether Omarchy's default dictation is Tavrin (its configuration file
// omarchy/defaults/dictation holds "tavrin").
bool omarchy_dictates_with_tavrin();

// The Lua that removes the earlier binds and binds `shortcuts`; with
// `omarchy_default`, alt+Space and AltRight alone are left to Omarchy.
std::string bind_lua(const std::vector<shortcut::HotkeyShortcut>& shortcuts, bool omarchy_default);

}  // namespace tavrin_core::platform::hyprland
