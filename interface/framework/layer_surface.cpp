/*
 * Shows framework windows as Wayland layer-shell surfaces. One Connection, shared by the open
 * surfaces, holds the display, seat and outputs, reads the socket when Qt finds it readable, and
 * turns pointer and keyboard events into dispatch calls on the focused surface's Window.
 * LayerSurface::open commits a surface without a buffer and waits for the first configure, which
 * must come before drawing. From then on an update request queues a draw, the window's damage is
 * painted into a free shared-memory buffer, and the commit asks for a frame callback that holds
 * back further draws until it fires.
 */
#include "interface/framework/layer_surface.h"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <QImage>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "core/support/log.h"
#include "interface/framework/frame_counter.h"
#include "interface/framework/layer_text_input.h"
#include "interface/framework/scene_raster.h"
#include "interface/framework/window.h"
#include "interface/framework/xkb_handles.h"
#include "text-input-unstable-v3-client.h"
#include "wlr-layer-shell-unstable-v1-client.h"

namespace tavrin::framework {

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::framework::layer_surface"); }

using XkbContext = xkb::Context;
using XkbKeymap = xkb::Keymap;
using XkbState = xkb::State;

// Applies to each roundtrip() separately. Opening the first surface needs two for the connection
// and one for the configure, so it can wait about six seconds before it gives up.
constexpr auto kRoundtripLimit = std::chrono::seconds(2);

class Connection;

// An output as its events describe it: x and y from the geometry, width and height in pixels of
// the current mode, and a scale kept at 1 or more because display() divides by it. Surfaces hold
// raw pointers to it in `entered`, so global_gone() removes those before it frees the object.
struct Output {
  Connection* conn = nullptr;
  wl_output* output = nullptr;
  // The registry's number for this output, the one thing global_gone() is told when it goes away.
  std::uint32_t global = 0;
  std::string name;
  int x = 0, y = 0, width = 0, height = 0, scale = 1;
};

// Codes outside these five give nullopt, and pointer_button() then drops the event before it
// touches the click count or the held button.
std::optional<MouseButton> button_of(std::uint32_t code) {
  switch (code) {
    case BTN_LEFT: return MouseButton::Left;
    case BTN_RIGHT: return MouseButton::Right;
    case BTN_MIDDLE: return MouseButton::Middle;
    case BTN_SIDE: return MouseButton::Back;
    case BTN_EXTRA: return MouseButton::Forward;
    default: return std::nullopt;
  }
}

// The keysyms from Shift_L to Hyper_R are contiguous and include Caps Lock; the level shifts and
// Num Lock lie outside that range and are named singly. key() uses the answer to pick the naming
// function and to keep modifier keys from repeating or typing text.
bool is_modifier_key(xkb_keysym_t sym) {
  return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) || sym == XKB_KEY_ISO_Level3_Shift ||
         sym == XKB_KEY_ISO_Level5_Shift || sym == XKB_KEY_Num_Lock;
}

// A modifier key pressed alone, by the names the Qt windows give; other
// modifier keys (Num Lock, level shifts) have none.
std::string modifier_key_name(xkb_keysym_t sym) {
  // Left and right keys share a name, and Meta counts as alt. An empty name makes key() drop the
  // event, which is what happens to Caps Lock.
  switch (sym) {
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R: return "control";
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R: return "shift";
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_L:
    case XKB_KEY_Meta_R: return "alt";
    case XKB_KEY_Super_L:
    case XKB_KEY_Super_R: return "super";
    default: return {};
  }
}

// Goes through a keysym so that xkbcommon does the encoding. The length it returns counts the
// closing NUL; zero means the keysym has no text and a negative value that the buffer is too
// small, and both give an empty string.
std::string utf8_of(std::uint32_t cp) {
  char buf[8] = {};
  if (xkb_keysym_to_utf8(xkb_utf32_to_keysym(cp), buf, sizeof buf) <= 0) return {};
  return buf;
}

// The same key names the Qt windows give.
std::string key_name(xkb_keysym_t sym) {
  switch (sym) {
    case XKB_KEY_Escape: return "escape";
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab: return "tab";
    case XKB_KEY_BackSpace: return "backspace";
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter: return "enter";
    case XKB_KEY_Delete:
    case XKB_KEY_KP_Delete: return "delete";
    case XKB_KEY_Insert: return "insert";
    case XKB_KEY_Home: return "home";
    case XKB_KEY_End: return "end";
    case XKB_KEY_Left: return "left";
    case XKB_KEY_Right: return "right";
    case XKB_KEY_Up: return "up";
    case XKB_KEY_Down: return "down";
    case XKB_KEY_Prior: return "pageup";
    case XKB_KEY_Next: return "pagedown";
    case XKB_KEY_space: return "space";
    default: break;
  }
  // The function keysyms are consecutive, so F5 lies 4 above F1 and gives 4 + 1, the name "f5".
  if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F35) return "f" + std::to_string(sym - XKB_KEY_F1 + 1);
  // Lower-casing gives a letter one name with and without Shift: Shift+A arrives as the keysym A
  // and becomes "a", leaving the shift to the modifiers. A keysym without a character gives 0,
  // which falls below 0x20 together with the control characters and yields an empty name.
  std::uint32_t cp = xkb_keysym_to_utf32(xkb_keysym_to_lower(sym));
  return cp >= 0x20 ? utf8_of(cp) : std::string{};
}

// Names of each cursor in the freedesktop cursor themes, newest first.
std::vector<const char*> cursor_names(CursorStyle c) {
  switch (c) {
    case CursorStyle::Arrow: return {"default", "left_ptr"};
    case CursorStyle::PointingHand: return {"pointer", "hand2", "hand1"};
    case CursorStyle::IBeam: return {"text", "xterm"};
    case CursorStyle::Crosshair: return {"crosshair", "cross"};
    case CursorStyle::ClosedHand: return {"grabbing", "closedhand", "fleur"};
    case CursorStyle::OpenHand: return {"grab", "openhand", "hand1"};
    case CursorStyle::ResizeLeftRight: return {"ew-resize", "sb_h_double_arrow"};
    case CursorStyle::ResizeUpDown: return {"ns-resize", "sb_v_double_arrow"};
    case CursorStyle::ResizeColumn: return {"col-resize", "sb_h_double_arrow"};
    case CursorStyle::ResizeRow: return {"row-resize", "sb_v_double_arrow"};
    case CursorStyle::NotAllowed: return {"not-allowed", "crossed_circle"};
    case CursorStyle::ResizeUpLeftDownRight: return {"nwse-resize", "bd_double_arrow"};
    case CursorStyle::ResizeUpRightDownLeft: return {"nesw-resize", "fd_double_arrow"};
  }
  return {"default", "left_ptr"};
}

// A buffer in shared memory; busy from attach until the compositor releases it.
struct Buffer {
  wl_buffer* buffer = nullptr;
  void* data = nullptr;
  std::size_t bytes = 0;
  int width = 0, height = 0;
  // While set, acquire() neither hands the buffer out nor frees it, because the compositor may
  // still be reading its pixels.
  bool busy = false;
  // Where it shows an older frame than the window's last; nothing when it
  // holds the last frame.
  std::optional<framework::DeviceRect> stale;
  ~Buffer() {
    if (buffer) wl_buffer_destroy(buffer);
    if (data) munmap(data, bytes);
  }
};

}  // namespace

// The state of one surface. Wayland listeners and timers hold raw pointers to it, so it stays at
// one heap address from open() on, and its destructor destroys the proxies whose listeners would
// otherwise call into freed memory.
struct LayerSurface::Impl {
  Window& window;
  std::shared_ptr<Connection> conn;
  LayerShellOptions options;
  bool transparent = false;
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  // Set from a commit until the compositor's frame event. schedule_draw() queues nothing during
  // that time, which ties drawing to the compositor's pace.
  wl_callback* frame = nullptr;
  // The size last asked for. configure() falls back to it on an axis where the compositor sends 0,
  // while `size` holds what was settled.
  Size requested;
  Size size;
  int scale = 1;
  CursorStyle cursor = CursorStyle::Arrow;
  bool configured = false;
  bool closed = false;
  bool draw_queued = false;
  // Remembers a request that could not be served yet, so that the frame callback knows to schedule
  // another draw.
  bool update_wanted = false;
  // The outputs the surface is on now; the largest of their scales becomes the surface's scale.
  // The pointers belong to the Connection.
  std::vector<Output*> entered;
  std::vector<std::unique_ptr<Buffer>> buffers;
  // Changed since the last commit, for the compositor.
  std::optional<DeviceRect> uncommitted;
  // Timers keep a weak_ptr to this and test whether it has expired, which happens when the Impl is
  // destroyed. They do not look at the bool itself.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  Impl(Window& w, std::shared_ptr<Connection> c) : window(w), conn(std::move(c)) {}
  ~Impl();
  void configure(std::uint32_t serial, std::uint32_t width, std::uint32_t height);
  void update_scale();
  void schedule_draw();
  void draw_now();
  Buffer* acquire(int width, int height);
  void set_input_region(const std::optional<std::vector<Bounds>>& region);
  // Closes the window once the current Wayland dispatch has returned.
  void close_later() {
    if (closed) return;
    // Set at once, not in the timer, so that a second request returns above and draw_now() stops
    // committing while the close is still waiting.
    closed = true;
    // The window can go by another way before the timer fires; the expired guard then keeps the
    // callback from touching `this`.
    QTimer::singleShot(0, [this, guard = std::weak_ptr<bool>(alive)] {
      if (!guard.expired()) window.app().close_window(window);
    });
  }
};

namespace {

// The process's connection for layer surfaces, shared by every open one and
// dropped with the last.
class Connection {
 public:
  // Reuses the living connection unless it broke. In that case a new one is made, and surfaces
  // still open on the old one keep it alive through their own shared_ptr. The new connection is
  // recorded after connect() has succeeded, so a failed attempt leaves nothing half-ready for the
  // next caller.
  static std::expected<std::shared_ptr<Connection>, std::string> get() {
    if (auto c = current().lock(); c && !c->broken_) return c;
    // libwayland falls back to a default socket name when the variable is unset; testing it here
    // makes that case an error instead.
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) return std::unexpected("no Wayland display");
    auto c = std::shared_ptr<Connection>(new Connection);
    if (auto ok = c->connect(); !ok) return std::unexpected(ok.error());
    current() = c;
    return c;
  }
  // The connection while any layer surface is open.
  static std::weak_ptr<Connection>& current() {
    // A weak reference, so that this static does not hold the connection open after the last
    // surface has gone.
    static std::weak_ptr<Connection> connection;
    return connection;
  }
  LayerTextInput* text_input() const { return text_input_.get(); }

  // Objects are destroyed before what they came from: the text input before its manager and the
  // seat, pointer and keyboard before the seat, and the display last, since destroying a proxy
  // needs it. The notifier goes first so that Qt no longer watches the socket. The null tests are
  // needed because this also runs after a connect() that failed halfway.
  ~Connection() {
    notifier_.reset();
    repeat_timer_.reset();
    text_input_.reset();
    if (text_input_manager_) zwp_text_input_manager_v3_destroy(text_input_manager_);
    if (cursor_surface_) wl_surface_destroy(cursor_surface_);
    if (cursor_theme_) wl_cursor_theme_destroy(cursor_theme_);
    if (pointer_) wl_pointer_destroy(pointer_);
    if (keyboard_) wl_keyboard_destroy(keyboard_);
    if (seat_) wl_seat_destroy(seat_);
    for (auto& o : outputs_) wl_output_destroy(o->output);
    if (layer_shell_) zwlr_layer_shell_v1_destroy(layer_shell_);
    if (shm_) wl_shm_destroy(shm_);
    if (compositor_) wl_compositor_destroy(compositor_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
  }

  wl_display* display() const { return display_; }
  wl_compositor* compositor() const { return compositor_; }
  wl_shm* shm() const { return shm_; }
  zwlr_layer_shell_v1* layer_shell() const { return layer_shell_; }
  std::uint32_t layer_shell_version() const { return layer_shell_version_; }
  const std::vector<std::unique_ptr<Output>>& outputs() const { return outputs_; }
  bool broken() const { return broken_; }

  Output* output_of(wl_output* o) const {
    for (auto& out : outputs_)
      if (out->output == o) return out.get();
    return nullptr;
  }

  void add(LayerSurface::Impl* s) { surfaces_.push_back(s); }
  // Shows the surface's cursor while the pointer is over it.
  void cursor_changed(LayerSurface::Impl* s) {
    if (s == pointer_focus_) apply_cursor();
  }

  // An output's scale or bounds may change while a surface is on it: a
  // display change for that surface.
  void output_changed(Output* o) {
    // Loops over a copy, because a window's reaction to the display change may add or remove
    // surfaces and would upset iteration over the list itself.
    for (auto* s : std::vector(surfaces_)) {
      s->update_scale();
      if (std::find(s->entered.begin(), s->entered.end(), o) != s->entered.end())
        s->window.notify_display_changed();
    }
  }
  // Runs from the Impl's destructor, also for a surface that failed to open and was not added,
  // where the erase finds nothing. Clearing both focus pointers and stopping the repeat keeps
  // later input events and the repeat timer from reaching a destroyed surface.
  void remove(LayerSurface::Impl* s) {
    if (text_input_) text_input_->forget(s->window);
    std::erase(surfaces_, s);
    if (pointer_focus_ == s) pointer_focus_ = nullptr;
    if (keyboard_focus_ == s) {
      keyboard_focus_ = nullptr;
      stop_repeat();
    }
  }

  // Waits for the compositor to answer everything sent so far, dispatching
  // what arrives; false when it does not within the limit or the connection
  // broke.
  bool roundtrip() {
    bool done = false;
    static const wl_callback_listener listener{[](void* data, wl_callback* cb, std::uint32_t) {
      *static_cast<bool*>(data) = true;
      wl_callback_destroy(cb);
    }};
    // The compositor handles requests in order and its events arrive in order, so once this
    // callback fires the answers to earlier requests have been dispatched too.
    wl_callback* cb = wl_display_sync(display_);
    wl_callback_add_listener(cb, &listener, &done);
    const auto deadline = std::chrono::steady_clock::now() + kRoundtripLimit;
    // One read may bring other events without the sync answer, so the loop goes on against the
    // same deadline rather than starting a fresh one.
    while (!done) {
      if (!read_and_dispatch(deadline)) {
        // A later answer must not write to `done`.
        if (!done) wl_callback_destroy(cb);
        return done;
      }
    }
    return true;
  }

  void flush() {
    // EAGAIN means that the socket is full. The remaining requests stay queued in libwayland and
    // go out with a later flush, so it does not count as a failure.
    if (display_ && wl_display_flush(display_) < 0 && errno != EAGAIN)
      fail("could not send to the compositor");
  }

 private:
  Connection() = default;

  std::expected<void, std::string> connect() {
    display_ = wl_display_connect(nullptr);
    if (!display_)
      return std::unexpected(std::string("could not connect to the Wayland display: ") +
                             std::strerror(errno));
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener registry{
        [](void* data, wl_registry* r, std::uint32_t name, const char* iface, std::uint32_t version) {
          static_cast<Connection*>(data)->global(r, name, iface, version);
        },
        [](void* data, wl_registry*, std::uint32_t name) {
          static_cast<Connection*>(data)->global_gone(name);
        }};
    wl_registry_add_listener(registry_, &registry, this);
    // The first roundtrip brings the globals, which global() binds; the second brings the first
    // events of the objects bound by then, such as output modes and seat capabilities.
    if (!roundtrip() || !roundtrip()) return std::unexpected("the compositor did not answer in time");
    if (!compositor_ || !shm_) return std::unexpected("the compositor offers no wl_compositor or wl_shm");
    if (!layer_shell_) return std::unexpected("the compositor offers no zwlr_layer_shell_v1");
    // Text fields on the surfaces compose through the compositor's input
    // method, where it offers one.
    if (text_input_manager_ && seat_)
      text_input_ = std::make_unique<LayerTextInput>(text_input_manager_, seat_, [this](wl_surface* s) {
        auto* impl = surface_of(s);
        return impl ? &impl->window : nullptr;
      });
    // Made after the blocking roundtrips, which read the socket themselves. From here on Qt's
    // event loop triggers the reading through on_readable().
    notifier_ = std::make_unique<QSocketNotifier>(wl_display_get_fd(display_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { on_readable(); });
    return {};
  }

  // Keeps the first compositor, shm, layer shell, text-input manager and seat that are announced
  // and ignores later ones, while each output gets an object of its own.
  void global(wl_registry* r, std::uint32_t name, const char* iface, std::uint32_t version) {
    const std::string_view i(iface);
    // Binds at the lower of the offered and the wanted version: offered 6 and wanted 4 gives 4.
    // The wanted version also limits which events can arrive, so raising it means that the
    // matching listener must handle the events the newer version adds.
    auto bind = [&](const wl_interface* interface, std::uint32_t want) {
      return wl_registry_bind(r, name, interface, std::min(version, want));
    };
    if (i == wl_compositor_interface.name && !compositor_) {
      compositor_ = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    } else if (i == wl_shm_interface.name && !shm_) {
      shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (i == zwlr_layer_shell_v1_interface.name && !layer_shell_) {
      layer_shell_version_ = std::min(version, 4u);
      layer_shell_ = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 4));
    } else if (i == zwp_text_input_manager_v3_interface.name && !text_input_manager_) {
      text_input_manager_ =
          static_cast<zwp_text_input_manager_v3*>(bind(&zwp_text_input_manager_v3_interface, 1));
    } else if (i == wl_seat_interface.name && !seat_) {
      seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
      static const wl_seat_listener seat{[](void* data, wl_seat*, std::uint32_t caps) {
                                           static_cast<Connection*>(data)->capabilities(caps);
                                         },
                                         [](void*, wl_seat*, const char*) {}};
      wl_seat_add_listener(seat_, &seat, this);
    } else if (i == wl_output_interface.name) {
      // The listener gets the raw address of this heap object, which stays the same when outputs_
      // grows and its unique_ptrs move.
      auto out = std::make_unique<Output>();
      out->global = name;
      out->conn = this;
      out->output = static_cast<wl_output*>(bind(&wl_output_interface, 4));
      static const wl_output_listener listener{
          [](void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
             const char*, const char*, std::int32_t) {
            auto* o = static_cast<Output*>(data);
            o->x = x;
            o->y = y;
          },
          [](void* data, wl_output*, std::uint32_t flags, std::int32_t w, std::int32_t h, std::int32_t) {
            // A compositor may also announce modes that are not in use; without this test the last
            // of them would overwrite the size.
            if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
            auto* o = static_cast<Output*>(data);
            o->width = w;
            o->height = h;
          },
          [](void* data, wl_output*) {
            // The done event closes a batch of geometry, mode and scale events, so surfaces react
            // once, to values that belong together.
            auto* o = static_cast<Output*>(data);
            o->conn->output_changed(o);
          },
          [](void* data, wl_output*, std::int32_t factor) {
            static_cast<Output*>(data)->scale = std::max(1, factor);
          },
          [](void* data, wl_output*, const char* n) { static_cast<Output*>(data)->name = n; },
          [](void*, wl_output*, const char*) {}};
      wl_output_add_listener(out->output, &listener, out.get());
      outputs_.push_back(std::move(out));
    }
  }

  void global_gone(std::uint32_t name) {
    auto it = std::find_if(outputs_.begin(), outputs_.end(), [&](auto& o) { return o->global == name; });
    // The registry number may belong to another kind of global, and then there is nothing to take
    // down.
    if (it == outputs_.end()) return;
    // Surfaces must drop their pointer before the erase below frees the Output. It is removed
    // before update_scale() runs, so that the new scale comes from the outputs that remain.
    for (auto* s : surfaces_) {
      std::erase(s->entered, it->get());
      s->update_scale();
    }
    wl_output_destroy((*it)->output);
    outputs_.erase(it);
  }

  // The seat sends its full set of capabilities whenever it changes, so a device is fetched when
  // its bit appears and destroyed when the bit goes; an unchanged bit does nothing.
  void capabilities(std::uint32_t caps) {
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && !pointer_) {
      pointer_ = wl_seat_get_pointer(seat_);
      wl_pointer_add_listener(pointer_, &pointer_listener_, this);
    } else if (!(caps & WL_SEAT_CAPABILITY_POINTER) && pointer_) {
      wl_pointer_destroy(pointer_);
      pointer_ = nullptr;
    }
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !keyboard_) {
      keyboard_ = wl_seat_get_keyboard(seat_);
      wl_keyboard_add_listener(keyboard_, &keyboard_listener_, this);
    } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && keyboard_) {
      wl_keyboard_destroy(keyboard_);
      keyboard_ = nullptr;
    }
  }

  LayerSurface::Impl* surface_of(wl_surface* s) const {
    for (auto* impl : surfaces_)
      if (impl->surface == s) return impl;
    return nullptr;
  }

  // Shows the focused surface's cursor: loads the theme for that surface's scale, takes the first
  // shape name the theme knows, and commits the image on a separate surface that serves as the
  // pointer. The loaded theme is kept until the scale changes.
  void apply_cursor() {
    if (!pointer_ || !pointer_focus_) return;
    const int scale = pointer_focus_->scale;
    if (!cursor_theme_ || cursor_scale_ != scale) {
      if (cursor_theme_) wl_cursor_theme_destroy(cursor_theme_);
      const char* theme = std::getenv("XCURSOR_THEME");
      const char* size_text = std::getenv("XCURSOR_SIZE");
      int size = size_text ? std::atoi(size_text) : 0;
      if (size <= 0) size = 24;
      // Images are wanted in device pixels, so size 24 at scale 2 loads 48-pixel ones. A null name
      // selects the default theme.
      cursor_theme_ = wl_cursor_theme_load(theme && *theme ? theme : nullptr, size * scale, shm_);
      cursor_scale_ = scale;
      // cursor_theme_ is still null here, so the next call tries to load it again.
      if (!cursor_theme_) return;
    }
    wl_cursor* cursor = nullptr;
    for (const char* name : cursor_names(pointer_focus_->cursor))
      if ((cursor = wl_cursor_theme_get_cursor(cursor_theme_, name))) break;
    // A theme without the shape keeps the one shown.
    if (!cursor || cursor->image_count == 0) return;
    // An animated cursor shows its first frame. The image's buffer belongs to the theme and must
    // not be destroyed here.
    wl_cursor_image* image = cursor->images[0];
    wl_buffer* buffer = wl_cursor_image_get_buffer(image);
    if (!buffer) return;
    if (!cursor_surface_) cursor_surface_ = wl_compositor_create_surface(compositor_);
    // The hotspot is given in surface coordinates, so 12 pixels into an image of scale 2 become 6.
    wl_pointer_set_cursor(pointer_, enter_serial_, cursor_surface_,
                          static_cast<std::int32_t>(image->hotspot_x) / scale,
                          static_cast<std::int32_t>(image->hotspot_y) / scale);
    wl_surface_set_buffer_scale(cursor_surface_, scale);
    wl_surface_attach(cursor_surface_, buffer, 0, 0);
    wl_surface_damage_buffer(cursor_surface_, 0, 0, static_cast<std::int32_t>(image->width),
                             static_cast<std::int32_t>(image->height));
    wl_surface_commit(cursor_surface_);
    flush();
  }

  // Pointer input.
  void pointer_enter(std::uint32_t serial, wl_surface* s, wl_fixed_t x, wl_fixed_t y) {
    // Stored before apply_cursor() below, because a cursor request must quote the serial of the
    // latest enter or the compositor ignores it.
    enter_serial_ = serial;
    // Null for a surface that is not registered; the handlers below then do nothing. It is set
    // before the dispatch, since a move handler that changes the cursor comes back through
    // cursor_changed(), which compares against it.
    pointer_focus_ = surface_of(s);
    apply_cursor();
    pointer_at_ = {static_cast<float>(wl_fixed_to_double(x)), static_cast<float>(wl_fixed_to_double(y))};
    if (pointer_focus_) pointer_focus_->window.dispatch_mouse_move({pointer_at_, held_, modifiers_});
  }
  void pointer_leave() {
    if (pointer_focus_) pointer_focus_->window.mouse_left();
    pointer_focus_ = nullptr;
    // Forgets the held button, so that a later enter does not report a drag that may have ended
    // elsewhere.
    held_.reset();
  }
  void pointer_motion(wl_fixed_t x, wl_fixed_t y) {
    pointer_at_ = {static_cast<float>(wl_fixed_to_double(x)), static_cast<float>(wl_fixed_to_double(y))};
    if (pointer_focus_) pointer_focus_->window.dispatch_mouse_move({pointer_at_, held_, modifiers_});
  }
  void pointer_button(std::uint32_t time, std::uint32_t code, std::uint32_t state) {
    auto button = button_of(code);
    if (!button || !pointer_focus_) return;
    Window& w = pointer_focus_->window;
    if (state == WL_POINTER_BUTTON_STATE_PRESSED) {
      // A second press of the same button soon after and close by counts on.
      const bool again = last_press_button_ == button && time - last_press_time_ < 500 &&
                         std::abs(pointer_at_.x - last_press_at_.x) < 4 &&
                         std::abs(pointer_at_.y - last_press_at_.y) < 4;
      // With presses at 1000 ms and 1300 ms that lie 3 apart, 300 < 500 and 3 < 4, so the count
      // becomes 2, and another in time makes it 3. The time difference is unsigned, so it stays
      // right when the millisecond counter wraps.
      click_count_ = again ? click_count_ + 1 : 1;
      last_press_button_ = button;
      last_press_time_ = time;
      last_press_at_ = pointer_at_;
      // Drags are reported for the left button; the other buttons leave `held_` as it is.
      if (*button == MouseButton::Left) held_ = MouseButton::Left;
      w.dispatch_mouse_down({*button, pointer_at_, modifiers_, click_count_});
    } else {
      if (*button == MouseButton::Left) held_.reset();
      // Carries the count of the latest press, so the second release of a double click says 2 as
      // well.
      w.dispatch_mouse_up({*button, pointer_at_, modifiers_, click_count_});
    }
  }
  void pointer_axis(std::uint32_t axis, wl_fixed_t value) {
    if (!pointer_focus_) return;
    // Wayland counts scrolling down and right as positive. The sign is turned round for the
    // window, so a value of 10 becomes a delta of -10.
    const auto v = static_cast<float>(-wl_fixed_to_double(value));
    Point delta = axis == WL_POINTER_AXIS_VERTICAL_SCROLL ? Point{0, v} : Point{v, 0};
    pointer_focus_->window.dispatch_scroll_wheel({pointer_at_, delta, false, modifiers_});
  }

  // Keyboard input.
  void keymap(std::uint32_t format, int fd, std::uint32_t size) {
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
      // The event hands over ownership of the descriptor, so it has to be closed even when the
      // format is of no use.
      close(fd);
      return;
    }
    if (!xkb_) xkb_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    auto km = xkb::keymap_from_fd(xkb_.get(), fd, size);
    // A map that cannot be read leaves the previous keymap and state in use.
    if (!km) {
      log().error("could not read the keyboard map: {}", km.error());
      return;
    }
    // Made while `km` still holds the new map, before the move below empties it. The fresh state
    // has no modifiers set until the next modifiers event fills it.
    state_.reset(xkb_state_new(km->get()));
    keymap_ = std::move(*km);
  }
  // Serves both enter and leave, the latter with null. The old window becomes inactive before the
  // new one becomes active, and entering the same surface again skips the deactivation. A key held
  // across the change stops repeating.
  void keyboard_enter(wl_surface* s) {
    auto* before = keyboard_focus_;
    keyboard_focus_ = s ? surface_of(s) : nullptr;
    stop_repeat();
    if (before && before != keyboard_focus_) before->window.set_active(false);
    if (keyboard_focus_) keyboard_focus_->window.set_active(true);
  }
  void repeat_info(std::int32_t rate, std::int32_t delay) {
    // Both values are 0 until this event arrives, and start_repeat() takes a rate of 0 as no
    // repeating.
    repeat_rate_ = rate;
    repeat_delay_ = delay;
  }
  void stop_repeat() {
    if (repeat_timer_) repeat_timer_->stop();
    repeating_.reset();
  }
  // A held key repeats after the compositor's delay at its rate.
  void start_repeat(std::uint32_t code, const Keystroke& ks) {
    // The keymap decides which keys repeat. It is asked by xkb keycode, hence the offset of 8 that
    // key() uses too.
    if (repeat_rate_ <= 0 || !xkb_keymap_key_repeats(keymap_.get(), code + 8)) return;
    if (!repeat_timer_) {
      repeat_timer_ = std::make_unique<QTimer>();
      QObject::connect(repeat_timer_.get(), &QTimer::timeout, [this] {
        if (!repeating_ || !keyboard_focus_) return stop_repeat();
        // The first timeout came after the delay, and later ones follow at the rate: delay 600 and
        // rate 25 give a repeat at 600 ms and then one every 1000 / 25 = 40 ms. A rate above 1000
        // would divide to 0, so the interval stays at 1 or more.
        repeat_timer_->setInterval(std::max(1, 1000 / repeat_rate_));
        keyboard_focus_->window.dispatch_key_down({repeating_->second, true});
      });
    }
    // Repeats send this stored keystroke, with the modifiers and text of the original press. The
    // timer is shared, so starting it for a new key replaces the old one.
    repeating_ = {code, ks};
    repeat_timer_->start(std::max(0, repeat_delay_));
  }
  void key(std::uint32_t code, std::uint32_t state) {
    const bool pressed = state == WL_KEYBOARD_KEY_STATE_PRESSED;
    // Compared by code, so releasing a different key leaves the repeat running. It stands before
    // the focus test so that the release counts even when no surface has the keyboard.
    if (!pressed && repeating_ && repeating_->first == code) stop_repeat();
    if (!keyboard_focus_ || !state_) return;
    // xkb keycodes are the kernel's codes plus 8: KEY_A arrives as 30 and is looked up as 38.
    const xkb_keycode_t keycode = code + 8;
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state_.get(), keycode);
    if (sym == XKB_KEY_NoSymbol) return;
    Keystroke ks;
    ks.modifiers = modifiers_;
    ks.key = is_modifier_key(sym) ? modifier_key_name(sym) : key_name(sym);
    if (ks.key.empty()) return;
    // The compositor tells the new modifiers after the key: a modifier key
    // counts itself, as in the Qt windows.
    if (ks.key == "control") ks.modifiers.control = pressed;
    if (ks.key == "alt") ks.modifiers.alt = pressed;
    if (ks.key == "shift") ks.modifiers.shift = pressed;
    if (ks.key == "super") ks.modifiers.platform = pressed;
    if (!pressed) return keyboard_focus_->window.dispatch_key_up({ks});
    // Returns before the repeat is touched, so pressing a modifier neither stops the key being
    // held nor repeats itself, and it carries no text.
    if (is_modifier_key(sym)) return void(keyboard_focus_->window.dispatch_key_down({ks, false}));
    char text[64] = {};
    xkb_state_key_get_utf8(state_.get(), keycode, text, sizeof text);
    // Control characters are not text: Ctrl+A gives the byte 0x01 and is left out. The cast
    // matters where char is signed, since the first byte of a letter such as é, 0xC3, would
    // otherwise be negative and fail the test.
    if (static_cast<unsigned char>(text[0]) >= 0x20 && text[0] != 0x7f) ks.key_char = text;
    stop_repeat();
    // Armed before the dispatch. If the handler destroys the surface, remove() then finds the
    // repeat running and stops it; the other way round, it would start after the surface had gone.
    start_repeat(code, ks);
    keyboard_focus_->window.dispatch_key_down({ks, false});
  }
  void modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
    if (!state_) return;
    // The protocol sends one effective layout group, so it goes in as the locked layout and the
    // depressed and latched ones stay 0.
    xkb_state_update_mask(state_.get(), depressed, latched, locked, 0, 0, group);
    auto active = [&](const char* name) {
      // The query gives a negative number for a modifier the keymap does not have, so the result
      // is compared with 0 and not used as a truth value.
      return xkb_state_mod_name_is_active(state_.get(), name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    // Follows the field order of Modifiers: control, alt, shift, platform, function. The function
    // flag has no counterpart here and stays false.
    modifiers_ = {active(XKB_MOD_NAME_CTRL), active(XKB_MOD_NAME_ALT), active(XKB_MOD_NAME_SHIFT),
                  active(XKB_MOD_NAME_LOGO), false};
    if (keyboard_focus_) keyboard_focus_->window.dispatch_modifiers(modifiers_);
  }

  // Covers the pointer events up to seat version 5, the highest that global() binds. The last five
  // handlers are empty, but they must exist because libwayland calls the listener's entry for each
  // event that arrives.
  static inline const wl_pointer_listener pointer_listener_{
      [](void* d, wl_pointer*, std::uint32_t serial, wl_surface* s, wl_fixed_t x, wl_fixed_t y) {
        static_cast<Connection*>(d)->pointer_enter(serial, s, x, y);
      },
      [](void* d, wl_pointer*, std::uint32_t, wl_surface*) { static_cast<Connection*>(d)->pointer_leave(); },
      [](void* d, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
        static_cast<Connection*>(d)->pointer_motion(x, y);
      },
      [](void* d, wl_pointer*, std::uint32_t, std::uint32_t time, std::uint32_t button, std::uint32_t state) {
        static_cast<Connection*>(d)->pointer_button(time, button, state);
      },
      [](void* d, wl_pointer*, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
        static_cast<Connection*>(d)->pointer_axis(axis, value);
      },
      [](void*, wl_pointer*) {},
      [](void*, wl_pointer*, std::uint32_t) {},
      [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
      [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
      [](void*, wl_pointer*, std::uint32_t, std::int32_t) {}};

  static inline const wl_keyboard_listener keyboard_listener_{
      [](void* d, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
        static_cast<Connection*>(d)->keymap(format, fd, size);
      },
      [](void* d, wl_keyboard*, std::uint32_t, wl_surface* s, wl_array*) {
        static_cast<Connection*>(d)->keyboard_enter(s);
      },
      [](void* d, wl_keyboard*, std::uint32_t, wl_surface*) {
        static_cast<Connection*>(d)->keyboard_enter(nullptr);
      },
      [](void* d, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
        static_cast<Connection*>(d)->key(key, state);
      },
      [](void* d, wl_keyboard*, std::uint32_t, std::uint32_t dep, std::uint32_t lat, std::uint32_t lock,
         std::uint32_t group) { static_cast<Connection*>(d)->modifiers(dep, lat, lock, group); },
      [](void* d, wl_keyboard*, std::int32_t rate, std::int32_t delay) {
        static_cast<Connection*>(d)->repeat_info(rate, delay);
      }};

  // Reads what the socket holds (waiting until `deadline` for something) and
  // dispatches it; false on a timeout or a broken connection.
  bool read_and_dispatch(std::chrono::steady_clock::time_point deadline) {
    // Preparing a read fails while events are queued, so those are dispatched first. Once it
    // succeeds it must be matched by a read or a cancel, which is why the early returns below call
    // wl_display_cancel_read.
    while (wl_display_prepare_read(display_) != 0)
      if (wl_display_dispatch_pending(display_) < 0) return fail("the compositor closed the connection");
    // Sends queued requests before waiting, since the compositor cannot answer what it has not
    // received.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display_);
      return fail("could not send to the compositor");
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    // A deadline already reached gives a timeout of 0, so poll looks at the socket without
    // waiting. on_readable() passes the current time for this reason, so that it does not block
    // Qt's loop.
    if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) <= 0) {
      wl_display_cancel_read(display_);
      return false;
    }
    if (wl_display_read_events(display_) < 0 || wl_display_dispatch_pending(display_) < 0)
      return fail("the compositor closed the connection");
    return true;
  }

  void on_readable() {
    // The result can be dropped: a timeout needs no action, and fail() has already dealt with a
    // broken connection.
    read_and_dispatch(std::chrono::steady_clock::now());
    // The handlers just run may have queued requests, which would otherwise wait for the next
    // flush.
    flush();
  }

  // Takes effect once: later calls return at the first test, so the error is logged and the
  // windows are closed a single time. It gives false either way, so that callers can return its
  // result directly.
  bool fail(const char* what) {
    if (broken_) return false;
    broken_ = true;
    const int code = wl_display_get_error(display_);
    log().error("the layer surfaces lost their Wayland connection: {} ({})", what,
                std::strerror(code ? code : errno));
    // A closed socket stays readable and would keep waking the notifier.
    if (notifier_) notifier_->setEnabled(false);
    // Their windows cannot show anything any more.
    for (auto* s : surfaces_) s->close_later();
    return false;
  }

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_layer_shell_v1* layer_shell_ = nullptr;
  std::uint32_t layer_shell_version_ = 0;
  zwp_text_input_manager_v3* text_input_manager_ = nullptr;
  std::unique_ptr<LayerTextInput> text_input_;
  wl_seat* seat_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool broken_ = false;

  // Not owned. open() adds a surface after its first configure and the Impl's destructor removes
  // it. A surface that is not listed here gets no input.
  std::vector<LayerSurface::Impl*> surfaces_;
  LayerSurface::Impl* pointer_focus_ = nullptr;
  LayerSurface::Impl* keyboard_focus_ = nullptr;
  Point pointer_at_;
  // Set while the left button is down, and passed along with each move.
  std::optional<MouseButton> held_;
  std::optional<MouseButton> last_press_button_;
  std::uint32_t last_press_time_ = 0;
  Point last_press_at_;
  int click_count_ = 1;
  Modifiers modifiers_;
  XkbContext xkb_;
  XkbKeymap keymap_;
  XkbState state_;
  int repeat_rate_ = 0, repeat_delay_ = 0;
  wl_cursor_theme* cursor_theme_ = nullptr;
  // The scale cursor_theme_ was loaded for; a focused surface with a different one makes
  // apply_cursor() load the theme again.
  int cursor_scale_ = 0;
  wl_surface* cursor_surface_ = nullptr;
  std::uint32_t enter_serial_ = 0;
  std::unique_ptr<QTimer> repeat_timer_;
  // The kernel code of the held key and the keystroke to send again; empty when nothing repeats.
  std::optional<std::pair<std::uint32_t, Keystroke>> repeating_;
};

std::uint32_t wire_layer(Layer l) {
  switch (l) {
    case Layer::Background: return ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND;
    case Layer::Bottom: return ZWLR_LAYER_SHELL_V1_LAYER_BOTTOM;
    case Layer::Top: return ZWLR_LAYER_SHELL_V1_LAYER_TOP;
    case Layer::Overlay: return ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY;
  }
  return ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY;
}

std::uint32_t wire_keyboard(KeyboardInteractivity k, std::uint32_t version) {
  switch (k) {
    case KeyboardInteractivity::None: return ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE;
    case KeyboardInteractivity::Exclusive: return ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE;
    case KeyboardInteractivity::OnDemand:
      // Before version 4 a surface either takes the keyboard or never does.
      return version >= 4 ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_ON_DEMAND
                          : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE;
  }
  return ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE;
}

// Width or height 0 lets the compositor stretch the surface between two anchors.
std::pair<std::uint32_t, std::uint32_t> wire_size(const LayerShellOptions& o, Size s) {
  // Negative values are cut to 0 before the conversion, because the protocol's sizes are unsigned.
  auto round = [](float v) { return static_cast<std::uint32_t>(std::max(0.f, std::round(v))); };
  const bool wide = (o.anchors & anchor::kLeft) && (o.anchors & anchor::kRight);
  const bool tall = (o.anchors & anchor::kTop) && (o.anchors & anchor::kBottom);
  // An axis that is not stretched sends at least 1, since 0 without both anchors is a protocol
  // error. A height of 0.4 rounds to 0 and goes out as 1.
  return {wide ? 0u : std::max(1u, round(s.width)), tall ? 0u : std::max(1u, round(s.height))};
}

}  // namespace

// Leaves the connection first, so that no input arrives while the parts are taken down. `conn` is
// a member and outlives this body, so the proxies can still be destroyed and the requests flushed
// even when this was the last surface.
LayerSurface::Impl::~Impl() {
  *alive = false;
  conn->remove(this);
  // A frame event arriving later would otherwise call back with a destroyed `this`.
  if (frame) wl_callback_destroy(frame);
  buffers.clear();
  // The layer-shell role must be destroyed before the wl_surface it was given to.
  if (layer) zwlr_layer_surface_v1_destroy(layer);
  if (surface) wl_surface_destroy(surface);
  conn->flush();
}

// Takes over the size the compositor settled on. The ack must precede the commit that answers it,
// and that commit comes from the draw queued at the end. Marking the whole surface as uncommitted
// makes draw_now() commit even if the window reports no damage: 300 x 32 at scale 2 gives 600 x 64
// device pixels.
void LayerSurface::Impl::configure(std::uint32_t serial, std::uint32_t width, std::uint32_t height) {
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  configured = true;
  // A 0 leaves the choice on that axis to the client, so the requested value stands. A stretched
  // axis, sent as 0 by wire_size(), gets its real length here.
  size = {width ? static_cast<float>(width) : requested.width,
          height ? static_cast<float>(height) : requested.height};
  window.resize(size, static_cast<float>(scale));
  window.set_visible(true);
  // Each configure is answered with a whole buffer.
  uncommitted = DeviceRect{0, 0, static_cast<int>(std::lround(size.width)) * scale,
                           static_cast<int>(std::lround(size.height)) * scale};
  schedule_draw();
}

// Draws for the densest output the surface touches: on outputs with scales 1 and 2 it uses 2. With
// no output it goes back to 1. An unchanged scale returns early, without a resize or a draw.
void LayerSurface::Impl::update_scale() {
  int s = 1;
  for (auto* o : entered) s = std::max(s, o->scale);
  if (s == scale) return;
  scale = s;
  window.resize(size, static_cast<float>(scale));
  schedule_draw();
}

// Gathers requests into one draw on the next turn of the event loop. The wish is noted before the
// test, so a request made while a frame is pending is not lost: the frame callback sees it and
// calls here again. One made before the first configure is covered by configure() itself.
void LayerSurface::Impl::schedule_draw() {
  update_wanted = true;
  if (draw_queued || frame || !configured || closed) return;
  draw_queued = true;
  QTimer::singleShot(0, [this, guard = std::weak_ptr<bool>(alive)] {
    if (guard.expired()) return;
    draw_queued = false;
    // A request made during draw_now() queues this timer before `frame` is set. By the time it
    // fires the commit is waiting for its callback, so the draw is skipped here and the callback
    // takes it up through `update_wanted`.
    if (!frame) draw_now();
  });
}

// Returns a free buffer of this size or makes a new one, and null when the memory cannot be had.
// Free buffers of another size are dropped first; a busy one of the old size stays until a later
// call finds it released.
Buffer* LayerSurface::Impl::acquire(int width, int height) {
  std::erase_if(buffers, [&](auto& b) { return !b->busy && (b->width != width || b->height != height); });
  for (auto& b : buffers)
    if (!b->busy) return b.get();
  // A third buffer while the compositor still holds two is dropped afterwards.
  const int stride = width * 4;
  // Four bytes a pixel with no padding between rows: 1920 x 1080 takes 7680 x 1080 = 8294400
  // bytes.
  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  int fd = memfd_create("tavrin-layer-surface", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  // A new memfd has length 0, and touching mapped pages beyond its end would kill the process, so
  // it is sized before it is mapped.
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    close(fd);
    return nullptr;
  }
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  auto b = std::make_unique<Buffer>();
  b->data = data;
  b->bytes = bytes;
  b->width = width;
  b->height = height;
  // A new buffer holds no frame yet, so its first paint has to cover it whole.
  b->stale = DeviceRect{0, 0, width, height};
  wl_shm_pool* pool = wl_shm_create_pool(conn->shm(), fd, static_cast<std::int32_t>(bytes));
  b->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_ARGB8888);
  // The buffer keeps the pool's memory alive and the mapping does not need the descriptor, so both
  // can be let go here.
  wl_shm_pool_destroy(pool);
  close(fd);
  static const wl_buffer_listener release{[](void* d, wl_buffer*) { static_cast<Buffer*>(d)->busy = false; }};
  // The listener keeps the Buffer's heap address, which does not change when the unique_ptr moves
  // into `buffers`.
  wl_buffer_add_listener(b->buffer, &release, b.get());
  buffers.push_back(std::move(b));
  return buffers.back().get();
}

// Draws the window, brings one buffer up to date and commits it. With nothing to show it returns
// before the commit, so no frame callback is pending and the next request can be served without
// waiting for one.
void LayerSurface::Impl::draw_now() {
  if (!configured || closed || conn->broken()) return;
  // Cleared before the window draws, so that a request made during the drawing sets it again and
  // survives until the frame callback.
  update_wanted = false;
  if (window.needs_draw() || window.frame_count() == 0) {
    window.draw();
    // A new layout moves the caret the input method places its window by.
    if (auto* input = conn->text_input()) input->update();
  } else {
    window.draw_layers();
  }
  // Rounded before multiplying, so the buffer is a whole multiple of the scale, as the protocol
  // demands: a width of 100.4 at scale 2 gives 200, not 201.
  const int width = static_cast<int>(std::lround(size.width)) * scale;
  const int height = static_cast<int>(std::lround(size.height)) * scale;
  if (width <= 0 || height <= 0) return;
  // Each buffer repaints what changed since it was painted last; the
  // compositor hears what changed since the last commit.
  auto join = [](std::optional<DeviceRect>& into, const DeviceRect& r) {
    into = into ? united(*into, r) : r;
  };
  if (auto changed = window.take_damage()) {
    // Busy buffers are marked too, since they will be behind when they come back. With two
    // buffers, a change r1 painted into the first leaves r1 stale in the second; if r2 follows
    // while the first is busy, the second repaints r1 and r2 together and the first is left with
    // r2.
    for (auto& buffer : buffers) join(buffer->stale, *changed);
    join(uncommitted, *changed);
  }
  if (!uncommitted) return;
  // Taken before `uncommitted` is emptied, so that when no buffer can be had the damage stays
  // recorded for the next draw.
  Buffer* b = acquire(width, height);
  if (!b) {
    log().error("could not make a buffer of {}x{} for the layer surface \"{}\": {}", width, height,
                options.scope, std::strerror(errno));
    return;
  }
  // A buffer that already holds the last frame goes out as it is, for example when a configure
  // repeats the size and nothing has changed.
  if (b->stale) {
    // ARGB8888 in little-endian memory is Qt's premultiplied ARGB32.
    QImage image(static_cast<uchar*>(b->data), width, height, width * 4, QImage::Format_ARGB32_Premultiplied);
    // `image` wraps the shared memory without copying it, so this paints straight into the buffer.
    window.paint_presented(image, *b->stale, static_cast<float>(scale), transparent);
    b->stale.reset();
  }
  b->busy = true;
  const DeviceRect damaged = *std::exchange(uncommitted, std::nullopt);
  wl_surface_set_buffer_scale(surface, scale);
  wl_surface_attach(surface, b->buffer, 0, 0);
  wl_surface_damage_buffer(surface, damaged.x, damaged.y, damaged.width, damaged.height);
  // The callback fires once and is destroyed here. `frame` must be cleared before schedule_draw(),
  // which would otherwise return early.
  static const wl_callback_listener done{[](void* d, wl_callback* cb, std::uint32_t) {
    auto* self = static_cast<LayerSurface::Impl*>(d);
    wl_callback_destroy(cb);
    self->frame = nullptr;
    if (self->update_wanted) self->schedule_draw();
  }};
  // Asked for before the commit, because the request belongs to the surface state that the commit
  // applies.
  frame = wl_surface_frame(surface);
  wl_callback_add_listener(frame, &done, this);
  wl_surface_commit(surface);
  conn->flush();
  count_presented_frame();
}

// With nullopt the whole surface takes input. An empty list is different: it makes an empty
// region, and pointer input goes to whatever lies below.
void LayerSurface::Impl::set_input_region(const std::optional<std::vector<Bounds>>& region) {
  if (region) {
    wl_region* r = wl_compositor_create_region(conn->compositor());
    for (const auto& b : *region)
      wl_region_add(r, static_cast<std::int32_t>(std::floor(b.origin.x)),
                    static_cast<std::int32_t>(std::floor(b.origin.y)),
                    static_cast<std::int32_t>(std::ceil(b.size.width)),
                    static_cast<std::int32_t>(std::ceil(b.size.height)));
    wl_surface_set_input_region(surface, r);
    // Setting the region copies it, so the object can be destroyed at once.
    wl_region_destroy(r);
  } else {
    wl_surface_set_input_region(surface, nullptr);
  }
  // The region is pending until a commit. This one attaches no buffer, so the picture shown stays.
  wl_surface_commit(surface);
  conn->flush();
}

// Builds the surface in the order the protocol asks for: surface, role, settings, a commit without
// a buffer, then the wait for the configure. Any return after the Impl is made runs its
// destructor, which takes down the half-open surface, and the connection goes too if no other
// surface holds it.
std::expected<std::unique_ptr<LayerSurface>, std::string> LayerSurface::open(Window& window,
                                                                             const WindowOptions& options) {
  auto conn = Connection::get();
  if (!conn) return std::unexpected(conn.error());
  auto impl = std::make_unique<Impl>(window, *conn);
  Connection& c = **conn;
  const LayerShellOptions& o = options.layer_shell;
  impl->options = o;
  impl->transparent = options.transparent;
  impl->requested = options.bounds.size;
  impl->size = options.bounds.size;
  impl->surface = wl_compositor_create_surface(c.compositor());
  // A surface can lie on several outputs at once, so enter and leave edit a list. The scale is
  // brought up to date before the window is told, so that the window's handler sees the new one.
  static const wl_surface_listener surface_listener{[](void* d, wl_surface*, wl_output* o) {
                                                      auto* self = static_cast<Impl*>(d);
                                                      if (auto* out = self->conn->output_of(o))
                                                        self->entered.push_back(out);
                                                      self->update_scale();
                                                      self->window.notify_display_changed();
                                                    },
                                                    [](void* d, wl_surface*, wl_output* o) {
                                                      auto* self = static_cast<Impl*>(d);
                                                      std::erase(self->entered, self->conn->output_of(o));
                                                      self->update_scale();
                                                      self->window.notify_display_changed();
                                                    }};
  wl_surface_add_listener(impl->surface, &surface_listener, impl.get());
  // Outputs are found by the hash of their name, the same id that display() gives out. If none
  // matches, null leaves the choice to the compositor.
  wl_output* on = nullptr;
  if (options.display)
    for (const auto& out : c.outputs())
      if (std::hash<std::string>{}(out->name) == *options.display) on = out->output;
  impl->layer = zwlr_layer_shell_v1_get_layer_surface(c.layer_shell(), impl->surface, on, wire_layer(o.layer),
                                                      o.scope.c_str());
  static const zwlr_layer_surface_v1_listener layer_listener{
      [](void* d, zwlr_layer_surface_v1*, std::uint32_t serial, std::uint32_t w, std::uint32_t h) {
        static_cast<Impl*>(d)->configure(serial, w, h);
      },
      [](void* d, zwlr_layer_surface_v1*) { static_cast<Impl*>(d)->close_later(); }};
  zwlr_layer_surface_v1_add_listener(impl->layer, &layer_listener, impl.get());
  auto [w, h] = wire_size(o, impl->requested);
  zwlr_layer_surface_v1_set_size(impl->layer, w, h);
  zwlr_layer_surface_v1_set_anchor(impl->layer, o.anchors);
  if (o.exclusive_zone) zwlr_layer_surface_v1_set_exclusive_zone(impl->layer, *o.exclusive_zone);
  zwlr_layer_surface_v1_set_margin(impl->layer, o.margins.top, o.margins.right, o.margins.bottom,
                                   o.margins.left);
  zwlr_layer_surface_v1_set_keyboard_interactivity(
      impl->layer, wire_keyboard(o.keyboard_interactivity, c.layer_shell_version()));
  // No buffer may be attached before the first configure is acknowledged; this bare commit is what
  // makes the compositor send it.
  wl_surface_commit(impl->surface);
  // The first configure tells the size; a refusal is a protocol error.
  if (!c.roundtrip() || c.broken() || !impl->configured) {
    // A protocol error leaves its code on the display, while 0 means that no configure came in the
    // time allowed.
    const int code = wl_display_get_error(c.display());
    return std::unexpected(code ? std::string("the compositor refused the layer surface: ") +
                                      std::strerror(code)
                                : std::string("the compositor did not configure the layer surface in time"));
  }
  static constexpr const char* kLayers[] = {"background", "bottom", "top", "overlay"};
  log().info("layer surface \"{}\" on the {} layer, {}x{}", o.scope, kLayers[static_cast<int>(o.layer)],
             impl->size.width, impl->size.height);
  // Input reaches it from now on.
  c.add(impl.get());
  return std::unique_ptr<LayerSurface>(new LayerSurface(std::move(impl)));
}

LayerSurface::LayerSurface(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
LayerSurface::~LayerSurface() = default;

// Goes through current() and not get(), so without an open layer surface it does nothing instead
// of connecting.
void LayerSurface::input_method_changed() {
  if (auto c = Connection::current().lock(); c && c->text_input()) {
    c->text_input()->update();
    c->flush();
  }
}

void LayerSurface::request_update() { impl_->schedule_draw(); }

// Sends a request; `size` stays as it is until the compositor answers with a configure. The
// requested size is kept because that answer may leave an axis at 0.
void LayerSurface::set_size(Size size) {
  impl_->requested = size;
  auto [w, h] = wire_size(impl_->options, size);
  zwlr_layer_surface_v1_set_size(impl_->layer, w, h);
  wl_surface_commit(impl_->surface);
  impl_->conn->flush();
}

// The style is stored even when the pointer is elsewhere, and pointer_enter() applies it when the
// pointer arrives.
void LayerSurface::set_cursor(CursorStyle cursor) {
  impl_->cursor = cursor;
  impl_->conn->cursor_changed(impl_.get());
}

void LayerSurface::set_input_region(const std::optional<std::vector<Bounds>>& region) {
  impl_->set_input_region(region);
}

std::optional<PlatformDisplay> LayerSurface::display() const {
  // Uses the output entered first, and the first one announced as long as the surface has entered
  // none.
  const Output* out = !impl_->entered.empty()           ? impl_->entered.front()
                      : !impl_->conn->outputs().empty() ? impl_->conn->outputs().front().get()
                                                        : nullptr;
  if (!out) return std::nullopt;
  PlatformDisplay d;
  d.name = out->name;
  // Hashed from the name, exactly as open() does when it looks for the requested display.
  d.id = std::hash<std::string>{}(d.name);
  // The mode is in device pixels, so it is divided by the scale: 3840 x 2160 at scale 2 gives
  // bounds of 1920 x 1080. The position is taken as sent.
  d.bounds = {{static_cast<float>(out->x), static_cast<float>(out->y)},
              {static_cast<float>(out->width) / static_cast<float>(out->scale),
               static_cast<float>(out->height) / static_cast<float>(out->scale)}};
  d.visible_bounds = d.bounds;
  d.scale_factor = static_cast<float>(out->scale);
  // Core Wayland marks no output as primary, so the first one announced counts as such.
  d.primary = out == (impl_->conn->outputs().empty() ? nullptr : impl_->conn->outputs().front().get());
  return d;
}

// Where the anchors and margins put the surface on its output.
Bounds LayerSurface::bounds() const {
  const auto& o = impl_->options;
  Size s = impl_->size;
  auto d = display();
  if (!d) return {{0, 0}, s};
  const Bounds& out = d->bounds;
  // Works out one axis. On an output 1920 wide starting at 0, a surface of 400 with a margin of 10
  // lies at 10 when anchored left, at 1920 - 400 - 10 = 1510 when anchored right, and at (1920 -
  // 400) / 2 = 760 with both anchors or neither.
  auto place = [](bool near, bool far, float start, float length, float size, int m_near, int m_far) {
    if (near && !far) return start + static_cast<float>(m_near);
    if (far && !near) return start + length - size - static_cast<float>(m_far);
    return start + (length - size) / 2;
  };
  const float x = place(o.anchors & anchor::kLeft, o.anchors & anchor::kRight, out.origin.x, out.size.width,
                        s.width, o.margins.left, o.margins.right);
  const float y = place(o.anchors & anchor::kTop, o.anchors & anchor::kBottom, out.origin.y, out.size.height,
                        s.height, o.margins.top, o.margins.bottom);
  return {{x, y}, s};
}

}  // namespace tavrin::framework
