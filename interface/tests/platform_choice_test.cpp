// The Qt platform the application starts on, from the session's displays:
// pure cases with the displays and plugins given, then the real probes.

#include "interface/framework/platform_choice.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "testing/wayland_display.h"

namespace tavrin::framework {
namespace {

// Checks how choose_platform picks a platform string, or the reason it gives when none can be
// used. In the table test a Machine stands in for the host: it turns three sets of names into the
// PlatformProbes callbacks, so the result depends only on the case's environment and sets. The
// second test calls choose_platform without arguments, so it works on real environment variables
// and a compositor started for the test.
struct Machine {
  std::set<std::string> wayland_up, x11_up;
  std::set<std::string> plugins{"wayland", "xcb", "offscreen"};
  PlatformProbes probes() const {
    return {.wayland = [this](const std::string& d) -> std::optional<std::string> {
              if (wayland_up.contains(d)) return std::nullopt;
              return "No such file or directory";
            },
            .x11 = [this](const std::string& d) -> std::optional<std::string> {
              if (x11_up.contains(d)) return std::nullopt;
              return "cannot be opened";
            },
            .plugin = [this](const std::string& name) { return plugins.contains(name); }};
  }
};

TEST(PlatformChoice, AWaylandSessionRunsOnWaylandAndFallsBackToX11OnlyBehindIt) {
  struct Case {
    const char* name;
    PlatformEnvironment env;
    Machine machine;
    std::string platform;  // empty: no display
    std::string reason;
  };
  // The table names only the variables each case sets.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
  const Machine both{.wayland_up = {"wayland-1"}, .x11_up = {":0"}};
  // A copy, so that erasing the plugin leaves the other cases' machine with all three; wayland-1
  // stays reachable here and only its plugin is missing.
  Machine without_plugin = both;
  without_plugin.plugins.erase("wayland");
  // An explicit qt_platform is never swapped for another: "wayland" with no wayland_display is
  // tried as wayland-0 and fails, although X11 display :0 is up. Without one, wayland-9 is not in
  // wayland_up, so the stale case moves on to :0 and yields xcb.
  const std::vector<Case> cases = {
      {"Wayland with XWayland",
       {.wayland_display = "wayland-1", .x11_display = ":0"},
       both,
       "wayland;xcb",
       ""},
      {"Wayland alone", {.wayland_display = "wayland-1"}, both, "wayland", ""},
      {"X11 alone", {.x11_display = ":0"}, both, "xcb", ""},
      {"a stale WAYLAND_DISPLAY", {.wayland_display = "wayland-9", .x11_display = ":0"}, both, "xcb", ""},
      {"no Wayland plugin", {.wayland_display = "wayland-1", .x11_display = ":0"}, without_plugin, "xcb", ""},
      {"an inherited Wayland socket", {.wayland_socket = true}, both, "wayland", ""},
      {"explicit and usable",
       {.qt_platform = "xcb", .wayland_display = "wayland-1", .x11_display = ":0"},
       both,
       "xcb",
       ""},
      {"explicit offscreen", {.qt_platform = "offscreen"}, both, "offscreen", ""},
      {"explicit list kept as given",
       {.qt_platform = "wayland;xcb", .x11_display = ":0"},
       both,
       "wayland;xcb",
       ""},
      {"nothing set", {}, both, "", "neither WAYLAND_DISPLAY nor DISPLAY is set"},
      {"no compositor, no plugin",
       {.wayland_display = "wayland-1"},
       without_plugin,
       "",
       "Qt has no \"wayland\" platform plugin installed"},
      {"nothing reachable",
       {.wayland_display = "wayland-9", .x11_display = ":5"},
       both,
       "",
       "Wayland display \"wayland-9\": No such file or directory; X11 display \":5\": cannot be opened"},
      {"explicit and unreachable",
       {.qt_platform = "wayland", .x11_display = ":0"},
       both,
       "",
       "Wayland display \"wayland-0\": No such file or directory"},
      {"explicit without its plugin",
       {.qt_platform = "vnc"},
       both,
       "",
       "Qt has no \"vnc\" platform plugin installed"},
  };
#pragma GCC diagnostic pop
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The probes hold a pointer to the case's machine, which lives in the vector and so outlasts
    // the call.
    auto chosen = choose_platform(c.env, c.machine.probes());
    if (c.platform.empty()) {
      // The streamed value is evaluated only when the assertion fails, which is when chosen does
      // hold a platform.
      ASSERT_FALSE(chosen) << *chosen;
      EXPECT_EQ(chosen.error(), c.reason);
    } else {
      ASSERT_TRUE(chosen) << chosen.error();
      EXPECT_EQ(*chosen, c.platform);
    }
  }
}

// The real probes: a listening compositor is reachable, a missing one is not.
TEST(PlatformChoice, TheRealProbesFindACompositorAndItsPlugin) {
  auto bare = tavrin_testing::BareWaylandDisplay::start();
  ASSERT_TRUE(bare) << bare.error();
  // An inherited value would count as an explicit choice, and a reachable DISPLAY would turn the
  // expected "wayland" into "wayland;xcb".
  tavrin_testing::ScopedEnv platform("QT_QPA_PLATFORM", nullptr);
  tavrin_testing::ScopedEnv x11("DISPLAY", nullptr);
  {
    tavrin_testing::ScopedEnv wayland("WAYLAND_DISPLAY", (*bare)->socket().c_str());
    auto chosen = choose_platform();
    // A host without the Wayland plugin skips the test; any other error fails at the assertion
    // below.
    if (!chosen && chosen.error().find("platform plugin") != std::string::npos)
      GTEST_SKIP() << chosen.error() << " (package qt6-wayland)";
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, "wayland");
    // The call without arguments also exports its choice to the environment.
    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "wayland");
  }
  // The first call left "wayland" in this variable, which the next call would read as an explicit
  // request.
  tavrin_testing::ScopedEnv reset("QT_QPA_PLATFORM", nullptr);
  // The compositor still listens on its own socket; the suffix names one that does not exist, and
  // with DISPLAY cleared there is no fallback.
  tavrin_testing::ScopedEnv wayland("WAYLAND_DISPLAY", ((*bare)->socket() + "-gone").c_str());
  auto chosen = choose_platform();
  ASSERT_FALSE(chosen);
  EXPECT_NE(chosen.error().find("No such file or directory"), std::string::npos) << chosen.error();
}

}  // namespace
}  // namespace tavrin::framework
