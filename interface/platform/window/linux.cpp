/*
 * Resizes a window about the centre of the work area and asks the window manager to float it,
 * talking to X11 through xcb where the window has an X11 id. The resize works in two units: the
 * wanted size and the work area are logical, while the server's geometry is in physical pixels, so
 * values are multiplied by the scale just before they are compared or sent. When the X11 path
 * fails or does not apply, the framework's own set_size takes over. The float request is held back
 * until the window is viewable and then goes to the root window as a client message.
 */
#include "interface/platform/window/linux.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/platform/x11.h"
#include "core/support/log.h"
#include "interface/platform/panel/linux.h"

namespace tavrin::platform::window::linux {

namespace {

namespace x = tavrin_core::platform::x11;
namespace x11 = panel::linux;

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::platform::window::linux"); }

// Clamped before the cast, since converting a double outside the range of int32 is undefined; 1e12
// becomes 2147483647.
std::int32_t position(double v) {
  return static_cast<std::int32_t>(
      std::min(std::max(std::round(v), double(std::numeric_limits<std::int32_t>::min())),
               double(std::numeric_limits<std::int32_t>::max())));
}
std::uint32_t extent(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint32_t>(
      std::min(std::max(std::round(v), 0.0), double(std::numeric_limits<std::uint32_t>::max())));
}

void send_float(std::uint32_t id);

// False when a step failed; true also when nothing had to be done.
bool resize_on_x11(const x11::X11& s, std::uint32_t id, double scale, float width, float height) {
  xcb_connection_t* c = s.connection;
  xcb_generic_error_t* failure = nullptr;
  auto geometry = x::checked(c, xcb_get_geometry_reply(c, xcb_get_geometry(c, id), &failure), &failure);
  if (!geometry) return false;
  // The window's middle in root coordinates picks the monitor: an 800 by 600 window whose origin
  // is at (1920, 0) gives (2320, 300).
  auto centre = x::checked(
      c,
      xcb_translate_coordinates_reply(
          c,
          xcb_translate_coordinates(c, id, s.root, static_cast<std::int16_t>((*geometry)->width / 2),
                                    static_cast<std::int16_t>((*geometry)->height / 2)),
          &failure),
      &failure);
  if (!centre) return false;
  auto screen = x11::x11_screen_at((*centre)->dst_x, (*centre)->dst_y, scale);
  if (!screen) return false;
  const auto& work = screen->visible_bounds;
  // No larger than the screen's work area.
  if (work.width > 0) width = static_cast<float>(std::min<double>(width, work.width));
  if (work.height > 0) height = static_cast<float>(std::min<double>(height, work.height));
  const std::uint32_t w = extent(width * scale), h = extent(height * scale);
  // Compared in physical pixels, as the server reports them. A window that already has the size is
  // left where it is, not centred.
  if (w == (*geometry)->width && h == (*geometry)->height) return true;
  // A work area 1920 wide starting at 0 and a window 800 wide give left = 560; at scale 2 the
  // server is sent 1120.
  const double left = work.x + std::max((work.width - width) / 2, 0.0);
  const double top = work.y + std::max((work.height - height) / 2, 0.0);
  // xcb reads the values in the order of the mask bits: x, y, width, height. A negative position
  // travels as its two's complement bits.
  const std::uint32_t values[] = {static_cast<std::uint32_t>(position(left * scale)),
                                  static_cast<std::uint32_t>(position(top * scale)), w, h};
  xcb_configure_window(
      c, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
      values);
  return xcb_flush(c) > 0;
}

}  // namespace

void resize_centered(framework::Window& window, float width, float height) {
  if (auto id = x11::x11_window(window)) {
    if (resize_on_x11(*x11::x11(), *id, window.scale_factor(), width, height)) return;
    log().error("could not center the window while resizing it");
  }
  window.set_size({width, height});
}

void float_on_every_space(framework::Window& window) {
  auto id = x11::x11_window(window);
  if (!id) return;
  // Window managers ignore the request for a window they do not manage yet.
  x11::when_viewable(window, *id, [id = *id] { send_float(id); });
}

namespace {

void send_float(std::uint32_t id) {
  const auto* s = x11::x11();
  auto [state_ok, state] = x11::atom("_NET_WM_STATE");
  auto [above_ok, above] = x11::atom("_NET_WM_STATE_ABOVE");
  auto [sticky_ok, sticky] = x11::atom("_NET_WM_STATE_STICKY");
  if (!state_ok || !above_ok || !sticky_ok) return;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = id;
  event.type = state;
  // Add both, asked by an ordinary application.
  event.data.data32[0] = 1;
  event.data.data32[1] = above;
  event.data.data32[2] = sticky;
  event.data.data32[3] = 1;
  event.data.data32[4] = 0;
  // EWMH has state changes of a mapped window sent to the root with both substructure masks, which
  // is how the window manager gets to see them.
  auto cookie = xcb_send_event_checked(
      s->connection, 0, s->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
      reinterpret_cast<const char*>(&event));
  if (x::Owned<xcb_generic_error_t> failure{xcb_request_check(s->connection, cookie)})
    log().error("could not float the window above others: {}", x::error(*failure));
  xcb_flush(s->connection);
}

}  // namespace

}  // namespace tavrin::platform::window::linux
