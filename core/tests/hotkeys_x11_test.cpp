// The core's shortcuts on a real X server: keys typed with XTEST reach the
// listener thread, are routed, and arrive at the dictation controller.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/app/core.h"
#include "core/platform/linux.h"
#include "testing/controller_stand_in.h"
#include "testing/core_home.h"
#include "testing/threads.h"
#include "testing/x11_display.h"

namespace {

using namespace tavrin_core;
using namespace std::chrono_literals;
using tavrin_testing::X11Display;

constexpr int kControlR = 105, kAltL = 64, kKeyD = 40, kKeyP = 33;
constexpr uint16_t kAltMask = 8;

class HotkeysOnX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = X11Display::unavailable({})) GTEST_SKIP() << *missing;
    auto started = X11Display::start({});
    ASSERT_TRUE(started) << started.error();
    display = std::move(*started);
    auto parts = home.parts();
    parts.desktop = [] { return platform::Linux::from_environment(); };
    parts.controller = controller.factory();
    auto opened = app::Core::open(std::move(parts));
    ASSERT_TRUE(opened) << opened.error().message();
    core = opened->core;
    events.emplace(std::move(opened->events));
  }

  void keys(std::vector<std::string> arguments) {
    auto typed = display->xdotool(arguments);
    ASSERT_TRUE(typed) << typed.error();
  }

  // The listener grabs a new list between two reads of its events. The
  // probe's own short grab can make the listener's grab fail when both meet;
  // handing the same list over again (`again`) retries.
  bool grabbed_within(uint8_t keycode, uint16_t modifiers, std::chrono::milliseconds limit, bool taken = true,
                      const std::function<void()>& again = {}) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto answer = display->grab_is_taken(keycode, modifiers);
      if (answer && *answer == taken) return true;
      if (again) again();
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::unique_ptr<X11Display> display;
  tavrin_testing::CoreHome home;
  tavrin_testing::ControllerStandIn controller;
  std::shared_ptr<app::Core> core;
  std::optional<events::EventReceiver> events;
};

TEST_F(HotkeysOnX11Test, HoldingAndReleasingControlRightStartsAndStopsADictation) {
  ASSERT_TRUE(tavrin_testing::wait_for_threads_named("tavrin-hotkeys", 1, 5s));
  ASSERT_TRUE(grabbed_within(kKeyD, kAltMask, 5s, true, [&] { core->set_recording_shortcut(false); }))
      << "the session shortcut was not consumed";

  keys({"keydown", std::to_string(kControlR)});
  keys({"sleep", "0.3"});
  keys({"keyup", std::to_string(kControlR)});
  EXPECT_EQ(controller.commands(2, 5s), (std::vector<std::string>{"Start { is_anchored: false }", "Stop"}));

  // A quick tap follows the same rule: the press starts, the release stops.
  keys({"key", "--delay", "0", std::to_string(kControlR)});
  EXPECT_EQ(controller.commands(2, 5s), (std::vector<std::string>{"Start { is_anchored: false }", "Stop"}));

  // alt+KeyD toggles a session; alt+KeyP means nothing outside one.
  keys({"keydown", std::to_string(kAltL), "key", std::to_string(kKeyP), "key", std::to_string(kKeyD), "keyup",
        std::to_string(kAltL)});
  EXPECT_EQ(controller.commands(1, 5s), (std::vector<std::string>{"ToggleSession"}));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(controller.commands().empty());
}

TEST_F(HotkeysOnX11Test, RecordingANewShortcutReleasesTheGrabsAndRoutesNothing) {
  auto hand_over = [&] { core->set_recording_shortcut(false); };
  ASSERT_TRUE(grabbed_within(kKeyD, kAltMask, 5s, true, hand_over));
  core->set_recording_shortcut(true);
  EXPECT_TRUE(grabbed_within(kKeyD, kAltMask, 5s, false)) << "the grab was kept while recording a shortcut";
  keys({"key", "--delay", "0", std::to_string(kControlR)});
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(controller.commands().empty());

  core->set_recording_shortcut(false);
  EXPECT_TRUE(grabbed_within(kKeyD, kAltMask, 5s, true, hand_over));
  keys({"key", "--delay", "0", std::to_string(kControlR)});
  EXPECT_EQ(controller.commands(2, 5s), (std::vector<std::string>{"Start { is_anchored: false }", "Stop"}));
}

}  // namespace
