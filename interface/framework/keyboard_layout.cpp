/*
 * Tells what each key shows by asking the platform for its xkb keymap and active group and keeping
 * both current. keyboard_layout() starts one follower for the App, an X11 one with its own
 * connection or a Wayland one on Qt's. Either follower passes a keymap and group to
 * Follower::set(), which builds a new KeyboardLayout and redraws the windows. The layout holds its
 * own reference on the keymap, so a follower can replace its map before the layout changes.
 */
#include "interface/framework/keyboard_layout.h"

#include <qpa/qplatformnativeinterface.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
// The XKB header names a member `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <QGuiApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "core/support/log.h"
#include "interface/framework/app.h"
#include "interface/framework/wayland_toplevel.h"
#include "interface/framework/xkb_handles.h"

namespace tavrin::framework {

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::framework::keyboard_layout"); }

using XcbConnection = std::unique_ptr<xcb_connection_t, xkb::Deleter<xcb_connection_t, xcb_disconnect>>;

// The spacing forms of the dead keys layouts put on their printing keys.
std::optional<std::string_view> accent_of(xkb_keysym_t sym) {
  switch (sym) {
    case XKB_KEY_dead_grave: return "`";
    case XKB_KEY_dead_acute: return "´";
    case XKB_KEY_dead_circumflex: return "^";
    case XKB_KEY_dead_tilde: return "~";
    case XKB_KEY_dead_macron: return "¯";
    case XKB_KEY_dead_breve: return "˘";
    case XKB_KEY_dead_abovedot: return "˙";
    case XKB_KEY_dead_diaeresis: return "¨";
    case XKB_KEY_dead_abovering: return "˚";
    case XKB_KEY_dead_doubleacute: return "˝";
    case XKB_KEY_dead_caron: return "ˇ";
    case XKB_KEY_dead_cedilla: return "¸";
    case XKB_KEY_dead_ogonek: return "˛";
    default: return std::nullopt;
  }
}

// The text goes through the capital's code point: the keysym for a becomes that for A, then 0x41,
// then "A". Dead keys are answered first by their spacing accent.
std::string legend_of(xkb_keysym_t sym) {
  if (auto accent = accent_of(sym)) return std::string(*accent);
  // Keyboards print ß as it is; its capital has no keysym of its own.
  const std::uint32_t cp = xkb_keysym_to_utf32(sym == XKB_KEY_ssharp ? sym : xkb_keysym_to_upper(sym));
  // Control characters and blanks show nothing.
  if (cp <= 0x20 || (cp >= 0x7f && cp <= 0xa0)) return {};
  // One character takes at most four bytes in UTF-8 plus the terminator, so eight are enough. A
  // result of 0 or less means the keysym has no text.
  char buf[8] = {};
  if (xkb_keysym_to_utf8(xkb_utf32_to_keysym(cp), buf, sizeof buf) <= 0) return {};
  return buf;
}

// Holds the layout the platform tells and redraws the windows on a change.
struct Follower {
  explicit Follower(App& a) : app(a) {}
  virtual ~Follower() = default;
  // The first layout is read while a window asks for it: no redraw then.
  void set(xkb_keymap* keymap, std::uint32_t group) {
    // Comparing addresses is enough: the current layout holds a reference on the shown keymap, so
    // a new keymap cannot get the same address while it is shown.
    if (layout && keymap == shown_keymap_ && group == shown_group_) return;
    shown_keymap_ = keymap;
    shown_group_ = group;
    // This destroys the previous layout, and with it the pointer that keyboard_layout() returned
    // earlier. Callers must ask again after a change instead of keeping the pointer.
    layout = std::make_unique<KeyboardLayout>(keymap, group);
    if (started) app.refresh_all_windows();
  }
  App& app;
  // While false, set() stores a layout without redrawing.
  bool started = false;
  std::unique_ptr<KeyboardLayout> layout;

 private:
  // Only compared, never dereferenced or released here; the reference is held by the layout.
  const xkb_keymap* shown_keymap_ = nullptr;
  std::uint32_t shown_group_ = 0;
};

// The X server's core keyboard through XKB on a connection of its own.
class X11Follower final : public Follower {
 public:
  static std::unique_ptr<X11Follower> start(App& app) {
    auto f = std::make_unique<X11Follower>(app);
    if (!f->connect()) return nullptr;
    return f;
  }
  using Follower::Follower;

 private:
  // Each step needs the one before it: connection, XKB setup, device, event selection, keymap,
  // notifier. On failure start() drops the whole follower, which closes the connection.
  bool connect() {
    conn_.reset(xcb_connect(nullptr, nullptr));
    if (!conn_ || xcb_connection_has_error(conn_.get())) {
      log().error("could not follow the keyboard layout: no connection to the X server");
      return false;
    }
    std::uint8_t first_event = 0;
    if (!xkb_x11_setup_xkb_extension(conn_.get(), XKB_X11_MIN_MAJOR_XKB_VERSION,
                                     XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                     nullptr, nullptr, &first_event, nullptr)) {
      log().error("could not follow the keyboard layout: the X server has no XKB");
      return false;
    }
    first_event_ = first_event;
    device_ = xkb_x11_get_core_keyboard_device_id(conn_.get());
    if (device_ < 0) return false;
    // These three kinds are the ones handle() acts on: a new keyboard or map reloads the keymap, a
    // state change only moves the group.
    constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                     XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    constexpr std::uint16_t map_parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                        XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                        XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                        XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    // State events are asked for group changes alone, so pressing Shift or Control does not wake
    // the follower.
    constexpr std::uint16_t group_parts =
        XCB_XKB_STATE_PART_GROUP_BASE | XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.affectState = group_parts;
    details.stateDetails = group_parts;
    // The two zeros leave the clear and select-all masks empty, so the map parts and the details
    // decide what is reported. Selecting before the keymap is read means that a change in between
    // still arrives as an event.
    xcb_xkb_select_events_aux(conn_.get(), static_cast<xcb_xkb_device_spec_t>(device_), events, 0, 0,
                              map_parts, map_parts, &details);
    context_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context_ || !load_keymap()) return false;
    notifier_ =
        std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(conn_.get()), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { read_events(); });
    // Waiting for the replies above may already have moved events from the socket into xcb's
    // queue, where the notifier would not see them. They are handled now, before started is set,
    // so they cause no redraw.
    read_events();
    started = true;
    return true;
  }

  // Reads the keymap and the group the server has active at the moment. Both must succeed before
  // anything is replaced; on failure the earlier keymap and layout stay in use.
  bool load_keymap() {
    xkb::Keymap keymap(
        xkb_x11_keymap_new_from_device(context_.get(), conn_.get(), device_, XKB_KEYMAP_COMPILE_NO_FLAGS));
    xkb::State state(keymap ? xkb_x11_state_new_from_device(keymap.get(), conn_.get(), device_) : nullptr);
    if (!state) {
      log().error("could not read the X server's keyboard map");
      return false;
    }
    // The old keymap loses this reference here, but the layout still holds its own until set()
    // replaces it.
    keymap_ = std::move(keymap);
    set(keymap_.get(), xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE));
    return true;
  }

  // Empties the whole queue, since one wake-up of the notifier can stand for several events. xcb
  // allocates each event with malloc and leaves freeing it to the caller.
  void read_events() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_.get())) {
      handle(*event);
      std::free(event);
    }
  }

  void handle(const xcb_generic_event_t& event) {
    // The top bit only marks events sent by another client, so it is masked off. XKB has a single
    // event code for all its events; their kind is in the second byte.
    if ((event.response_type & 0x7f) != first_event_) return;
    // Every XKB event starts with its kind and the device.
    struct Head {
      std::uint8_t response_type, kind;
      std::uint16_t sequence;
      xcb_timestamp_t time;
      std::uint8_t device;
    };
    const auto& head = reinterpret_cast<const Head&>(event);
    if (head.device != device_) return;
    switch (head.kind) {
      case XCB_XKB_NEW_KEYBOARD_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t&>(event);
        // Other changes to the keyboard, such as its geometry, leave the keymap as it is.
        if (e.changed & XCB_XKB_NKN_DETAIL_KEYCODES) load_keymap();
        break;
      }
      case XCB_XKB_MAP_NOTIFY: load_keymap(); break;
      case XCB_XKB_STATE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_xkb_state_notify_event_t&>(event);
        // The event carries the effective group, so the keymap can be kept: a switch from group 0
        // to 1 only builds a new layout on the same map.
        if (keymap_) set(keymap_.get(), e.group);
        break;
      }
      default: break;
    }
  }

  // Members are destroyed in reverse order, so the notifier goes before the connection closes the
  // descriptor it watches. Keep the connection declared first.
  XcbConnection conn_;
  std::uint8_t first_event_ = 0;
  std::int32_t device_ = -1;
  xkb::Context context_;
  xkb::Keymap keymap_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// A keyboard of Qt's seat on Qt's own connection, taken while the seat has
// one: it gets the keymap the compositor sends the application, and the
// group while a window of it has the keyboard. The last map stays known
// while the seat has no keyboard.
class WaylandFollower final : public Follower {
 public:
  // Returns before the compositor has answered, so layout is still null then. The seat's
  // capabilities come in a later event, the keyboard is requested from there, and its keymap event
  // finally calls set(). As started is already true by that time, the first keymap redraws the
  // windows that were drawn without one.
  static std::unique_ptr<WaylandFollower> start(App& app) {
    auto* native = QGuiApplication::platformNativeInterface();
    auto* display =
        native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    if (display == nullptr) return nullptr;
    auto* seat = static_cast<wl_seat*>(bind_qt_global(display, wl_seat_interface, 1));
    if (seat == nullptr) {
      log().error("could not follow the keyboard layout: the compositor offers no seat");
      return nullptr;
    }
    auto f = std::make_unique<WaylandFollower>(app);
    f->display_ = display;
    f->seat_ = seat;
    wl_seat_add_listener(seat, &kSeat, f.get());
    wl_display_flush(display);
    f->started = true;
    return f;
  }
  using Follower::Follower;
  ~WaylandFollower() override {
    // Qt's connection may already be gone.
    if (QGuiApplication::instance() == nullptr) return;
    if (keyboard_ != nullptr) wl_keyboard_destroy(keyboard_);
    if (seat_ != nullptr) wl_seat_destroy(seat_);
  }

 private:
  // The descriptor belongs to this handler and must be closed on every path: directly for a format
  // other than XKB text, otherwise inside keymap_from_fd(). A map that fails to compile leaves the
  // earlier one in use.
  void keymap(std::uint32_t format, int fd, std::uint32_t size) {
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) return void(close(fd));
    if (!context_) context_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    auto keymap = xkb::keymap_from_fd(context_.get(), fd, size);
    if (!keymap) return log().error("could not read the keyboard map: {}", keymap.error());
    keymap_ = std::move(*keymap);
    set(keymap_.get(), group_);
  }
  // The seat may send its capabilities repeatedly, so a keyboard is taken only when none is held
  // and dropped only when one is.
  void capabilities(std::uint32_t caps) {
    const bool has = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (has && keyboard_ == nullptr) {
      keyboard_ = wl_seat_get_keyboard(seat_);
      wl_keyboard_add_listener(keyboard_, &kListener, this);
      wl_display_flush(display_);
    } else if (!has && keyboard_ != nullptr) {
      // Clearing the pointer lets a later capabilities event take a new keyboard. The keymap and
      // layout are kept.
      wl_keyboard_destroy(std::exchange(keyboard_, nullptr));
    }
  }
  void modifiers(std::uint32_t group) {
    // Remembered even without a keymap, so that keymap() can apply it when the map arrives.
    group_ = group;
    if (keymap_) set(keymap_.get(), group);
  }

  static inline const wl_seat_listener kSeat{
      [](void* d, wl_seat*, std::uint32_t caps) { static_cast<WaylandFollower*>(d)->capabilities(caps); },
      [](void*, wl_seat*, const char*) {}};
  // The entries stand in the protocol's order: keymap, enter, leave, key, modifiers, repeat info.
  // The unused ones are empty functions because libwayland aborts on an event whose entry is null.
  static inline const wl_keyboard_listener kListener{
      [](void* d, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
        static_cast<WaylandFollower*>(d)->keymap(format, fd, size);
      },
      [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
      [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
      [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
      [](void* d, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
         std::uint32_t group) { static_cast<WaylandFollower*>(d)->modifiers(group); },
      [](void*, wl_keyboard*, std::int32_t, std::int32_t) {}};

  wl_display* display_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  xkb::Context context_;
  xkb::Keymap keymap_;
  std::uint32_t group_ = 0;
};

// The App's follower, started on the first ask.
struct FollowedLayout {
  // Null when no follower could be started.
  std::shared_ptr<Follower> follower;
};

}  // namespace

// Takes over the descriptor and closes it whatever the outcome. The mapping outlives the
// descriptor, so closing right after mmap is fine. A null context ends in the same error as a map
// that does not compile.
std::expected<xkb::Keymap, std::string> xkb::keymap_from_fd(xkb_context* context, int fd,
                                                            std::uint32_t size) {
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return std::unexpected(std::string(std::strerror(errno)));
  Keymap keymap(context ? xkb_keymap_new_from_string(context, static_cast<const char*>(map),
                                                     XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
                        : nullptr);
  // The compiled keymap keeps nothing of the text, so the mapping can go before the keymap is
  // used.
  munmap(map, size);
  if (!keymap) return std::unexpected(std::string("the compositor sent one xkbcommon cannot compile"));
  return keymap;
}

// The caller keeps its own reference and may release it at once, as from_names() does on return.
KeyboardLayout::KeyboardLayout(xkb_keymap* keymap, std::uint32_t group)
    : keymap_(xkb_keymap_ref(keymap)), group_(group) {}

KeyboardLayout::~KeyboardLayout() { xkb_keymap_unref(keymap_); }

std::unique_ptr<KeyboardLayout> KeyboardLayout::from_names(std::string_view layout,
                                                           std::string_view variant) {
  xkb::Context context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!context) return nullptr;
  const std::string l(layout), v(variant);
  // The fields are rules, model, layout, variant and options; a null one takes xkbcommon's
  // default. The strings l and v give the names the terminator that a string_view need not have.
  const xkb_rule_names names{nullptr, nullptr, l.c_str(), v.empty() ? nullptr : v.c_str(), nullptr};
  xkb::Keymap keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return nullptr;
  return std::make_unique<KeyboardLayout>(keymap.get(), 0);
}

std::vector<std::string> KeyboardLayout::legends(std::uint32_t keycode) const {
  const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap_, keycode);
  // This also guards the remainder below against division by zero. With group 2 active, a key that
  // has two groups uses its group 0.
  if (groups == 0) return {};
  // A key with fewer groups than the keymap wraps round, as XKB does.
  const xkb_layout_index_t group = group_ % groups;
  std::vector<std::string> out;
  const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, keycode, group);
  for (xkb_level_index_t level = 0; level < levels; ++level) {
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap_, keycode, group, level, &syms);
    // A level with no keysym or with several still adds an empty text, so that the index in the
    // result stays the shift level.
    out.push_back(n == 1 ? legend_of(syms[0]) : std::string{});
  }
  return out;
}

// The global's presence, not its follower, tells whether the start was tried.
const KeyboardLayout* keyboard_layout(App& app) {
  if (auto* followed = app.try_global<FollowedLayout>())
    return followed->follower ? followed->follower->layout.get() : nullptr;
  std::shared_ptr<Follower> follower;
  const QString platform = QGuiApplication::platformName();
  if (platform == "xcb")
    follower = X11Follower::start(app);
  else if (platform.startsWith("wayland"))
    follower = WaylandFollower::start(app);
  // Stored even when null, so a platform without a layout, or a failed start, is not tried again
  // on each call.
  app.set_global(FollowedLayout{follower});
  return follower ? follower->layout.get() : nullptr;
}

}  // namespace tavrin::framework
