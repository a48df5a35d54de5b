/*
 * Supplies the fallback answers a desktop backend inherits, mostly nothing or false, along with
 * terminal detection by application id and the tracking of held keys. The composed fallbacks call
 * the virtual methods, so a backend that overrides frontmost_app or send_keystroke_to also changes
 * what front_window or send_keystroke_after returns.
 */
#include "core/platform/desktop.h"

#include <sys/utsname.h>

#include <array>
#include <string_view>

#include "core/support/log.h"
#include "core/support/unicode.h"

namespace tavrin_core::platform {

namespace {

constexpr std::array<std::string_view, 19> kTerminalIdentifiers = {
    "alacritty", "foot",       "ghostty",         "gnome-terminal", "gnome-terminal-server",
    "kgx",       "kitty",      "lxterminal",      "konsole",        "ptyxis",
    "terminal",  "terminator", "tilix",           "wezterm",        "xfce4-terminal",
    "console",   "mintty.exe", "wezterm-gui.exe", "alacritty.exe",
};

}  // namespace

bool FrontApp::is_terminal() const {
  const std::string id = support::unicode::to_lower(bundle_identifier);
  const std::string_view text = id;
  for (std::string_view terminal : kTerminalIdentifiers) {
    if (text == terminal) return true;
    // Also accepts a dotted id with a listed name at its end: org.gnome.Terminal is lowercased and
    // matches terminal after a dot, while myterminal does not. The size test comes first so that
    // the index of the preceding character cannot wrap below zero.
    if (text.size() > terminal.size() && text.ends_with(terminal) &&
        text[text.size() - terminal.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

shortcut::KeyEvent HeldKeys::event(std::string_view key, shortcut::KeyEventKind kind) {
  // A released key leaves the set before modifiers are collected. A repeated press leaves the set
  // as it was, and releasing a key that is not held still yields an event.
  if (kind == shortcut::KeyEventKind::Up) {
    if (auto found = held_.find(key); found != held_.end()) held_.erase(found);
  } else {
    held_.emplace(key);
  }
  shortcut::KeyEvent result{.key = std::string(key), .modifiers = {}, .kind = kind};
  for (const std::string& other : held_) {
    if (other == key) continue;
    if (auto modifier = shortcut::ShortcutModifier::for_key(other)) result.modifiers.insert(*modifier);
  }
  return result;
}

void Desktop::request_permission(models::PermissionKind kind) {
  support::log::logger("tavrin_core::platform")
      .info("permission {} has no request prompt on this platform yet", models::name(kind));
}

std::string Desktop::device_name() const {
  utsname info{};
  std::string name;
  // The node name is raw bytes, so it is turned into valid UTF-8; a failed call leaves the name
  // empty and the fixed text is used.
  if (uname(&info) == 0) name = support::unicode::lossy_utf8(info.nodename);
  return name.empty() ? std::string("Linux PC") : name;
}

std::optional<bool> Desktop::has_focused_window() const { return std::nullopt; }

FrontWindow Desktop::front_window() const {
  return {.app = frontmost_app(), .has_focused_window = has_focused_window(), .window = std::nullopt};
}

std::expected<bool, std::string> Desktop::send_keystroke_to(Keystroke, uint64_t) { return false; }

std::expected<bool, std::string> Desktop::send_keystroke_after(
    Keystroke keystroke, uint64_t window, const std::function<std::expected<void, std::string>()>& first) {
  if (auto done = first(); !done) return std::unexpected(std::move(done.error()));
  return send_keystroke_to(keystroke, window);
}

std::optional<CursorText> Desktop::text_around_cursor() const { return std::nullopt; }

bool Desktop::select_before_cursor(std::size_t) { return false; }

bool Desktop::activate_app(const FrontApp&) { return false; }

}  // namespace tavrin_core::platform
