/*
 * Talks to the X server over its own xcb connection to find the monitor for a panel, move and
 * raise the panel, pass keyboard focus to it and back, and shape where it takes clicks. Requests
 * start from x11(), which connects once; when that failed, the public functions do nothing or
 * return an empty result. present() records which window had the focus, then waits for the panel
 * to become viewable before focusing it, and release() uses that record to give the focus back. A
 * non-recursive mutex guards the record, so focus_taken(), present() and release() must not be
 * called with it held.
 */
#include "interface/platform/panel/linux.h"

#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "core/platform/x11.h"
#include "core/support/log.h"

namespace tavrin::platform::panel::linux {

namespace {

namespace x = tavrin_core::platform::x11;
using namespace std::chrono_literals;

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::platform::panel::linux"); }

std::optional<X11> connect_x11() {
  int screen_number = 0;
  // Kept for the life of the process.
  static x::ConnectionPtr connection;
  // xcb_connect returns an object even when it fails, so the error has to be read from the
  // connection and not from a null test.
  connection.reset(xcb_connect(nullptr, &screen_number));
  if (auto broken = x::connection_error(connection.get())) {
    log().error("could not connect to X11: {}", *broken);
    return std::nullopt;
  }
  // xcb offers the screens only as an iterator, so the default one is reached by stepping
  // screen_number times; rem drops to 0 when the server lists fewer screens.
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem <= 0) {
    log().error("could not connect to X11: the display has no screen {}", screen_number);
    return std::nullopt;
  }
  const xcb_atom_t workarea = x::intern(connection.get(), "_NET_WORKAREA");
  const xcb_atom_t compositing = x::intern(connection.get(), "_NET_WM_CM_S" + std::to_string(screen_number));
  if (workarea == XCB_ATOM_NONE || compositing == XCB_ATOM_NONE) {
    log().error("could not connect to X11: the atoms of the work area and the compositor cannot be made");
    return std::nullopt;
  }
  // The record only borrows the connection, which the static pointer above owns; that is why the
  // raw pointer stays usable after this function returns.
  return X11{connection.get(), screens.data->root, workarea, compositing, screens.data->width_in_pixels};
}

struct Focus {
  std::mutex mutex;
  std::optional<TakenFocus> taken;
};
Focus& focus_record() {
  static Focus f;
  return f;
}

// Converts to an integer type without the undefined behaviour of casting NaN or an out-of-range
// double. NaN gives 0 and the rest is held within low and high, which must themselves fit T: 40000
// held to -32768..32767 gives 32767.
template <class T>
T clamped(double v, double low, double high) {
  if (std::isnan(v)) return T{};
  return static_cast<T>(std::min(std::max(v, low), high));
}

// Empty when the query failed. The value need not be a real window: X11 also reports the special
// values for no focus and for focus that follows the pointer.
std::optional<std::uint32_t> focused_window(const X11& s) {
  xcb_generic_error_t* failure = nullptr;
  auto reply = x::checked(
      s.connection, xcb_get_input_focus_reply(s.connection, xcb_get_input_focus(s.connection), &failure),
      &failure);
  if (!reply) return std::nullopt;
  return (*reply)->focus;
}

// A failed query counts as not viewable, for example when the window has already been destroyed.
bool viewable(const X11& s, std::uint32_t window) {
  xcb_generic_error_t* failure = nullptr;
  auto reply = x::checked(s.connection,
                          xcb_get_window_attributes_reply(
                              s.connection, xcb_get_window_attributes(s.connection, window), &failure),
                          &failure);
  return reply && (*reply)->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The work area's intersection with the monitor, or the monitor itself.
Rect work_area(const X11& s, const Rect& monitor) {
  xcb_generic_error_t* failure = nullptr;
  auto reply = x::checked(
      s.connection,
      xcb_get_property_reply(s.connection,
                             xcb_get_property(s.connection, 0, s.root, s.workarea, XCB_ATOM_CARDINAL, 0, 4),
                             &failure),
      &failure);
  // The property must hold four 32-bit values (x, y, width, height), hence exactly 16 bytes; a
  // window manager that sets none, or something else, leaves the whole monitor as the work area.
  if (!reply || (*reply)->format != 32 || xcb_get_property_value_length(reply->get()) != 16) return monitor;
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply->get()));
  // The property describes one area across the whole root, so it is cut to the monitor. With a
  // work area of 0, 32, 3840 x 1048 and a monitor at 1920, 0 of 1920 x 1080, the result is 1920,
  // 32, 1920 x 1048. The sums are made in double so that they cannot wrap as 32-bit values.
  const double left = std::max<double>(v[0], monitor.x), top = std::max<double>(v[1], monitor.y);
  const double right = std::min<double>(double(v[0]) + v[2], monitor.x + monitor.width);
  const double bottom = std::min<double>(double(v[1]) + v[3], monitor.y + monitor.height);
  if (right > left && bottom > top) return {left, top, right - left, bottom - top};
  return monitor;
}

// A compositing manager announces itself by owning the _NET_WM_CM_S selection of its screen, so an
// owner means that one runs.
bool composited(const X11& s) {
  xcb_generic_error_t* failure = nullptr;
  auto reply = x::checked(s.connection,
                          xcb_get_selection_owner_reply(
                              s.connection, xcb_get_selection_owner(s.connection, s.compositing), &failure),
                          &failure);
  return reply && (*reply)->owner != XCB_NONE;
}

Rect scaled(const Rect& r, double scale) {
  return {r.x / scale, r.y / scale, r.width / scale, r.height / scale};
}

void retry_when_viewable(framework::Window& window, std::uint32_t id, std::function<void()> fn, int tries);

// One of this application's panels, which the window manager may have focused
// when it mapped it.
bool is_own_panel(framework::App& app, std::uint32_t id) {
  for (const framework::Window* w : app.windows())
    if ((w->kind() == framework::WindowKind::PopUp || w->kind() == framework::WindowKind::LayerShell) &&
        w->x11_window() == id)
      return true;
  return false;
}

}  // namespace

// The static is filled by the first call, safely even if several threads arrive together. A failed
// connection is remembered as well and not tried again, and a non-null result stays valid until
// static objects are destroyed at exit.
const X11* x11() {
  static const std::optional<X11> record = connect_x11();
  return record ? &*record : nullptr;
}

std::optional<std::uint32_t> x11_window(const framework::Window& window) {
  auto id = window.x11_window();
  // The window's id is tested first, so a window without an X11 id does not cause a connection to
  // be made.
  if (!id || !x11()) return std::nullopt;
  return id;
}

std::optional<PanelScreen> x11_screen_at(double x, double y, double scale) {
  const X11* s = x11();
  // Written as a negated comparison so that a NaN scale is refused along with zero and negative
  // ones, before anything is divided by it.
  if (!s || !(scale > 0)) return std::nullopt;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(s->connection, &xcb_randr_id);
  if (!randr || !randr->present) return std::nullopt;
  xcb_generic_error_t* failure = nullptr;
  auto monitors = x::checked(s->connection,
                             xcb_randr_get_monitors_reply(
                                 s->connection, xcb_randr_get_monitors(s->connection, s->root, 1), &failure),
                             &failure);
  if (!monitors) return std::nullopt;
  // The pointer or point may lie on no monitor, so two fallbacks are collected in the same pass:
  // the monitor marked primary, then the first listed. Right and bottom edges are exclusive, so x
  // = 1920 belongs to the monitor that starts there and not to the one that ends there.
  std::optional<Rect> inside, primary, first;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors->get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t& m = *it.data;
    const Rect r{double(m.x), double(m.y), double(m.width), double(m.height)};
    if (!first) first = r;
    if (!primary && m.primary) primary = r;
    if (!inside && x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) inside = r;
  }
  const std::optional<Rect> monitor = inside ? inside : primary ? primary : first;
  if (!monitor) return std::nullopt;
  // The work area is intersected in device pixels and only then scaled; at scale 2 a 3840 x 2160
  // monitor is returned as 1920 x 1080.
  return PanelScreen{std::nullopt, scaled(*monitor, scale), scaled(work_area(*s, *monitor), scale),
                     composited(*s)};
}

std::optional<PanelScreen> x11_pointer_screen(double logical_width) {
  const X11* s = x11();
  if (!s || !(logical_width > 0)) return std::nullopt;
  xcb_generic_error_t* failure = nullptr;
  auto pointer = x::checked(
      s->connection,
      xcb_query_pointer_reply(s->connection, xcb_query_pointer(s->connection, s->root), &failure), &failure);
  if (!pointer) return std::nullopt;
  // A root 3840 pixels wide with a logical width of 1920 gives scale 2. The pointer position goes
  // in unscaled, as x11_screen_at compares it with device pixels.
  return x11_screen_at((*pointer)->root_x, (*pointer)->root_y, s->screen_width / logical_width);
}

void focus(std::uint32_t window, std::uint8_t revert_to) {
  const X11* s = x11();
  if (!s) return;
  // The checked form lets xcb_request_check wait for the server's verdict, so a refusal such as a
  // window that is not viewable is logged here.
  auto cookie = xcb_set_input_focus_checked(s->connection, revert_to, window, XCB_CURRENT_TIME);
  if (x::Owned<xcb_generic_error_t> failure{xcb_request_check(s->connection, cookie)})
    log().error("could not move the keyboard focus: {}", x::error(*failure));
  else if (auto broken = x::connection_error(s->connection))
    log().error("could not move the keyboard focus: {}", *broken);
}

std::pair<bool, std::uint32_t> atom(std::string_view name) {
  const X11* s = x11();
  if (!s) return {false, 0};
  const xcb_atom_t a = x::intern(s->connection, name);
  return {a != XCB_ATOM_NONE, a};
}

std::optional<TakenFocus> focus_taken() {
  // The record is copied out under the lock, so the caller's value does not change when a later
  // present() or release() alters it.
  std::lock_guard guard(focus_record().mutex);
  return focus_record().taken;
}

void place(framework::Window& window, std::uint32_t id, const Rect& rect) {
  const X11* s = x11();
  if (!s) return;
  // The rectangle comes in logical pixels and X11 wants device pixels: at scale 1.5, x = 101
  // becomes 151.5 and rounds to 152. Negative positions, as left of the root's origin, survive the
  // cast because the server reads the same bits as signed.
  const double k = window.scale_factor();
  constexpr double kMin = std::numeric_limits<std::int32_t>::min(),
                   kMax = std::numeric_limits<std::int32_t>::max();
  constexpr double kSizeMax = std::numeric_limits<std::uint32_t>::max();
  // x, y, width, height, stack mode, in the order of the value mask's bits.
  const std::uint32_t values[] = {
      static_cast<std::uint32_t>(clamped<std::int32_t>(std::round(rect.x * k), kMin, kMax)),
      static_cast<std::uint32_t>(clamped<std::int32_t>(std::round(rect.y * k), kMin, kMax)),
      clamped<std::uint32_t>(std::round(rect.width * k), 0, kSizeMax),
      clamped<std::uint32_t>(std::round(rect.height * k), 0, kSizeMax), XCB_STACK_MODE_ABOVE};
  const std::uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE;
  // This request is unchecked, so the log below covers a failure to send it, not a refusal by the
  // server.
  xcb_configure_window(s->connection, id, mask, values);
  if (xcb_flush(s->connection) <= 0)
    log().error("could not move the panel: {}", x::connection_error(s->connection).value_or("not sent"));
}

void present(framework::Window& window, std::uint32_t id) {
  const X11* s = x11();
  if (!s) return;
  // The record must be made before the focus moves, or the earlier window could no longer be asked
  // for. If window 7 has the focus, presenting panel 20 records {20, 7}; presenting panel 30 while
  // 20 has the focus changes it to {30, 7}, so 7 is still the window to return to. A focused panel
  // that is not the recorded one leaves the record alone.
  if (auto focused = focused_window(*s); focused && *focused != id) {
    std::lock_guard guard(focus_record().mutex);
    auto& taken = focus_record().taken;
    // A panel is never the window to go back to.
    if (taken && *focused == taken->panel)
      taken->panel = id;
    else if (!is_own_panel(window.app(), *focused))
      taken = TakenFocus{id, *focused};
  }
  // X11 refuses to focus a window that is not viewable, and a new panel may not be mapped yet, so
  // the request is put off until it is.
  when_viewable(window, id, [id] { focus(id, XCB_INPUT_FOCUS_PARENT); });
}

namespace {

void retry_when_viewable(framework::Window& window, std::uint32_t id, std::function<void()> fn, int tries) {
  // The call made with tries = 100 comes after 100 pauses of 20 ms and runs fn even if the window
  // is still not viewable. x11() is dereferenced untested because when_viewable has already
  // checked it. A window that is viewable at once gets fn run before this returns.
  if (viewable(*x11(), id) || tries >= 100) return fn();
  window
      .schedule(20ms,
                [id, fn = std::move(fn), tries](framework::Window& w, framework::App&) mutable {
                  // The lambda is mutable because it moves fn on to the next try instead of
                  // copying it.
                  retry_when_viewable(w, id, std::move(fn), tries + 1);
                })
      .detach();
}

}  // namespace

void when_viewable(framework::Window& window, std::uint32_t id, std::function<void()> fn) {
  // Without an X11 record fn is dropped and does not run.
  if (!x11()) return;
  retry_when_viewable(window, id, std::move(fn), 0);
}

void release(std::uint32_t id) {
  const X11* s = x11();
  if (!s) return;
  std::uint32_t previous = 0;
  {
    std::lock_guard guard(focus_record().mutex);
    auto& taken = focus_record().taken;
    // Only the panel that holds the record can give the focus back; after {20, 7} became {30, 7},
    // releasing 20 does nothing. Clearing the record makes a second release of the same panel
    // harmless, and the lock ends before the round trips to the server.
    if (!taken || taken->panel != id) return;
    previous = taken->previous;
    taken.reset();
  }
  // Focus the user moved elsewhere stays where it is.
  if (focused_window(*s) == id) focus(previous, XCB_INPUT_FOCUS_POINTER_ROOT);
}

// No regions at all restores the default, where the whole window takes clicks; an empty list makes
// it take none; otherwise only the listed rectangles do.
void pass_clicks(std::uint32_t id, double scale, const std::optional<std::vector<Rect>>& regions) {
  const X11* s = x11();
  if (!s) return;
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(s->connection, &xcb_shape_id);
  if (!shape || !shape->present) {
    log().error("could not set where the panel takes clicks: the X server has no SHAPE extension");
    return;
  }
  xcb_void_cookie_t cookie;
  if (regions) {
    std::vector<xcb_rectangle_t> rects;
    // Origins round down and sizes round up: at scale 1.5, x = 3 and width = 5 give 4.5 and 7.5,
    // sent as 4 and 8. The limits are those of the protocol's 16-bit fields.
    for (const Rect& r : *regions)
      rects.push_back({clamped<std::int16_t>(std::floor(r.x * scale), -32768, 32767),
                       clamped<std::int16_t>(std::floor(r.y * scale), -32768, 32767),
                       clamped<std::uint16_t>(std::ceil(r.width * scale), 0, 65535),
                       clamped<std::uint16_t>(std::ceil(r.height * scale), 0, 65535)});
    // The rectangles replace the former input shape and are relative to the window. Declaring them
    // unsorted means that the caller may list them in any order.
    cookie = xcb_shape_rectangles_checked(s->connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                          XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                                          static_cast<std::uint32_t>(rects.size()), rects.data());
  } else {
    // A mask of XCB_NONE removes the input shape, which differs from setting one with no
    // rectangles.
    cookie = xcb_shape_mask_checked(s->connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, id, 0, 0, XCB_NONE);
  }
  if (x::Owned<xcb_generic_error_t> failure{xcb_request_check(s->connection, cookie)})
    log().error("could not set where the panel takes clicks: {}", x::error(*failure));
  xcb_flush(s->connection);
}

}  // namespace tavrin::platform::panel::linux
