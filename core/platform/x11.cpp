/*
 * Turns the keys of an X display into hotkey events and types short chords into other windows. A
 * listener thread owns one connection: raw key events are decoded, matched with the record of held
 * keys and passed to the callback, while shortcut lists from a channel renew the key grabs. Window
 * queries and chords share a second connection, kept under a mutex and replaced when it breaks or
 * DISPLAY changes. An eventfd wakes the listener for a new list or for the stop, which sets its
 * flag first.
 */
#include "core/platform/x11.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "core/support/log.h"
#include "core/support/thread.h"
#include "core/support/unicode.h"

namespace tavrin_core::platform::x11 {

namespace {

using shortcut::HotkeyShortcut;
using shortcut::KeyEventKind;
using shortcut::ShortcutModifier;

// Pairs Linux input event codes with key names; the X keycode is the code plus 8, so "KeyA" with
// code 30 is keycode 38. Each code and each name occurs once, as the look-ups in both directions
// take the first match. The array size must equal the number of rows: with a larger size the
// remaining rows would be code 0 with an empty name, and an empty name would then be found.
constexpr std::array<KeyRow, 117> kKeys = {{{1, "Escape"},
                                            {2, "Digit1"},
                                            {3, "Digit2"},
                                            {4, "Digit3"},
                                            {5, "Digit4"},
                                            {6, "Digit5"},
                                            {7, "Digit6"},
                                            {8, "Digit7"},
                                            {9, "Digit8"},
                                            {10, "Digit9"},
                                            {11, "Digit0"},
                                            {12, "Minus"},
                                            {13, "Equal"},
                                            {14, "Backspace"},
                                            {15, "Tab"},
                                            {16, "KeyQ"},
                                            {17, "KeyW"},
                                            {18, "KeyE"},
                                            {19, "KeyR"},
                                            {20, "KeyT"},
                                            {21, "KeyY"},
                                            {22, "KeyU"},
                                            {23, "KeyI"},
                                            {24, "KeyO"},
                                            {25, "KeyP"},
                                            {26, "BracketLeft"},
                                            {27, "BracketRight"},
                                            {28, "Enter"},
                                            {29, "ControlLeft"},
                                            {30, "KeyA"},
                                            {31, "KeyS"},
                                            {32, "KeyD"},
                                            {33, "KeyF"},
                                            {34, "KeyG"},
                                            {35, "KeyH"},
                                            {36, "KeyJ"},
                                            {37, "KeyK"},
                                            {38, "KeyL"},
                                            {39, "Semicolon"},
                                            {40, "Quote"},
                                            {41, "Backquote"},
                                            {42, "ShiftLeft"},
                                            {43, "Backslash"},
                                            {44, "KeyZ"},
                                            {45, "KeyX"},
                                            {46, "KeyC"},
                                            {47, "KeyV"},
                                            {48, "KeyB"},
                                            {49, "KeyN"},
                                            {50, "KeyM"},
                                            {51, "Comma"},
                                            {52, "Period"},
                                            {53, "Slash"},
                                            {54, "ShiftRight"},
                                            {55, "NumpadMultiply"},
                                            {56, "AltLeft"},
                                            {57, "Space"},
                                            {58, "CapsLock"},
                                            {59, "F1"},
                                            {60, "F2"},
                                            {61, "F3"},
                                            {62, "F4"},
                                            {63, "F5"},
                                            {64, "F6"},
                                            {65, "F7"},
                                            {66, "F8"},
                                            {67, "F9"},
                                            {68, "F10"},
                                            {69, "NumLock"},
                                            {70, "ScrollLock"},
                                            {71, "Numpad7"},
                                            {72, "Numpad8"},
                                            {73, "Numpad9"},
                                            {74, "NumpadSubtract"},
                                            {75, "Numpad4"},
                                            {76, "Numpad5"},
                                            {77, "Numpad6"},
                                            {78, "NumpadAdd"},
                                            {79, "Numpad1"},
                                            {80, "Numpad2"},
                                            {81, "Numpad3"},
                                            {82, "Numpad0"},
                                            {83, "NumpadDecimal"},
                                            {86, "IntlBackslash"},
                                            {87, "F11"},
                                            {88, "F12"},
                                            {96, "NumpadEnter"},
                                            {97, "ControlRight"},
                                            {98, "NumpadDivide"},
                                            {99, "PrintScreen"},
                                            {100, "AltRight"},
                                            {102, "Home"},
                                            {103, "ArrowUp"},
                                            {104, "PageUp"},
                                            {105, "ArrowLeft"},
                                            {106, "ArrowRight"},
                                            {107, "End"},
                                            {108, "ArrowDown"},
                                            {109, "PageDown"},
                                            {110, "Insert"},
                                            {111, "Delete"},
                                            {119, "Pause"},
                                            {125, "MetaLeft"},
                                            {126, "MetaRight"},
                                            {127, "ContextMenu"},
                                            {183, "F13"},
                                            {184, "F14"},
                                            {185, "F15"},
                                            {186, "F16"},
                                            {187, "F17"},
                                            {188, "F18"},
                                            {189, "F19"},
                                            {190, "F20"},
                                            {191, "F21"},
                                            {192, "F22"},
                                            {193, "F23"},
                                            {194, "F24"}}};

constexpr uint32_t kKeysymControlL = 0xFFE3;
constexpr uint32_t kKeysymShiftL = 0xFFE1;
// The keysym of the lower-case letter; the terminal chord presses Shift as a key of its own.
constexpr uint32_t kKeysymV = 0x0076;
constexpr uint32_t kKeysymReturn = 0xFF0D;

// XTEST names the kind of fake input by the core protocol's event codes for key press and key
// release.
constexpr uint8_t kFakeKeyPress = 2;
constexpr uint8_t kFakeKeyRelease = 3;
// Num Lock sits on Mod2 by convention; `grab` uses this to cover shortcuts pressed while it is on.
constexpr uint16_t kMod2Mask = XCB_MOD_MASK_2;

spdlog::logger& log() { return support::log::logger("tavrin_core::platform::x11"); }

std::string_view error_name(uint8_t code) {
  // Indexed by the core protocol's error code, so the order is fixed and the unused code 0 needs
  // its empty entry. Codes from 18 up are reported as "extension".
  static constexpr std::array<std::string_view, 18> kNames = {
      "",         "Request",  "Value",    "Window",   "Pixmap", "Atom",
      "Cursor",   "Font",     "Match",    "Drawable", "Access", "Alloc",
      "Colormap", "GContext", "IDChoice", "Name",     "Length", "Implementation"};
  return code < kNames.size() ? kNames[code] : std::string_view("extension");
}

std::span<const uint32_t> chord(Keystroke keystroke) {
  // Keys stand in the order they are pressed, modifiers first; `send_chord` releases them in
  // reverse. The arrays are static because the returned span only points at them.
  static constexpr std::array<uint32_t, 2> kPaste = {kKeysymControlL, kKeysymV};
  static constexpr std::array<uint32_t, 3> kTerminalPaste = {kKeysymControlL, kKeysymShiftL, kKeysymV};
  static constexpr std::array<uint32_t, 1> kReturn = {kKeysymReturn};
  switch (keystroke) {
    case Keystroke::Paste: return kPaste;
    case Keystroke::TerminalPaste: return kTerminalPaste;
    case Keystroke::Return: return kReturn;
  }
  return {};
}

std::optional<uint32_t> first_u32(const std::optional<std::string>& bytes) {
  // A 32-bit property arrives in the client's own byte order, so the first four bytes can be
  // copied as they are. Copying avoids reading a number through a pointer that may not be aligned
  // for it. Shorter values give nothing, and bytes past the fourth are ignored.
  if (!bytes || bytes->size() < 4) return std::nullopt;
  uint32_t value = 0;
  std::memcpy(&value, bytes->data(), 4);
  return value;
}

}  // namespace

// Shared by the Listener and its thread, so it lives until both have let go of it. Once the thread
// runs, `held` and the connection are used on that thread alone; the other side only sets
// `stopping` and calls `wake`.
struct Listener::State {
  Connection connection;
  uint8_t xinput_opcode = 0;
  xcb_atom_t active_window_atom = XCB_ATOM_NONE;
  std::optional<support::Receiver<ShortcutList>> shortcuts;
  HotkeyCallback callback;
  HeldKeys held;
  // Signalled by each shortcut list and by the stop.
  int wake_fd = -1;
  std::atomic<bool> stopping{false};

  ~State() {
    // No sender may signal a closed descriptor.
    shortcuts.reset();
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void wake() const {
    // The eventfd adds up what is written, so several wakes before the next read become one. The
    // result can be ignored: a write refused because the counter is full still leaves the
    // descriptor readable, and the thread wakes anyway.
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd, &one, sizeof one);
  }
};

namespace {

using ListenerState = Listener::State;

void report(ListenerState& state, std::string_view key, KeyEventKind kind) {
  const shortcut::KeyEvent event = state.held.event(key, kind);
  // A std::exception from the callback ends here, so the thread goes on with the next event. If it
  // left the thread function, the whole program would be terminated.
  try {
    (*state.callback)(event);
  } catch (const std::exception& failure) {
    log().warn("the hotkey callback failed: {}", failure.what());
  }
}

// The server's key state: which keycodes are down now.
std::optional<std::array<uint8_t, 32>> keys_down_reply(xcb_connection_t* connection,
                                                       xcb_query_keymap_cookie_t cookie) {
  xcb_generic_error_t* failure = nullptr;
  auto keymap = checked(connection, xcb_query_keymap_reply(connection, cookie, &failure), &failure);
  if (!keymap) return std::nullopt;
  // One bit for each of the 256 possible keycodes makes 32 bytes.
  std::array<uint8_t, 32> down{};
  std::memcpy(down.data(), (*keymap)->keys, down.size());
  return down;
}

std::optional<std::array<uint8_t, 32>> keys_down(xcb_connection_t* connection) {
  return keys_down_reply(connection, xcb_query_keymap(connection));
}

bool is_down(const std::array<uint8_t, 32>& down, unsigned keycode) {
  // Keycode 38 is bit 6 of byte 4, since 38 / 8 is 4 and 38 % 8 is 6. Keycodes from 256 up would
  // index past the array and count as not down.
  return keycode < 256 && (down[keycode / 8] & (1u << (keycode % 8))) != 0;
}

bool key_is_down(xcb_connection_t* connection, unsigned keycode) {
  auto down = keys_down(connection);
  // A key state that cannot be read counts as not down, so the release being checked is then
  // believed and the key does not stick.
  return down && is_down(*down, keycode);
}

// Keys the server reports up although no release arrived: they are reported
// released now, so neither a modifier nor a held dictation key sticks.
void resync(ListenerState& state) {
  // The keys in this list have already been taken out of `held`; what remains is to tell the
  // callback that they went up.
  for (const std::string& key : resync_held_keys(state.connection.get(), state.held)) {
    report(state, key, KeyEventKind::Up);
  }
}

void handle_event(ListenerState& state, const xcb_generic_event_t* event);

void run_listener(ListenerState& state) {
  xcb_connection_t* connection = state.connection.get();
  while (!state.stopping.load()) {
    // One list is handled per turn, and `continue` comes back here, so the channel is empty before
    // the thread looks at events or sleeps. Lists sent before the thread started are found the
    // same way. A failed grab is only logged, because the check for a broken connection further
    // down decides whether the thread ends.
    if (auto list = state.shortcuts->try_recv()) {
      if (auto grabbed = grab(connection, state.connection.root, *list.value); !grabbed) {
        log().warn("could not grab shortcuts: {}", grabbed.error());
      }
      resync(state);
      continue;
    }
    // Replies waited for above may have queued events: take them all
    // before sleeping, since the socket no longer shows them.
    while (Owned<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) handle_event(state, event.get());
    if (auto broken = connection_error(connection)) {
      log().error("the X connection for hotkeys closed: {}", *broken);
      return;
    }
    // A failed flush means the connection is in error; the next turn finds that in the check
    // above, logs it and returns.
    if (xcb_flush(connection) <= 0) continue;
    // The wait has no time limit, so everything the thread must react to has to show on one of
    // these two descriptors. The requests are flushed first, as the server cannot answer what is
    // still in the local buffer.
    std::array<pollfd, 2> fds{{{xcb_get_file_descriptor(connection), POLLIN, 0}, {state.wake_fd, POLLIN, 0}}};
    // After a signal (EINTR) both `revents` are still 0 from their initialisation, so the loop
    // simply goes round again.
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
      log().error("the X connection for hotkeys closed: {}", std::strerror(errno));
      return;
    }
    if (fds[1].revents & POLLIN) {
      // Reading sets the counter back to 0; otherwise every later poll would return at once. The
      // count itself does not matter, since the loop looks at `stopping` and the channel on each
      // turn.
      uint64_t count = 0;
      [[maybe_unused]] auto got = ::read(state.wake_fd, &count, sizeof count);
    }
  }
}

void handle_event(ListenerState& state, const xcb_generic_event_t* event) {
  xcb_connection_t* connection = state.connection.get();
  // The top bit marks events sent by another client and is masked off to leave the type. Errors
  // arrive with type 0, match none of the cases below and are dropped.
  const uint8_t type = event->response_type & 0x7f;
  if (type == XCB_PROPERTY_NOTIFY) {
    // The focus moved: a release may have gone to a client that grabbed it.
    const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (change->atom == state.active_window_atom) resync(state);
    return;
  }
  if (type == XCB_KEY_RELEASE) {
    // While one of our grabs is active the server sends the grabbed key's
    // release to us as a core event instead of a raw one. Repeats arrive as
    // releases too, so only a key the server reports up counts.
    const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event);
    // A core event carries no repeat flag, so 0 is passed and the keycode alone is decoded.
    auto key = decode_raw_key(false, release->detail, 0);
    // The order of the conditions saves work: the server is asked, at the cost of a round trip,
    // only about keys that are recorded as held.
    if (key && state.held.held().contains(key->key) && !key_is_down(connection, release->detail)) {
      report(state, key->key, KeyEventKind::Up);
    }
    return;
  }
  if (type != XCB_GE_GENERIC) return;
  const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
  // Generic events are numbered by each extension for itself, so the event type below means a raw
  // key only once the extension is known to be XInput.
  if (generic->extension != state.xinput_opcode) return;
  const bool press = generic->event_type == XCB_INPUT_RAW_KEY_PRESS;
  if (!press && generic->event_type != XCB_INPUT_RAW_KEY_RELEASE) return;
  // Raw press and raw release share one layout, so this struct serves for both.
  const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
  if (auto key = decode_raw_key(press, raw->detail, raw->flags)) report(state, key->key, key->kind);
}

}  // namespace

xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
  xcb_generic_error_t* failure = nullptr;
  // The 0 in the request asks the server to create a missing atom, so XCB_ATOM_NONE comes back
  // only when the request itself failed.
  auto reply =
      checked(connection,
              xcb_intern_atom_reply(
                  connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()),
                  &failure),
              &failure);
  return reply ? (*reply)->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::span<const KeyRow> key_table() { return kKeys; }

std::optional<std::string_view> key_for_code(uint16_t code) {
  for (const KeyRow& row : kKeys) {
    // The returned view points at a string literal in the table and stays valid for the whole run.
    if (row.code == code) return row.key;
  }
  return std::nullopt;
}

std::optional<uint16_t> code_for_key(std::string_view key) {
  for (const KeyRow& row : kKeys) {
    if (row.key == key) return row.code;
  }
  return std::nullopt;
}

std::optional<std::string> connection_error(xcb_connection_t* connection) {
  // An xcb connection that has failed stays failed: every later request on it is void, and the
  // only way on is a new connection. Nothing returned means that it still works.
  switch (xcb_connection_has_error(connection)) {
    case 0: return std::nullopt;
    case XCB_CONN_ERROR: return "the X connection broke (socket, pipe or stream error)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "the X server lacks an extension this program needs";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory on the X connection";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "an X request was longer than the server accepts";
    case XCB_CONN_CLOSED_PARSE_ERR: return "the X display name could not be parsed";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the X display has no such screen";
    default: return "the X connection closed";
  }
}

std::string error(const xcb_generic_error_t& failure) {
  // A refused key grab, for example, reads "X11 error 10 (Access) in request 33.0". The minor code
  // tells an extension's requests apart.
  return fmt::format("X11 error {} ({}) in request {}.{}", failure.error_code, error_name(failure.error_code),
                     failure.major_code, failure.minor_code);
}

std::expected<Connection, std::string> connect() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0')
    return std::unexpected("DISPLAY is not set, so there is no X display");
  int screen_number = 0;
  // xcb_connect returns an object even when it fails, and that object has to be freed too, so it
  // goes to its owner before the check.
  ConnectionPtr connection(xcb_connect(display, &screen_number));
  if (auto broken = connection_error(connection.get())) {
    return std::unexpected(fmt::format("could not connect to the X display {}: {}", display, *broken));
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  // The iterator has no access by index, so it is stepped forward: ":0.1" gives screen number 1
  // and takes one step. `rem` counts the screens left, and at 0 the iterator points at no screen,
  // so it must not be read.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem <= 0)
    return std::unexpected(fmt::format("the X display {} has no screen {}", display, screen_number));
  return Connection{.connection = std::move(connection), .root = screens.data->root};
}

std::expected<Listener, std::string> listen(HotkeyCallback callback,
                                            support::Receiver<ShortcutList> shortcuts) {
  auto connected = connect();
  if (!connected) return std::unexpected(connected.error());
  xcb_connection_t* connection = connected->get();

  // A request of a missing extension would close the connection instead of
  // failing, so look for the extension first.
  const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(connection, &xcb_input_id);
  if (xinput == nullptr || !xinput->present) return std::unexpected("The X server has no XInput 2.2.");
  // The version has to be announced before the events are selected, as the server treats the
  // client according to it. The content of the answer is not looked at; an error in its place
  // means that version 2 is not supported.
  xcb_input_xi_query_version_cookie_t version_cookie = xcb_input_xi_query_version(connection, 2, 2);
  // Asked before waiting for the reply, so a broken connection gets its own text and is not
  // reported as a missing extension.
  if (auto broken = connection_error(connection)) return std::unexpected(*broken);
  xcb_generic_error_t* failure = nullptr;
  if (!checked(connection, xcb_input_xi_query_version_reply(connection, version_cookie, &failure),
               &failure)) {
    return std::unexpected("The X server has no XInput 2.2.");
  }

  // The request reads the mask words straight from the memory behind the header, so `bits` must
  // directly follow `head`, and the 1 in the header counts that one word. Listening to the master
  // devices brings each key press once; listening to all devices would also bring the one from the
  // physical keyboard behind the master.
  struct {
    xcb_input_event_mask_t head;
    uint32_t bits;
  } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
         XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
  // Raw events are selected on the root window, so they come whichever window has the focus. The
  // checked form, with xcb_request_check, waits for the server's verdict here, so a refusal
  // reaches the caller instead of a listener that hears nothing.
  xcb_void_cookie_t select = xcb_input_xi_select_events_checked(connection, connected->root, 1, &mask.head);
  if (auto broken = connection_error(connection)) return std::unexpected(*broken);
  if (Owned<xcb_generic_error_t> refused(xcb_request_check(connection, select)); refused) {
    return std::unexpected(error(*refused));
  }
  // Focus changes show as changes of the root's _NET_ACTIVE_WINDOW.
  const uint32_t root_events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(connection, connected->root, XCB_CW_EVENT_MASK, &root_events);
  // If this fails the atom is XCB_ATOM_NONE, which no property change carries; the listener then
  // works without the resync on focus changes.
  const xcb_atom_t active = intern(connection, "_NET_ACTIVE_WINDOW");

  auto state = std::make_shared<ListenerState>();
  state->connection = std::move(*connected);
  // `xinput` points at data cached inside the connection. It stays valid after the move above,
  // because that hands over the connection without closing it.
  state->xinput_opcode = xinput->major_opcode;
  state->active_window_atom = active;
  state->callback = std::move(callback);
  // Non-blocking, so neither a wake nor the thread's read can ever hang on the counter.
  state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake_fd < 0) return std::unexpected(fmt::format("eventfd: {}", std::strerror(errno)));
  // The state owns the receiver and the receiver owns this function, so a shared pointer here
  // would be a cycle that is never freed. Locking the weak pointer keeps the state, and with it
  // the descriptor, alive for the length of the wake.
  shortcuts.set_notify([weak = std::weak_ptr<ListenerState>(state)] {
    if (auto alive = weak.lock()) alive->wake();
  });
  state->shortcuts.emplace(std::move(shortcuts));
  try {
    // Started last, when every field is set, since the thread uses them without a lock. The lambda
    // holds its own shared pointer, which keeps the state alive if the Listener is destroyed on
    // this thread and detaches it.
    std::thread thread = support::spawn_named("tavrin-hotkeys", [state] { run_listener(*state); });
    return Listener(std::move(state), std::move(thread));
  } catch (const std::system_error& failure) {
    return std::unexpected(std::string(failure.what()));
  }
}

Listener::Listener(std::shared_ptr<State> state, std::thread thread)
    : state_(std::move(state)), thread_(std::move(thread)) {}

Listener::~Listener() {
  if (!state_) return;
  // The flag is set before the wake: the other way round, the thread could wake, see no stop and
  // go back to sleep, and the join would never return.
  state_->stopping = true;
  state_->wake();
  if (!thread_.joinable()) return;
  // The last owner of the desktop can be a key event's handler on this very
  // thread; it then ends on its own once the handler returns.
  if (thread_.get_id() == std::this_thread::get_id()) {
    // A thread that joins itself would wait for its own end.
    thread_.detach();
  } else {
    thread_.join();
  }
}

std::optional<GrabKey> grab_key(const HotkeyShortcut& shortcut) {
  // Shortcuts that X cannot grab give nothing here: a lone modifier key, a key missing from the
  // table, or one that needs Fn, for which X has no modifier bit. The caller leaves them out of
  // the grabs.
  if (shortcut.is_modifier_key()) return std::nullopt;
  auto code = code_for_key(shortcut.key);
  if (!code) return std::nullopt;
  uint16_t mask = 0;
  for (ShortcutModifier modifier : shortcut.modifiers.list()) {
    switch (modifier.value) {
      case ShortcutModifier::Ctrl: mask |= XCB_MOD_MASK_CONTROL; break;
      // Alt on Mod1 and Meta on Mod4 are the usual assignment on X; the server's own modifier map
      // is not asked.
      case ShortcutModifier::Alt: mask |= XCB_MOD_MASK_1; break;
      case ShortcutModifier::Shift: mask |= XCB_MOD_MASK_SHIFT; break;
      case ShortcutModifier::Meta: mask |= XCB_MOD_MASK_4; break;
      case ShortcutModifier::Fn: return std::nullopt;
    }
  }
  // Ctrl+Alt+KeyD gives code 32, so keycode 40, with the mask 4 | 8 = 12.
  return GrabKey{.keycode = static_cast<xcb_keycode_t>(*code + 8), .modifiers = mask};
}

std::expected<void, std::string> grab(xcb_connection_t* connection, xcb_window_t root,
                                      const ShortcutList& shortcuts) {
  // Drops every grab this client holds on the root, so the new list replaces the old one. Without
  // it, a shortcut taken off the list would stay grabbed and its key would be kept from other
  // windows.
  xcb_ungrab_key(connection, XCB_GRAB_ANY, root, XCB_MOD_MASK_ANY);
  for (const HotkeyShortcut& shortcut : shortcuts) {
    auto key = grab_key(shortcut);
    if (!key) continue;
    // A grab matches the modifier state exactly, so one without the lock bits would fail while
    // Caps Lock or Num Lock is on. Ctrl with mask 4 is therefore grabbed as 4, 6, 20 and 22. The
    // asynchronous modes keep the keyboard running during a grab; in a synchronous one it would
    // freeze until this client released the events.
    for (uint16_t locks :
         {uint16_t{0}, uint16_t{XCB_MOD_MASK_LOCK}, kMod2Mask, uint16_t{XCB_MOD_MASK_LOCK | kMod2Mask}}) {
      // A grab another client holds comes back as an error event, which the
      // listener drops: the shortcut then works through raw events alone.
      xcb_grab_key(connection, 0, root, key->modifiers | locks, key->keycode, XCB_GRAB_MODE_ASYNC,
                   XCB_GRAB_MODE_ASYNC);
    }
  }
  if (xcb_flush(connection) <= 0) {
    return std::unexpected(connection_error(connection).value_or("could not flush the X connection"));
  }
  return {};
}

std::optional<RawKey> decode_raw_key(bool press, uint32_t keycode, uint32_t flags) {
  // X keycodes start at 8, and smaller ones would wrap round in the subtraction. The upper bound
  // protects the cast: keycode 65574 would otherwise be cut to code 30 and pass for "KeyA".
  // Repeats are dropped, so a held key gives one press.
  if (keycode < 8 || keycode - 8 > 0xFFFF || (flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) != 0)
    return std::nullopt;
  auto key = key_for_code(static_cast<uint16_t>(keycode - 8));
  if (!key) return std::nullopt;
  return RawKey{.key = *key, .kind = press ? KeyEventKind::Down : KeyEventKind::Up};
}

std::vector<std::string> resync_held_keys(xcb_connection_t* connection, HeldKeys& held) {
  std::vector<std::string> released;
  auto down = keys_down(connection);
  // With the key state unknown nothing is released and the record stays as it is; a later resync
  // can still correct it.
  if (!down) return released;
  held.retain([&](const std::string& key) {
    // A name without a code cannot be found in the key state, so it counts as released and leaves
    // the record as well.
    auto code = code_for_key(key);
    if (code && is_down(*down, *code + 8u)) return true;
    released.push_back(key);
    return false;
  });
  return released;
}

namespace {

xcb_get_property_cookie_t ask_property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t atom) {
  // The property is read without deleting it, whatever its type. The length is counted in units of
  // four bytes, so at most 16384 bytes come back and a longer value is cut there.
  return xcb_get_property(connection, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
}

std::optional<std::string> property_reply(xcb_connection_t* connection, xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* failure = nullptr;
  auto reply = checked(connection, xcb_get_property_reply(connection, cookie, &failure), &failure);
  if (!reply) return std::nullopt;
  const int length = xcb_get_property_value_length(reply->get());
  // A window without the property answers with length 0, not with an error, so missing and empty
  // look the same to callers.
  if (length <= 0) return std::nullopt;
  // Built from pointer and length, because a value such as WM_CLASS holds zero bytes inside.
  return std::string(static_cast<const char*>(xcb_get_property_value(reply->get())),
                     static_cast<size_t>(length));
}

// The connection of the active-window queries and the chords, kept while
// it works and DISPLAY still names its display: connecting (socket, set-up,
// authorisation) costs more than the requests themselves.
// The server's keysym table, as the chords look keys up in it.
struct KeyboardMap {
  // Keycode `first` has the first `per_keycode` entries of `keysyms`, the next keycode the
  // following ones, and so on.
  xcb_keycode_t first = 0;
  int per_keycode = 1;
  std::vector<xcb_keysym_t> keysyms;
};

xcb_get_keyboard_mapping_cookie_t ask_keyboard_map(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  // Both ends belong to the range: keycodes 8 to 255 make 248, which still fits the request's
  // one-byte count.
  const auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  return xcb_get_keyboard_mapping(connection, setup->min_keycode, count);
}

std::expected<KeyboardMap, std::string> keyboard_map_reply(xcb_connection_t* connection,
                                                           xcb_get_keyboard_mapping_cookie_t cookie) {
  xcb_generic_error_t* failure = nullptr;
  auto mapping = checked(connection, xcb_get_keyboard_mapping_reply(connection, cookie, &failure), &failure);
  if (!mapping) return std::unexpected(mapping.error());
  // The table lies inside the reply and is freed with it, so it is copied into the result. The
  // lower bound of 1 for the entries per keycode guards the division in `look_up`.
  const xcb_keysym_t* table = xcb_get_keyboard_mapping_keysyms(mapping->get());
  const int length = xcb_get_keyboard_mapping_keysyms_length(mapping->get());
  return KeyboardMap{xcb_get_setup(connection)->min_keycode,
                     std::max<int>(1, (*mapping)->keysyms_per_keycode),
                     std::vector<xcb_keysym_t>(table, table + std::max(0, length))};
}

std::expected<std::vector<xcb_keycode_t>, std::string> look_up(const KeyboardMap& map,
                                                               std::span<const uint32_t> keysyms) {
  std::vector<xcb_keycode_t> keycodes;
  for (uint32_t keysym : keysyms) {
    // The first hit wins, which is the lowest keycode that carries the keysym. With `first` 8 and
    // 7 entries per keycode, index 212 gives 8 + 212 / 7 = 38; the integer division drops the
    // column within the row. One missing keysym fails the whole chord, before any key has been
    // pressed.
    const auto found = std::ranges::find(map.keysyms, keysym);
    if (found == map.keysyms.end())
      return std::unexpected(fmt::format("No key produces keysym {:#x}.", keysym));
    keycodes.push_back(
        static_cast<xcb_keycode_t>(map.first + (found - map.keysyms.begin()) / map.per_keycode));
  }
  return keycodes;
}

// One instance serves the whole process. The mutex guards all the other fields and is held for a
// whole query or chord, so the requests and replies of two threads do not mix.
struct KeptConnection {
  std::mutex mutex;
  std::string display;
  std::optional<Connection> connection;
  // Dropped when the server announces a keyboard change or the connection is made anew.
  std::optional<KeyboardMap> keyboard;
  xcb_atom_t active_window = XCB_ATOM_NONE;
  xcb_atom_t wm_name = XCB_ATOM_NONE;
  xcb_atom_t wm_pid = XCB_ATOM_NONE;
  // The active window the last query read, when it carried its class.
  xcb_window_t last_window = XCB_NONE;
};

KeptConnection& kept_connection() {
  static KeptConnection kept;
  return kept;
}

std::expected<void, std::string> connect_kept(KeptConnection& kept, std::string display) {
  auto connected = connect();
  if (!connected) return std::unexpected(connected.error());
  xcb_connection_t* c = connected->get();
  const std::array<std::string_view, 3> names{"_NET_ACTIVE_WINDOW", "_NET_WM_NAME", "_NET_WM_PID"};
  std::array<xcb_intern_atom_cookie_t, 3> cookies{};
  // All three requests go out before the first reply is awaited, which costs one round trip
  // instead of three.
  for (size_t i = 0; i < names.size(); ++i)
    cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(names[i].size()), names[i].data());
  std::array<xcb_atom_t, 3> atoms{};
  for (size_t i = 0; i < names.size(); ++i) {
    xcb_generic_error_t* failure = nullptr;
    auto reply = checked(c, xcb_intern_atom_reply(c, cookies[i], &failure), &failure);
    // Nothing in `kept` has been changed yet, and the new connection closes on return together
    // with its open replies.
    if (!reply) return std::unexpected(reply.error());
    atoms[i] = (*reply)->atom;
  }
  // Atoms, window ids and the keysym table belong to one server, so they are all replaced or
  // dropped along with the connection.
  kept.connection.emplace(std::move(*connected));
  kept.keyboard.reset();
  kept.last_window = XCB_NONE;
  kept.display = std::move(display);
  kept.active_window = atoms[0];
  kept.wm_name = atoms[1];
  kept.wm_pid = atoms[2];
  return {};
}

// Nothing is selected on it, but every client hears of keyboard changes.
void take_events(KeptConnection& kept) {
  while (Owned<xcb_generic_event_t> event{xcb_poll_for_event(kept.connection->get())}) {
    if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY) kept.keyboard.reset();
  }
}

// Runs `use` on the kept connection, made anew when there is none, DISPLAY
// names another display or it broke; once more on a fresh connection when
// an old one broke during `use` (the server it reached is gone).
template <class Use>
auto with_kept_connection(Use use) -> decltype(use(std::declval<KeptConnection&>())) {
  KeptConnection& kept = kept_connection();
  // Held while `use` runs, including the function that `send_chord` calls in between. That
  // function must not query the active window or send a chord itself: the mutex is not recursive,
  // and it would lock itself out.
  std::lock_guard lock(kept.mutex);
  const char* display = std::getenv("DISPLAY");
  const std::string name = display != nullptr ? display : "";
  // Runs at most twice. If a kept connection breaks during `use`, its result is thrown away, the
  // second turn resets the connection and makes a new one, and the result from that one is
  // returned whatever it is. `use` must therefore bear being called twice.
  for (bool retried = false;; retried = true) {
    if (kept.connection && (kept.display != name || connection_error(kept.connection->get())))
      kept.connection.reset();
    const bool fresh = !kept.connection;
    if (fresh) {
      if (auto connected = connect_kept(kept, name); !connected) return std::unexpected(connected.error());
    }
    // Done before `use`, so a keyboard change that has already been announced is not answered from
    // the old keysym table.
    take_events(kept);
    auto result = use(kept);
    if (fresh || retried || !connection_error(kept.connection->get())) return result;
  }
}

// The class, titles and process id of one window, asked together.
struct WindowQuery {
  // Each cookie has to be taken or discarded once; a reply that nobody collects stays in memory
  // for as long as the connection does.
  xcb_get_property_cookie_t wm_class, utf8_title, title, pid;

  static WindowQuery ask(xcb_connection_t* connection, const KeptConnection& kept, xcb_window_t window) {
    return {
        ask_property(connection, window, XCB_ATOM_WM_CLASS), ask_property(connection, window, kept.wm_name),
        ask_property(connection, window, XCB_ATOM_WM_NAME), ask_property(connection, window, kept.wm_pid)};
  }

  void discard(xcb_connection_t* connection) const {
    for (const auto& cookie : {wm_class, utf8_title, title, pid})
      xcb_discard_reply(connection, cookie.sequence);
  }

  // The window's answer; nothing (the rest discarded) when it has no class.
  std::optional<WindowInfo> take(xcb_connection_t* connection) const {
    auto classes = property_reply(connection, wm_class);
    if (!classes) {
      for (const auto& cookie : {utf8_title, title, pid}) xcb_discard_reply(connection, cookie.sequence);
      return std::nullopt;
    }
    WindowInfo info;
    // WM_CLASS holds two strings, each closed by a zero byte: first the instance, then the class.
    // A value without a zero byte gives the instance alone.
    const size_t split = classes->find('\0');
    info.instance = support::unicode::lossy_utf8(std::string_view(*classes).substr(0, split));
    if (split != std::string::npos) {
      std::string_view rest = std::string_view(*classes).substr(split + 1);
      info.class_name = support::unicode::lossy_utf8(rest.substr(0, rest.find('\0')));
    }
    // Both titles are collected even when the first would do, since their replies are on the way
    // already. The UTF-8 title comes first and WM_NAME is the fallback.
    auto utf8 = property_reply(connection, utf8_title);
    auto plain = property_reply(connection, title);
    info.title = support::unicode::lossy_utf8(utf8.value_or(plain.value_or("")));
    info.pid = first_u32(property_reply(connection, pid));
    return info;
  }
};

std::expected<std::optional<ActiveWindow>, std::string> active_window_on(KeptConnection& kept) {
  xcb_connection_t* connection = kept.connection->get();
  const xcb_window_t root = kept.connection->root;

  // The window that answered last time is asked beside the active one:
  // while it is still active, one round trip reads it afresh.
  const auto active_cookie = ask_property(connection, root, kept.active_window);
  std::optional<WindowQuery> guess;
  if (kept.last_window != XCB_NONE) guess = WindowQuery::ask(connection, kept, kept.last_window);
  const std::optional<uint32_t> named = first_u32(property_reply(connection, active_cookie));
  xcb_window_t window = named.value_or(XCB_NONE);
  // When the guess is right but the window no longer has a class, `take` gives nothing and the
  // full search below starts from the same window.
  if (guess && window == kept.last_window) {
    if (auto info = guess->take(connection)) return ActiveWindow{std::move(*info), window};
  } else if (guess) {
    guess->discard(connection);
  }
  kept.last_window = XCB_NONE;
  // Without a window manager that sets _NET_ACTIVE_WINDOW, the window with the input focus is the
  // starting point.
  if (window == XCB_NONE) {
    xcb_generic_error_t* failure = nullptr;
    auto focus =
        checked(connection, xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), &failure),
                &failure);
    if (!focus) return std::unexpected(focus.error());
    window = (*focus)->focus;
  }
  const xcb_window_t active = window;
  for (;;) {
    // Climbs from the starting window to its parents until one has a class, because the focus may
    // lie on an inner window without one. Reaching the root, or a focus value that is no real
    // window, means that there is no active window, which is not an error.
    if (window == XCB_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root) return std::nullopt;
    auto info = WindowQuery::ask(connection, kept, window).take(connection);
    if (info) {
      // Only an active window that carries its class is guessed next time.
      if (window == active) kept.last_window = window;
      // The id is passed on only when it is the very window that _NET_ACTIVE_WINDOW names, since
      // `send_chord` compares against that property. A window found through the focus or as a
      // parent comes without an id.
      const bool is_named = named && window == active;
      return ActiveWindow{std::move(*info), is_named ? std::optional<uint32_t>(window) : std::nullopt};
    }
    xcb_generic_error_t* failure = nullptr;
    auto tree = checked(
        connection, xcb_query_tree_reply(connection, xcb_query_tree(connection, window), &failure), &failure);
    if (!tree) return std::unexpected(tree.error());
    window = (*tree)->parent;
  }
}

}  // namespace

std::optional<std::string> property(xcb_connection_t* connection, xcb_window_t window,
                                    std::string_view name) {
  const xcb_atom_t atom = intern(connection, name);
  // XCB_ATOM_NONE is no valid property name, and asking for it would only bring an error back.
  if (atom == XCB_ATOM_NONE) return std::nullopt;
  return property_reply(connection, ask_property(connection, window, atom));
}

std::expected<std::optional<ActiveWindow>, std::string> active_window_with_id() {
  return with_kept_connection(active_window_on);
}

std::expected<std::optional<WindowInfo>, std::string> active_window() {
  auto active = active_window_with_id();
  if (!active) return std::unexpected(std::move(active.error()));
  if (!*active) return std::nullopt;
  return std::move((*active)->info);
}

std::expected<xcb_keycode_t, std::string> keycode_for_keysym(xcb_connection_t* connection, uint32_t keysym) {
  auto keycodes = keycodes_for_keysyms(connection, std::array{keysym});
  if (!keycodes) return std::unexpected(keycodes.error());
  // `look_up` gives one keycode for each keysym or fails, so there is a front element.
  return keycodes->front();
}

std::expected<std::vector<xcb_keycode_t>, std::string> keycodes_for_keysyms(
    xcb_connection_t* connection, std::span<const uint32_t> keysyms) {
  // Reads the table afresh from the caller's connection and does not touch the one kept for the
  // chords.
  auto map = keyboard_map_reply(connection, ask_keyboard_map(connection));
  if (!map) return std::unexpected(map.error());
  return look_up(*map, keysyms);
}

namespace {

constexpr auto kReleaseWait = std::chrono::seconds(3);
constexpr auto kReleasePoll = std::chrono::milliseconds(5);

// Held and Elsewhere both mean that nothing was typed: the first asks the caller to try again, the
// second says that another window is active.
enum class Chord { Sent, Held, Elsewhere };

// One round trip asks for the key state, the active window when the chord
// is only for `into` and, when none is kept, the keysym table; `first`
// (emptied once run) runs while they are answered. A keyboard change
// announced before the key state's answer drops the kept table, which is
// then asked for anew.
std::expected<Chord, std::string> send_chord(KeptConnection& kept, Keystroke keystroke, bool held_anyway,
                                             std::optional<xcb_window_t> into, BeforeChord& first) {
  xcb_connection_t* connection = kept.connection->get();
  const xcb_window_t root = kept.connection->root;
  const auto keymap_cookie = xcb_query_keymap(connection);
  std::optional<xcb_get_property_cookie_t> active_cookie;
  if (into) active_cookie = ask_property(connection, root, kept.active_window);
  std::optional<xcb_get_keyboard_mapping_cookie_t> map_cookie;
  if (!kept.keyboard) map_cookie = ask_keyboard_map(connection);
  if (first) {
    // Sends the requests off now, so the server works on them while `first` runs.
    xcb_flush(connection);
    // Emptied before it is called, so that a second turn, after a lost connection or because keys
    // were held, does not run it again. When it fails, the open replies are discarded, since the
    // connection goes on being used.
    if (auto done = std::exchange(first, {})(); !done) {
      xcb_discard_reply(connection, keymap_cookie.sequence);
      if (active_cookie) xcb_discard_reply(connection, active_cookie->sequence);
      if (map_cookie) xcb_discard_reply(connection, map_cookie->sequence);
      return std::unexpected(std::move(done.error()));
    }
  }
  auto down = keys_down_reply(connection, keymap_cookie);
  // A missing property also counts as elsewhere, because an empty optional differs from every
  // window id.
  const bool elsewhere = active_cookie && first_u32(property_reply(connection, *active_cookie)) !=
                                              std::optional<uint32_t>(*into);
  if (map_cookie) {
    auto map = keyboard_map_reply(connection, *map_cookie);
    if (!map) return std::unexpected(map.error());
    kept.keyboard = std::move(*map);
  }
  // Waiting for the replies may have queued a keyboard change that is newer than the table, so the
  // events are taken once more before the table is used.
  take_events(kept);
  if (!kept.keyboard) {
    auto map = keyboard_map_reply(connection, ask_keyboard_map(connection));
    if (!map) return std::unexpected(map.error());
    kept.keyboard = std::move(*map);
  }
  // Comes before the check for held keys, so a chord meant for a window that is no longer active
  // gives up at once instead of waiting for the keys.
  if (elsewhere) return Chord::Elsewhere;
  // A key state that cannot be read holds nothing back.
  if (!held_anyway && down && std::ranges::any_of(*down, [](uint8_t bits) { return bits != 0; }))
    return Chord::Held;
  auto keycodes = look_up(*kept.keyboard, chord(keystroke));
  if (!keycodes) return std::unexpected(keycodes.error());
  // Ctrl, Shift and V go down in this order and come up as V, Shift, Ctrl, so the modifiers are
  // down for the whole time that V is.
  for (xcb_keycode_t keycode : *keycodes) {
    xcb_test_fake_input(connection, kFakeKeyPress, keycode, XCB_CURRENT_TIME, root, 0, 0, 0);
  }
  for (auto keycode = keycodes->rbegin(); keycode != keycodes->rend(); ++keycode) {
    xcb_test_fake_input(connection, kFakeKeyRelease, *keycode, XCB_CURRENT_TIME, root, 0, 0, 0);
  }
  // The answer comes after the server has handled the fake input.
  xcb_generic_error_t* failure = nullptr;
  // The focus itself is of no interest; the request only forces a round trip, which also sends the
  // buffered input on its way.
  auto focus = checked(
      connection, xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), &failure), &failure);
  if (!focus) return std::unexpected(focus.error());
  return Chord::Sent;
}

}  // namespace

// A chord typed while keys are held is another chord (a held Alt), and while
// the key of a grabbed shortcut is down every key goes to that grab: a
// chord right after a shortcut waits until its keys are up, and goes out
// anyway once they stayed down past the limit.
std::expected<bool, std::string> send_keystroke_to(Keystroke keystroke, std::optional<uint32_t> window,
                                                   const BeforeChord& first) {
  const auto deadline = std::chrono::steady_clock::now() + kReleaseWait;
  // A copy that lives across all turns: `send_chord` empties it on the first run, and the caller's
  // function stays untouched.
  BeforeChord before = first;
  for (bool held_anyway = false;;) {
    // The lock is taken anew for each attempt and is free during the sleep, so window queries can
    // run while the chord waits.
    auto sent = with_kept_connection(
        [&](KeptConnection& kept) { return send_chord(kept, keystroke, held_anyway, window, before); });
    if (!sent) return std::unexpected(sent.error());
    // True when the chord was typed, false when another window was active.
    if (*sent != Chord::Held) return *sent == Chord::Sent;
    if (std::chrono::steady_clock::now() >= deadline) {
      log().info("keys are still held; the chord goes out with them");
      // With this set, `send_chord` no longer returns Held, so the next turn ends the loop.
      held_anyway = true;
      continue;
    }
    std::this_thread::sleep_for(kReleasePoll);
  }
}

std::expected<void, std::string> send_keystroke(Keystroke keystroke) {
  // Without a window to compare, Elsewhere cannot occur, so the boolean in the result is always
  // true and can be dropped.
  auto sent = send_keystroke_to(keystroke, std::nullopt);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return {};
}

}  // namespace tavrin_core::platform::x11
