#pragma once
// The X11 backend: raw key events from the whole display (XInput 2.2), root
// grabs that keep the configured shortcuts from other clients, the active
// window, and key chords synthesized with XTEST. The listener has a
// connection of its own; the active-window queries and the chords share one
// that is kept while it works and DISPLAY names its display. Errors are
// plain texts.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/platform/desktop.h"
#include "core/shortcut.h"
#include "core/support/channel.h"

namespace tavrin_core::platform::x11 {

// One row of the key table: a Linux input key code and its W3C `code` name.
// The X11 keycode of a row is its code plus 8.
struct KeyRow {
  uint16_t code;
  std::string_view key;
};

std::span<const KeyRow> key_table();
std::optional<std::string_view> key_for_code(uint16_t code);
std::optional<uint16_t> code_for_key(std::string_view key);

struct ConnectionDeleter {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

struct Connection {
  ConnectionPtr connection;
  xcb_window_t root = XCB_NONE;

  xcb_connection_t* get() const { return connection.get(); }
};

using ShortcutList = std::vector<shortcut::HotkeyShortcut>;

// The display named by DISPLAY, with the root window of its default screen.
std::expected<Connection, std::string> connect();

// The display text of a broken connection, or nothing while it works.
std::optional<std::string> connection_error(xcb_connection_t* connection);
// The display text of an error the server sent.
std::string error(const xcb_generic_error_t& error);

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// The reply of a request, or the text of the server's error or of the broken
// connection. `error_slot` is the error out-parameter of the reply call.
template <class Reply>
std::expected<Owned<Reply>, std::string> checked(xcb_connection_t* connection, Reply* reply,
                                                 xcb_generic_error_t** error_slot) {
  Owned<xcb_generic_error_t> failure(*error_slot);
  if (reply) return Owned<Reply>(reply);
  if (failure) return std::unexpected(error(*failure));
  return std::unexpected(connection_error(connection).value_or("the X server sent no reply"));
}

// The atom of `name` (created when missing), or XCB_ATOM_NONE on failure.
xcb_atom_t intern(xcb_connection_t* connection, std::string_view name);

// A running listener thread. Destroying it stops the thread and joins it
// (from the thread itself, the thread is left to end on its own).
class Listener {
 public:
  struct State;
  Listener(std::shared_ptr<State> state, std::thread thread);
  Listener(Listener&&) noexcept = default;
  Listener& operator=(Listener&&) = delete;
  ~Listener();

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Sets up raw key events and starts the thread "tavrin-hotkeys", which grabs
// each shortcut list it receives and hands every key event to `callback`.
// The thread sleeps in poll on the X connection and on a wake-up that each
// shortcut list (and the listener's end) signals.
std::expected<Listener, std::string> listen(HotkeyCallback callback,
                                            support::Receiver<ShortcutList> shortcuts);

// Replaces this client's key grabs on `root` by those of `shortcuts`.
std::expected<void, std::string> grab(xcb_connection_t* connection, xcb_window_t root,
                                      const ShortcutList& shortcuts);

// The modifier mask a shortcut is grabbed with; none for a shortcut that is
// not grabbed (a modifier key alone, a key outside the table, fn).
struct GrabKey {
  xcb_keycode_t keycode;
  uint16_t modifiers;
};
std::optional<GrabKey> grab_key(const shortcut::HotkeyShortcut& shortcut);

// A raw key event as the listener decodes it: the key name and whether it is
// a press, or nothing for events that are not reported (keycodes below 8,
// key repeats, keys outside the table).
struct RawKey {
  std::string_view key;
  shortcut::KeyEventKind kind;

  bool operator==(const RawKey&) const = default;
};
std::optional<RawKey> decode_raw_key(bool press, uint32_t keycode, uint32_t flags);

// Drops from `held` every key the server reports up; returns those keys.
std::vector<std::string> resync_held_keys(xcb_connection_t* connection, HeldKeys& held);

std::expected<std::optional<WindowInfo>, std::string> active_window();

// The active window and its id where the window manager names it active
// (_NET_ACTIVE_WINDOW) and it carries its class itself.
struct ActiveWindow {
  WindowInfo info;
  std::optional<uint32_t> id;
};
std::expected<std::optional<ActiveWindow>, std::string> active_window_with_id();

// The raw bytes of one window property; nothing when it is missing, empty or
// cannot be read.
std::optional<std::string> property(xcb_connection_t* connection, xcb_window_t window, std::string_view name);

std::expected<void, std::string> send_keystroke(Keystroke keystroke);
// The same, but only while the window manager names `window` active (any
// window when nothing): false, and nothing sent, when it names another.
// `first` runs once while the chord's look at the keyboard and the active
// window is with the server; nothing is sent when it fails.
using BeforeChord = std::function<std::expected<void, std::string>()>;
std::expected<bool, std::string> send_keystroke_to(Keystroke keystroke, std::optional<uint32_t> window,
                                                   const BeforeChord& first = {});

// The first keycode whose keysyms contain `keysym`.
std::expected<xcb_keycode_t, std::string> keycode_for_keysym(xcb_connection_t* connection, uint32_t keysym);
// The same for each of `keysyms`, from one read of the keyboard map.
std::expected<std::vector<xcb_keycode_t>, std::string> keycodes_for_keysyms(
    xcb_connection_t* connection, std::span<const uint32_t> keysyms);

}  // namespace tavrin_core::platform::x11
