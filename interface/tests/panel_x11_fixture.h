#pragma once
// Panel windows on a real X server: one Xvfb with openbox per test program
// (Qt on xcb), a real core with AppState and the window manager over plain
// test views, a plain X client window underneath, and a connection of the
// test's own that reads back what the server holds.

#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/x11.h"
#include "interface/app/windows.h"
#include "interface/tests/windows_fixture.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"
#include "testing/x11_display.h"
#include "testing/x11_test_window.h"

namespace tavrin::windows::testing {

namespace events = tavrin_core::events;
namespace models = tavrin_core::models;

namespace x11 = tavrin_core::platform::x11;
using namespace std::chrono_literals;

// Device-pixel rectangles as the server has them.
struct DeviceRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const DeviceRect&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const DeviceRect& r) {
  return o << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

class PanelOnX11 : public WindowsOnCore {
 protected:
  // Before the program's Qt application exists: QT_SCALE_FACTOR for the scale.
  static void start_display(const char* scale) {
    auto d = tavrin_testing::X11Display::start({.window_manager = true});
    if (!d) {
      why() = d.error();
      return;
    }
    display() = std::move(*d);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_SCALE_FACTOR", scale, 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // No session bus: nothing may start one that outlives the test.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  }
  static std::unique_ptr<tavrin_testing::X11Display>& display() {
    static std::unique_ptr<tavrin_testing::X11Display> d;
    return d;
  }
  static std::string& why() {
    static std::string w;
    return w;
  }

  void SetUp() override {
    if (!display()) GTEST_SKIP() << "no X display: " << why();
    int screen = 0;
    connection.reset(xcb_connect(display()->name().c_str(), &screen));
    ASSERT_FALSE(x11::connection_error(connection.get()));
    root = xcb_setup_roots_iterator(xcb_get_setup(c())).data->root;
    start_windows(window_views());
  }
  // The views the window manager opens: plain test views unless a suite asks for others.
  virtual Views window_views() { return views.views(); }

  xcb_connection_t* c() { return connection.get(); }

  // Runs Qt, the App and its clock (the focus hand-over and the toast wait on it) until done.
  bool pump_until(const std::function<bool()>& done, int ms = 5000) {
    return tavrin::testing::process_events_in_time_until(app(), done, ms);
  }
  void pump_for(int ms) {
    pump_until([] { return false; }, ms);
  }

  // A plain X client window covering the screen, active.
  tavrin_testing::X11TestWindow& underneath() {
    if (!below) {
      auto w = tavrin_testing::X11TestWindow::create(display()->name(),
                                                     {.x = 0, .y = 0, .width = 1280, .height = 800});
      EXPECT_TRUE(w) << (w ? "" : w.error());
      below = std::move(*w);
      auto active = below->activate();
      EXPECT_TRUE(active) << (active ? "" : active.error());
    }
    return *below;
  }

  std::uint32_t x11_id(const framework::Window& w) { return *w.x11_window(); }

  // Where the server has the window, on the root.
  std::optional<DeviceRect> geometry(std::uint32_t window) {
    xcb_generic_error_t* e = nullptr;
    auto g = x11::checked(c(), xcb_get_geometry_reply(c(), xcb_get_geometry(c(), window), &e), &e);
    if (!g) return std::nullopt;
    auto t = x11::checked(
        c(), xcb_translate_coordinates_reply(c(), xcb_translate_coordinates(c(), window, root, 0, 0), &e),
        &e);
    if (!t) return std::nullopt;
    return DeviceRect{(*t)->dst_x, (*t)->dst_y, (*g)->width, (*g)->height};
  }
  std::uint32_t input_focus() {
    xcb_generic_error_t* e = nullptr;
    auto r = x11::checked(c(), xcb_get_input_focus_reply(c(), xcb_get_input_focus(c()), &e), &e);
    return r ? (*r)->focus : 0;
  }
  std::vector<DeviceRect> input_shape(std::uint32_t window) { return shape(window, XCB_SHAPE_SK_INPUT); }
  // The part of the window that shows.
  std::vector<DeviceRect> bounding_shape(std::uint32_t window) {
    return shape(window, XCB_SHAPE_SK_BOUNDING);
  }
  std::vector<DeviceRect> shape(std::uint32_t window, xcb_shape_kind_t kind) {
    xcb_generic_error_t* e = nullptr;
    auto r = x11::checked(
        c(), xcb_shape_get_rectangles_reply(c(), xcb_shape_get_rectangles(c(), window, kind), &e), &e);
    std::vector<DeviceRect> out;
    if (!r) return out;
    auto* rects = xcb_shape_get_rectangles_rectangles(r->get());
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(r->get()); ++i)
      out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    return out;
  }
  std::vector<std::string> net_wm_state(std::uint32_t window) {
    std::vector<std::string> names;
    auto bytes = x11::property(c(), window, "_NET_WM_STATE");
    if (!bytes) return names;
    for (std::size_t i = 0; i + 4 <= bytes->size(); i += 4) {
      xcb_atom_t a = 0;
      std::memcpy(&a, bytes->data() + i, 4);
      auto* r = xcb_get_atom_name_reply(c(), xcb_get_atom_name(c(), a), nullptr);
      if (!r) continue;
      names.emplace_back(xcb_get_atom_name_name(r), xcb_get_atom_name_name_length(r));
      std::free(r);
    }
    return names;
  }
  // The root's _NET_WORKAREA, as a panel on a dock would leave it.
  void set_workarea(const DeviceRect& r) {
    const std::uint32_t v[] = {std::uint32_t(r.x), std::uint32_t(r.y), std::uint32_t(r.width),
                               std::uint32_t(r.height)};
    // Openbox writes its own after a change of monitors: let it, then overwrite.
    std::this_thread::sleep_for(300ms);
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, root, x11::intern(c(), "_NET_WORKAREA"),
                        XCB_ATOM_CARDINAL, 32, 4, v);
    round_trip();
  }
  // Waits until the server has handled every request sent so far.
  void round_trip() { std::free(xcb_get_input_focus_reply(c(), xcb_get_input_focus(c()), nullptr)); }
  // The top-level window under the pointer, as the server delivers clicks.
  std::uint32_t pointer_child() {
    auto* r = xcb_query_pointer_reply(c(), xcb_query_pointer(c(), root), nullptr);
    const std::uint32_t child = r ? r->child : 0;
    std::free(r);
    return child;
  }
  std::vector<std::uint32_t> children(std::uint32_t window) {
    auto* r = xcb_query_tree_reply(c(), xcb_query_tree(c(), window), nullptr);
    std::vector<std::uint32_t> out;
    if (r)
      out.assign(xcb_query_tree_children(r), xcb_query_tree_children(r) + xcb_query_tree_children_length(r));
    std::free(r);
    return out;
  }
  bool warp_pointer(int x, int y) {
    return display()->xdotool({"mousemove", std::to_string(x), std::to_string(y)}).has_value();
  }
  bool click_at(int x, int y) {
    return display()->xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}).has_value();
  }

  x11::ConnectionPtr connection;
  xcb_window_t root = 0;
  std::unique_ptr<tavrin_testing::X11TestWindow> below;
};

}  // namespace tavrin::windows::testing
