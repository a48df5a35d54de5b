// Pictures of every onboarding step, light and dark, at scale 1 and 2, in
// the build folder's gallery/: the welcome intro midway and settled, the
// permissions on X11, locked with a denied microphone and on another
// Wayland desktop, and both practice steps; every step in the smallest
// window, its page scrolled to its end above the navigation.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "interface/tests/onboarding_fixture.h"

namespace tavrin::features::onboarding {
namespace {

using tavrin::testing::onboarding_fixture::OnboardingHost;
using tavrin_core::models::PermissionState;
namespace fw = framework;
constexpr auto G = PermissionState::Granted, D = PermissionState::Denied, U = PermissionState::Unavailable;

// Pictures of a fresh onboarding view on `step`, after `seconds` of clock.
void pictures(OnboardingHost& host, const std::string& name, int step, double seconds,
              const std::function<void(OnboardingView&, OnboardingView::Cx&)>& change = {},
              fw::Size size = {900, 700}, bool scrolled = false) {
  host.core->set_onboarding_step(static_cast<std::uint8_t>(step), static_cast<std::uint8_t>(step));
  host.pump([&] { return host.s().snapshot.onboarding_last_step == step; });
  std::map<fw::WindowId, fw::Entity<OnboardingView>> views;
  const auto written = host.h.gallery(
      name, size,
      [&](fw::Window& w, fw::App& a) -> fw::AnyElement {
        auto& v = views[w.id()];
        if (!v) {
          v = OnboardingView::create(host.state, w, a);
          if (change) v.update(a, change);
        }
        return fw::view(v);
      },
      [&](fw::Window& w) {
        const int frames = std::max(1, static_cast<int>(seconds / 0.02));
        for (int i = 0; i < frames; ++i) {
          host.app().advance_clock(std::chrono::milliseconds(20));
          host.app().run_until_idle();
          w.draw();
        }
        host.app().run_until_idle();
        w.draw();
        if (!scrolled) return;
        const auto steps = w.global_id_for(fw::ElementId("onboarding-steps"));
        const auto at = steps ? w.bounds_of_global(*steps) : std::nullopt;
        ASSERT_TRUE(at);
        w.dispatch_scroll_wheel({{at->left() + 4, at->top() + 4}, {0, -600}, false, {}});
        host.app().run_until_idle();
        w.draw();
      });
  EXPECT_EQ(written.size(), 4u) << name;
}

TEST(OnboardingGallery, EveryStepLightAndDark) {
  tavrin_testing::CoreHome home;
  OnboardingHost host(home);
  // Only the pictures' own views may store steps.
  host.close();
  pictures(host, "onboarding-welcome-intro", 0, 0.62);
  pictures(host, "onboarding-welcome", 0, 2.5);
  pictures(host, "onboarding-permissions", 1, 0.6);
  pictures(host, "onboarding-try-it-out", 2, 0.6);
  pictures(host, "onboarding-try-prompt", 3, 0.6);
  for (auto [step, name] : {std::pair{0, "welcome"}, std::pair{1, "permissions"}, std::pair{2, "try-it-out"},
                            std::pair{3, "try-prompt"}})
    pictures(host, std::string("onboarding-smallest-") + name + "-scrolled", step, 2.5, {}, {700, 550}, true);
  home.desktop().set_permissions({D, G, G});
  pictures(host, "onboarding-permissions-locked", 2, 0.6);
  home.desktop().set_permissions({U, G, G});
  pictures(host, "onboarding-permissions-not-asked", 1, 0.6);
  home.desktop().set_display_server("wayland");
  home.desktop().set_permissions({G, U, U});
  pictures(host, "onboarding-permissions-wayland", 1, 0.6,
           [](OnboardingView& v, OnboardingView::Cx&) { v.is_wayland = true; });
  home.desktop().set_permissions({G, G, G});
  pictures(host, "onboarding-permissions-hyprland", 1, 0.6,
           [](OnboardingView& v, OnboardingView::Cx&) { v.is_wayland = true; });
}

}  // namespace
}  // namespace tavrin::features::onboarding
