// The permissions step on Wayland with the real Linux desktop layer: on a
// Hyprland (our fake one) every permission is granted and the step lists
// three cards; on another compositor (headless sway) text insertion and
// shortcuts are not available, the step cannot be passed and a saved
// practice step opens locked with the notice asking for all permissions.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/platform/linux.h"
#include "interface/features/onboarding/navigation.h"
#include "interface/tests/onboarding_fixture.h"
#include "testing/fake_hyprland.h"
#include "testing/temp_dir.h"
#include "testing/wayland_display.h"

namespace tavrin::features::onboarding {
namespace {

using tavrin::testing::onboarding_fixture::OnboardingHost;
using tavrin::testing::onboarding_fixture::store_step;
using tavrin_testing::ScopedEnv;

// Swaps the host's desktop for the one `Linux::from_environment` builds. Each test therefore sets
// its display variables before it constructs the host; variables set later could miss the moment
// the layer looks at them.
void real_desktop(tavrin_core::app::OpenParts& parts) {
  parts.desktop = [] { return tavrin_core::platform::Linux::from_environment(); };
}

// Counts whole-string matches, so a longer text that merely contains the word adds nothing, and no
// match gives 0. The tests use it to compare the number of "Enabled" labels with the number of
// granted permissions.
int count(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

TEST(OnboardingOnWayland, HyprlandGrantsEveryPermissionAndListsThreeCards) {
  auto fake = tavrin_testing::FakeHyprland::start();
  ASSERT_TRUE(fake) << fake.error();
  auto compositor = tavrin_testing::FakeShortcutsCompositor::start();
  ASSERT_TRUE(compositor) << compositor.error();
  tavrin_testing::TempDir config;
  // The scoped variables are declared before the host, so they are destroyed after it and stay in
  // force for its whole life.
  ScopedEnv config_home("XDG_CONFIG_HOME", config.path().c_str());
  ScopedEnv runtime("XDG_RUNTIME_DIR", (*fake)->runtime().c_str());
  ScopedEnv signature("HYPRLAND_INSTANCE_SIGNATURE", tavrin_testing::FakeHyprland::kSignature);
  ScopedEnv wayland("WAYLAND_DISPLAY", (*compositor)->socket().c_str());
  tavrin_testing::CoreHome home;
  // The saved step has to be in the home before the host opens on it.
  store_step(home, 1);
  OnboardingHost host(home, real_desktop);
  EXPECT_TRUE(host.view().is_wayland);
  EXPECT_TRUE(host.view().readings().all());
  EXPECT_TRUE(host.has("microphone") && host.has("accessibility") && host.has("shortcuts"));
  EXPECT_EQ(count(host.texts(), "Enabled"), 3);
  EXPECT_TRUE(host.shows("All permissions are required to continue."));
  // The gap runs from the lower edge of one card to the upper edge of the next: a card ending at
  // 200 puts the following one at 208.
  EXPECT_EQ(host.bounds("accessibility")->top() - host.bounds("microphone")->bottom(), 8);
  host.click("onboarding-continue");
  EXPECT_EQ(host.view().shown_step(), OnboardingStep::TryItOut);
}

TEST(OnboardingOnWayland, AnotherCompositorLocksThePracticeStepsAndAsksForAllPermissions) {
  if (auto why = tavrin_testing::HeadlessSway::unavailable()) GTEST_SKIP() << *why;
  auto sway = tavrin_testing::HeadlessSway::start();
  ASSERT_TRUE(sway) << sway.error();
  ScopedEnv wayland("WAYLAND_DISPLAY", (*sway)->socket().c_str());
  // A signature inherited from the developer's own session would make this desktop look like
  // Hyprland, so the test overrides it.
  ScopedEnv no_hyprland("HYPRLAND_INSTANCE_SIGNATURE", nullptr);
  tavrin_testing::CoreHome home;
  // The saved step is 2, a practice step, yet Permissions is shown below: missing permissions
  // override the saved position.
  store_step(home, 2);
  OnboardingHost host(home, real_desktop);
  EXPECT_TRUE(host.view().is_wayland);
  EXPECT_TRUE(host.view().locked);
  EXPECT_EQ(host.view().shown_step(), OnboardingStep::Permissions);
  EXPECT_EQ(host.view().microphone, MicrophoneAccess::Granted);
  EXPECT_FALSE(host.view().text_insertion_granted);
  EXPECT_FALSE(host.view().shortcuts_granted);
  EXPECT_TRUE(host.shows(navigation::kLockNoticeAll));
  EXPECT_TRUE(host.shows("Tavrin cannot type or hear shortcuts on this desktop yet. Use X11 or Hyprland."));
  // The microphone is the one permission granted here, so one label is expected where the Hyprland
  // test finds three.
  EXPECT_EQ(count(host.texts(), "Enabled"), 1);
  // Continue takes no clicks; Back leads to Welcome.
  host.click("onboarding-continue");
  EXPECT_TRUE(host.view().locked);
  host.click("onboarding-back");
  EXPECT_EQ(host.view().shown_step(), OnboardingStep::Welcome);
  host.advance(1.0);
  host.click("onboarding-continue");
  EXPECT_EQ(host.view().shown_step(), OnboardingStep::Permissions);
  host.advance(0.5);
  host.click("onboarding-continue");
  // Going back to Welcome and forward again must not get round the lock: the second Continue on
  // Permissions still leads nowhere.
  EXPECT_EQ(host.view().shown_step(), OnboardingStep::Permissions);
}

}  // namespace
}  // namespace tavrin::features::onboarding
