/*
 * Talks to Hyprland over its IPC socket for Lua and queries, and over a private Wayland connection
 * for global shortcut events. detect builds the value the rest works on; listen opens the
 * connection, publishes it in the slot and starts two threads; set_shortcuts registers names and
 * has configure bind keys to them. A key press goes from the bind to the registered name and on to
 * the callback. A config reload makes the event thread call configure too, so two mutexes keep the
 * lists in order.
 */
#include "core/platform/hyprland.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>

#include "core/platform/hyprland_replies.h"
#include "core/platform/x11.h"
#include "core/support/fd.h"
#include "core/support/log.h"
#include "core/support/read_file.h"
#include "core/support/thread.h"
#include "core/support/unicode.h"
#include "hyprland-global-shortcuts-v1-client.h"

namespace tavrin_core::platform::hyprland {

namespace {

std::string system_error_text(int code) { return std::system_category().message(code); }

spdlog::logger& log() { return support::log::logger("tavrin_core::platform::hyprland"); }

using shortcut::HotkeyShortcut;
using shortcut::ShortcutModifier;

// One shortcut object's copy of what it was registered for.
struct Registered {
  HotkeyShortcut shortcut;
  const HotkeyCallback* callback;
};

}  // namespace

// The hotkey connection and what must live as long as it. state_mutex guards state and
// install_mutex guards installed; configure releases the first before taking the second.
struct Shortcuts {
  wl_display* connection = nullptr;
  wl_event_queue* queue = nullptr;
  hyprland_global_shortcuts_manager_v1* manager = nullptr;
  HotkeyCallback callback;

  std::mutex state_mutex;
  struct State {
    std::vector<HotkeyShortcut> consumed;
    std::set<std::string, std::less<>> registered;
    // Raised with every new consumed list.
    uint64_t generation = 0;
    // Listeners hold raw pointers to these entries, so each sits in its own allocation and does
    // not move when the vector grows.
    std::vector<std::unique_ptr<Registered>> objects;
  } state;

  // Held while binds are installed; the generation installed last.
  std::mutex install_mutex;
  std::optional<uint64_t> installed;

  ~Shortcuts() {
    // Only reached once the hotkeys thread has ended.
    if (manager != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
    if (queue != nullptr) wl_event_queue_destroy(queue);
    if (connection != nullptr) wl_display_disconnect(connection);
  }
};

namespace {

// Copies the pointer under the slot's lock, so the connection outlives the caller's work with it.
// Null until listen has published one.
std::shared_ptr<Shortcuts> current_shortcuts(const Hyprland& hyprland) {
  std::lock_guard guard(hyprland.slot->mutex);
  return hyprland.slot->shortcuts;
}

// Runs on the hotkeys thread during dispatch, so a slow callback delays the next event. The
// modifiers are those registered, not the keys held now.
void on_shortcut_event(void* data, shortcut::KeyEventKind kind) {
  const auto* registered = static_cast<const Registered*>(data);
  (**registered->callback)(shortcut::KeyEvent{
      .key = registered->shortcut.key, .modifiers = registered->shortcut.modifiers, .kind = kind});
}

void on_pressed(void* data, hyprland_global_shortcut_v1*, uint32_t, uint32_t, uint32_t) {
  on_shortcut_event(data, shortcut::KeyEventKind::Down);
}

void on_released(void* data, hyprland_global_shortcut_v1*, uint32_t, uint32_t, uint32_t) {
  on_shortcut_event(data, shortcut::KeyEventKind::Up);
}

// libwayland keeps the pointer to this table and does not copy it, so it needs static storage.
constexpr hyprland_global_shortcut_v1_listener kShortcutListener = {.pressed = on_pressed,
                                                                    .released = on_released};

struct RegistryScan {
  wl_registry* registry = nullptr;
  hyprland_global_shortcuts_manager_v1* manager = nullptr;
};

// Takes the first shortcuts manager announced. It inherits the registry's queue, so its shortcut
// events arrive on the private queue too.
void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* scan = static_cast<RegistryScan*>(data);
  if (scan->manager == nullptr &&
      std::strcmp(interface, hyprland_global_shortcuts_manager_v1_interface.name) == 0) {
    scan->manager = static_cast<hyprland_global_shortcuts_manager_v1*>(
        wl_registry_bind(registry, name, &hyprland_global_shortcuts_manager_v1_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kRegistryListener = {.global = on_global, .global_remove = on_global_remove};

std::string wayland_error_text(wl_display* display) {
  const int code = wl_display_get_error(display);
  return system_error_text(code != 0 ? code : errno);
}

std::optional<std::filesystem::path> config_folder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0')
    return std::filesystem::path(config);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::filesystem::path(home) / ".config";
  return std::nullopt;
}

// Follows the event socket; every "configreloaded>>" line binds again.
void follow_events(const std::shared_ptr<Hyprland>& hyprland) {
  const std::string path = (hyprland->instance_folder / ".socket2.sock").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  support::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  std::string failure;
  // sun_path must also hold the ending zero byte copied below: with its 108 bytes on Linux, a path
  // of 107 fits and one of 108 is refused.
  if (path.size() >= sizeof(address.sun_path)) {
    failure = "the Hyprland socket path is too long: " + path;
  } else if (socket.get() < 0) {
    failure = system_error_text(errno);
  } else {
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
      failure = system_error_text(errno);
  }
  if (!failure.empty()) {
    log().warn("could not follow Hyprland's events: {}", failure);
    return;
  }
  EventLines lines;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::recv(socket.get(), buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    // A read can end in the middle of a line, so lines lives across reads. configure runs here and
    // delays further reading.
    lines.feed({buffer, static_cast<size_t>(got)}, [&](std::string_view line) {
      if (line.starts_with("configreloaded>>")) configure(*hyprland);
    });
  }
}

}  // namespace

std::optional<Hyprland> detect(std::chrono::milliseconds timeout) {
  const char* signature = std::getenv("HYPRLAND_INSTANCE_SIGNATURE");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (signature == nullptr || runtime == nullptr) return std::nullopt;
  Hyprland found{.instance_folder = std::filesystem::path(runtime) / "hypr" / signature, .timeout = timeout};
  // Shortcuts and keystrokes are sent as Lua, so an instance that does not answer a trivial eval
  // with ok counts as not found.
  if (auto probed = eval(found.instance_folder, "return true", timeout); !probed) {
    log().warn("Hyprland does not take Lua over IPC: {}", probed.error());
    return std::nullopt;
  }
  return found;
}

// Sends one command on a fresh connection and reads until the other side closes it, which marks
// the end of the answer. An answer cut off by the deadline is dropped.
std::expected<std::string, std::string> request(const std::filesystem::path& instance_folder,
                                                std::string_view command, std::chrono::milliseconds timeout) {
  const std::string path = (instance_folder / ".socket.sock").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path))
    return std::unexpected("the Hyprland socket path is too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  const auto stalled = [&] {
    return std::unexpected(fmt::format("Hyprland did not answer within {} ms", timeout.count()));
  };
  support::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::unexpected(system_error_text(errno));
  // The connect waits at most the whole limit (a full backlog); every later
  // wait gets what is left of it, so the request as a whole is bounded.
  const timeval limit{.tv_sec = static_cast<time_t>(timeout.count() / 1000),
                      .tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // A Unix socket connect that hits the send timeout fails with EAGAIN, so it is told as a
    // stall.
    if (errno == EAGAIN || errno == EINPROGRESS) return stalled();
    return std::unexpected(system_error_text(errno));
  }
  // Waits until the socket is ready for `events` or the deadline passes.
  const auto ready = [&](short events) {
    for (;;) {
      // Rounding down would turn the last 0.4 ms into 0 and give up early; rounding up waits 1 ms.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd waiting{.fd = socket.get(), .events = events, .revents = 0};
      const int polled = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, INT32_MAX)));
      if (polled > 0) return true;
      if (polled < 0 && errno != EINTR) return true;  // the call below reports it
    }
  };
  while (!command.empty()) {
    if (!ready(POLLOUT)) return stalled();
    // MSG_NOSIGNAL turns a closed peer into an error instead of a signal that could end the
    // process. MSG_DONTWAIT leaves the waiting to ready, which knows the deadline.
    ssize_t written = ::send(socket.get(), command.data(), command.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(system_error_text(errno));
    }
    command.remove_prefix(static_cast<size_t>(written));
  }
  std::string answer;
  char buffer[8192];
  for (;;) {
    if (!ready(POLLIN)) return stalled();
    ssize_t got = ::recv(socket.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(system_error_text(errno));
    }
    if (got == 0) break;
    if (answer.size() + static_cast<size_t>(got) > kLongestAnswer)
      return std::unexpected(fmt::format("Hyprland's answer is longer than {} bytes", kLongestAnswer));
    answer.append(buffer, static_cast<size_t>(got));
  }
  if (support::unicode::lossy_utf8(answer) != answer)
    return std::unexpected("Hyprland's answer is not valid UTF-8");
  return answer;
}

// Success is the bare answer ok, with surrounding white space ignored; another answer is returned
// whole as the error text.
std::expected<void, std::string> eval(const std::filesystem::path& instance_folder, std::string_view lua,
                                      std::chrono::milliseconds timeout) {
  auto answer = request(instance_folder, "eval " + std::string(lua), timeout);
  if (!answer) return std::unexpected(answer.error());
  if (support::unicode::trim(*answer) != "ok") return std::unexpected(*answer);
  return {};
}

std::expected<std::optional<WindowInfo>, std::string> active_window(const Hyprland& hyprland) {
  auto answer = request(hyprland.instance_folder, "j/activewindow", hyprland.timeout);
  if (!answer) return std::unexpected(answer.error());
  return read_active_window(*answer);
}

std::expected<uint32_t, std::string> corner_radius(const Hyprland& hyprland) {
  auto answer = request(hyprland.instance_folder, "j/getoption decoration:rounding", hyprland.timeout);
  if (!answer) return std::unexpected(answer.error());
  return read_corner_radius(*answer);
}

std::expected<void, std::string> send_keystroke(const Hyprland& hyprland, Keystroke keystroke) {
  std::string_view mods;
  std::string_view key;
  switch (keystroke) {
    case Keystroke::Paste: mods = "CTRL", key = "V"; break;
    case Keystroke::TerminalPaste: mods = "CTRL SHIFT", key = "V"; break;
    case Keystroke::Return: key = "Return"; break;
  }
  // Doubled braces in the format come out as single ones: Paste gives
  // hl.dispatch(hl.dsp.send_shortcut({ mods = "CTRL", key = "V" })), and Return leaves mods as an
  // empty string.
  return eval(hyprland.instance_folder,
              fmt::format("hl.dispatch(hl.dsp.send_shortcut({{ mods = \"{}\", key = \"{}\" }}))", mods, key),
              hyprland.timeout);
}

std::expected<void, std::string> listen(const std::shared_ptr<Hyprland>& hyprland, HotkeyCallback callback) {
  auto shortcuts = std::make_shared<Shortcuts>();
  shortcuts->callback = std::move(callback);
  shortcuts->connection = wl_display_connect(nullptr);
  if (shortcuts->connection == nullptr) return std::unexpected(system_error_text(errno));
  shortcuts->queue = wl_display_create_queue(shortcuts->connection);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(shortcuts->connection));
  if (shortcuts->queue == nullptr || wrapper == nullptr) {
    if (wrapper != nullptr) wl_proxy_wrapper_destroy(wrapper);
    return std::unexpected(std::string("could not create a Wayland event queue"));
  }
  // The registry takes its queue from the proxy that creates it. Moving the wrapper first means no
  // registry event can land in the default queue.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), shortcuts->queue);
  RegistryScan scan;
  scan.registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  wl_registry_add_listener(scan.registry, &kRegistryListener, &scan);
  const int roundtrip = wl_display_roundtrip_queue(shortcuts->connection, shortcuts->queue);
  // The registry's listener points at scan on this stack, so the registry has to go before the
  // function returns.
  wl_registry_destroy(scan.registry);
  // Handed over before the error checks so that the destructor releases it on those paths.
  shortcuts->manager = scan.manager;
  if (roundtrip < 0) return std::unexpected(wayland_error_text(shortcuts->connection));
  if (shortcuts->manager == nullptr)
    return std::unexpected(std::string("Hyprland offers no global shortcuts."));
  {
    std::lock_guard guard(hyprland->slot->mutex);
    hyprland->slot->shortcuts = shortcuts;
  }
  try {
    support::spawn_named("tavrin-hotkeys", [shortcuts] {
      // Presses and releases reach the callback inside this call. A negative result ends the
      // thread, whose captured pointer keeps the connection open until then.
      while (wl_display_dispatch_queue(shortcuts->connection, shortcuts->queue) >= 0) {
      }
      log().error("the Wayland connection for hotkeys closed: {}", wayland_error_text(shortcuts->connection));
    }).detach();
    support::spawn_named("tavrin-hyprland-events", [hyprland] { follow_events(hyprland); }).detach();
  } catch (const std::system_error& failure) {
    return std::unexpected(failure.code().message());
  }
  return {};
}

// Registers names not seen yet, then binds the whole list. Registration comes first because the
// binds refer to the names. Before listen has published a connection, the list is dropped.
void set_shortcuts(Hyprland& hyprland, std::vector<HotkeyShortcut> list) {
  auto shortcuts = current_shortcuts(hyprland);
  if (!shortcuts) return;
  std::optional<std::string> flush_failure;
  {
    std::lock_guard guard(shortcuts->state_mutex);
    auto& state = shortcuts->state;
    for (const auto& entry : list) {
      std::string name = shortcut_name(entry);
      if (state.registered.contains(name)) continue;
      state.registered.insert(name);
      auto registered = std::make_unique<Registered>(Registered{entry, &shortcuts->callback});
      // The app id tavrin given here and the prefix tavrin: in bind_lua must stay the same, or the
      // binds would name shortcuts that were not registered.
      auto* object = hyprland_global_shortcuts_manager_v1_register_shortcut(shortcuts->manager, name.c_str(),
                                                                            "tavrin", "Tavrin", "");
      hyprland_global_shortcut_v1_add_listener(object, &kShortcutListener, registered.get());
      state.objects.push_back(std::move(registered));
    }
    // Requests sit in the client's buffer until flushed, and the hotkeys thread may be asleep
    // waiting for events.
    if (wl_display_flush(shortcuts->connection) < 0) flush_failure = system_error_text(errno);
    // In the same hold: a reader never sees the new list with the old generation.
    state.consumed = std::move(list);
    ++state.generation;
  }
  if (flush_failure) log().warn("could not register shortcuts with Hyprland: {}", *flush_failure);
  // Called after the lock is released, because configure takes state_mutex itself and std::mutex
  // is not recursive.
  configure(hyprland);
}

// Called by set_shortcuts and by the events thread. It works on a copy, so state_mutex is free
// during the request.
void configure(Hyprland& hyprland) {
  auto shortcuts = current_shortcuts(hyprland);
  if (!shortcuts) return;
  const bool omarchy_default = omarchy_dictates_with_tavrin();
  std::vector<HotkeyShortcut> list;
  uint64_t generation = 0;
  {
    std::lock_guard guard(shortcuts->state_mutex);
    list = shortcuts->state.consumed;
    generation = shortcuts->state.generation;
  }
  const std::string lua = bind_lua(list, omarchy_default);
  // One install at a time, and never an older list over a newer one; the
  // same list is bound again (after a reload Hyprland has dropped it).
  std::lock_guard install(shortcuts->install_mutex);
  // Say one thread copied generation 4 while another installed 5: 5 > 4, so the first returns.
  // With 5 against 5 it goes on.
  if (shortcuts->installed && *shortcuts->installed > generation) return;
  if (auto bound = eval(hyprland.instance_folder, lua, hyprland.timeout); !bound) {
    log().warn("could not bind Tavrin's shortcuts in Hyprland: {}", bound.error());
    return;
  }
  shortcuts->installed = generation;
}

// The same text is registered with Hyprland and named in the bind, so both must come from here.
// Modifiers go first in list() order, each followed by a dash; Space alone gives space.
std::string shortcut_name(const HotkeyShortcut& shortcut) {
  std::string name;
  for (ShortcutModifier modifier : shortcut.modifiers.list()) {
    name += modifier.name();
    name += '-';
  }
  name += shortcut.key;
  return support::unicode::ascii_lower(name);
}

std::optional<std::string> key_string(const HotkeyShortcut& shortcut) {
  // No modifier text below stands for Fn, so the shortcut gets no bind at all instead of one that
  // fires without Fn.
  if (shortcut.modifiers.contains(ShortcutModifier::Fn)) return std::nullopt;
  auto code = x11::code_for_key(shortcut.key);
  if (!code) return std::nullopt;
  std::string text;
  for (ShortcutModifier modifier : shortcut.modifiers.list()) {
    switch (modifier.value) {
      case ShortcutModifier::Ctrl: text += "CTRL + "; break;
      case ShortcutModifier::Alt: text += "ALT + "; break;
      case ShortcutModifier::Shift: text += "SHIFT + "; break;
      case ShortcutModifier::Meta: text += "SUPER + "; break;
      case ShortcutModifier::Fn: return std::nullopt;
    }
  }
  // XKB keycodes lie 8 above the kernel's: a code of 57 with Alt gives ALT + code:65.
  return fmt::format("{}code:{}", text, *code + 8);
}

bool omarchy_dictates_with_tavrin() {
  auto folder = config_folder();
  if (!folder) return false;
  // Opened without waiting (a named pipe there would block) and read only
  // when it is a regular file; "tavrin" with white space is all it may hold.
  auto text = support::read_regular_file(*folder / "omarchy/defaults/dictation", 256);
  return text && support::unicode::trim(*text) == "tavrin";
}

// Builds one script that removes the binds of the last run and then adds the new ones, so an empty
// list just clears them. The Lua global tavrin_binds carries them between runs and may still be
// unset.
std::string bind_lua(const std::vector<HotkeyShortcut>& shortcuts, bool omarchy_default) {
  const HotkeyShortcut omarchy_space = HotkeyShortcut::create("Space", {ShortcutModifier::Alt});
  const HotkeyShortcut omarchy_alt = HotkeyShortcut::create("AltRight");
  std::string lua = "for _, bind in ipairs(tavrin_binds or {}) do bind:remove() end tavrin_binds = {} ";
  for (const auto& entry : shortcuts) {
    // With Omarchy's default set to tavrin, Alt with Space and the right Alt key alone get no bind
    // here.
    if (omarchy_default && (entry == omarchy_space || entry == omarchy_alt)) continue;
    // Only keys of the key table have a key text, so the names below are
    // table texts too: nothing stored reaches the Lua unchecked.
    auto keys = key_string(entry);
    if (!keys) continue;
    // Key text code:65 and name space give table.insert(tavrin_binds, hl.bind("code:65",
    // hl.dsp.global("tavrin:space"), { description = "Tavrin" })). A shortcut whose key is itself
    // a modifier also gets non_consuming and ignore_mods.
    lua += fmt::format(
        "table.insert(tavrin_binds, hl.bind(\"{}\", hl.dsp.global(\"tavrin:{}\"), {{ {}description = "
        "\"Tavrin\" }})) ",
        *keys, shortcut_name(entry),
        entry.is_modifier_key() ? "non_consuming = true, ignore_mods = true, " : "");
  }
  return lua;
}

}  // namespace tavrin_core::platform::hyprland
