// The keyboard layout of a native Wayland client on headless sway: the
// keymap a virtual keyboard (wtype's, which puts the characters it types on
// the keys from evdev code 1 on) gives the seat reaches the layout, and a
// later keyboard's keymap replaces it. (A program of its own: Qt's platform
// is chosen once per process.)

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/support/process.h"
#include "interface/framework/app.h"
#include "interface/framework/keyboard_layout.h"
#include "interface/tests/native_wayland_suite.h"
#include "testing/interface_harness.h"
#include "testing/wayland_display.h"

namespace tavrin::framework {
namespace {

namespace support = tavrin_core::support;

class KeyboardLayoutOnSway : public testing::NativeWaylandSuite<tavrin_testing::HeadlessSway> {
 protected:
  void SetUp() override {
    if (!compositor()) GTEST_SKIP() << skipped();
    testing::qt_application();
    if (QGuiApplication::platformName() != "wayland")
      GTEST_SKIP() << "Qt has no wayland platform (qt6-wayland)";
    app = std::make_unique<App>();
  }

  // wtype typing `text`, then holding its keyboard for a while.
  std::optional<support::ChildProcess> typing(const std::string& text) {
    support::ChildProcess::Options o;
    o.env = compositor()->client_env();
    auto child = support::ChildProcess::start({"wtype", text, "-s", "20000"}, o);
    if (!child) {
      ADD_FAILURE() << child.error();
      return std::nullopt;
    }
    return std::move(*child);
  }
  // The legends of the keys with evdev codes 1 and 2, as the layout has them.
  std::vector<std::string> first_two() {
    const auto* layout = keyboard_layout(*app);
    if (layout == nullptr) return {};
    std::vector<std::string> out;
    for (std::uint32_t keycode : {9u, 10u}) {
      auto l = layout->legends(keycode);
      out.push_back(l.empty() ? std::string{} : l.front());
    }
    return out;
  }

  std::unique_ptr<App> app;
};

TEST_F(KeyboardLayoutOnSway, FollowsTheKeymapsTheCompositorSends) {
  using V = std::vector<std::string>;
  keyboard_layout(*app);
  {
    auto wtype = typing("aö");
    EXPECT_TRUE(testing::process_events_until(
        *app,
        [&] {
          return first_two() == V{"A", "Ö"};
        },
        10000))
        << "the first keyboard's keymap never arrived";
  }
  // That keyboard is gone; the next one brings its own keymap.
  auto wtype = typing("zy");
  EXPECT_TRUE(testing::process_events_until(
      *app,
      [&] {
        return first_two() == V{"Z", "Y"};
      },
      10000))
      << "the second keyboard's keymap was not followed";
}

}  // namespace
}  // namespace tavrin::framework
