// The onboarding in the main window on a fresh home's real core: a first
// start opens it, the user walks the four steps (stored through the core and
// found again after a restart), the permission lock sends a practice step
// back to Permissions, the completion wait and its cancelling, the practice
// mode and prompt, and the navigation's appearance.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QImage>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>

#include "interface/features/onboarding/navigation.h"
#include "interface/tests/keyboard_walk.h"
#include "interface/tests/onboarding_fixture.h"
#include "interface/ui/typography.h"

namespace tavrin::features::onboarding {
namespace {

using namespace std::chrono_literals;
using tavrin::testing::onboarding_fixture::OnboardingHost;
using tavrin::testing::onboarding_fixture::store_step;
using tavrin_core::models::PermissionState;
using S = OnboardingStep;
namespace fw = framework;
// Drives the onboarding as a user does: a test prepares a home and a scripted desktop, opens a
// host on them, then clicks, types or scrolls and reads the view, the core's snapshot or the
// painted picture. Two kinds of time must be kept apart. View timers and animations move when
// advance() steps the injected clock, whereas core changes arrive from other threads and have to
// be awaited with until() or pump(). A stored step or permission set before the host exists
// decides the opening page; a later permission change is noticed by the poll or on window
// activation.
constexpr auto G = PermissionState::Granted, D = PermissionState::Denied, U = PermissionState::Unavailable;

// Continue as drawn: its opacity is on the scale element's child, so the
// test reads whether it takes clicks by pressing it.
bool continue_takes_clicks(OnboardingHost& host) {
  // Both values are copied before the press. The press is a real one: if Continue is enabled the
  // flow has moved on when this returns, so callers must treat it as a step, not as a query.
  const auto before = host.view().nav();
  const auto transitions = host.view().transition_count;
  host.click("onboarding-continue");
  return host.view().nav() != before || host.view().transition_count != transitions;
}

TEST(Onboarding, AFirstStartWalksTheFourStepsAndOpensTheMainContent) {
  // The home is declared before the host because the host keeps a reference to it and is destroyed
  // first.
  tavrin_testing::CoreHome home;
  OnboardingHost host(home);
  ASSERT_TRUE(host.s().snapshot.is_onboarding);
  ASSERT_TRUE(host.showing_onboarding());
  EXPECT_EQ(host.view().shown_step(), S::Welcome);
  EXPECT_EQ(host.view().intro.kind, IntroClock::Kind::Started);
  EXPECT_FALSE(host.has("onboarding-back"));

  // Before 0.84 s of intro Continue has no listener.
  host.advance(0.4);
  // The button is in the layout and can be clicked at 0.4 s, but the press must leave the page
  // alone.
  host.click("onboarding-continue");
  EXPECT_EQ(host.view().shown_step(), S::Welcome);
  // The intro now stands at 1.0 s, past the threshold.
  host.advance(0.6);
  host.click("onboarding-continue");
  EXPECT_EQ(host.view().shown_step(), S::Permissions);
  // The view changes at once, but the stored step travels through the core and back as an event.
  // The file is read after that.
  ASSERT_TRUE(host.until([](const auto& s) { return s.onboarding_last_step == 1; }));
  EXPECT_NE(host.preferences().find("\"onboardingLastStep\": 1"), std::string::npos);
  EXPECT_FALSE(host.s().snapshot.is_practicing);

  // Lets the page transition finish before the next press; a transition is over after 0.3 s.
  host.advance(0.4);
  host.click("onboarding-continue");
  EXPECT_EQ(host.view().shown_step(), S::TryItOut);
  // Entering the first practice page also turns practice mode on, which the Permissions page above
  // had left off.
  ASSERT_TRUE(host.until([](const auto& s) { return s.is_practicing && s.onboarding_last_step == 2; }));

  host.advance(0.4);
  host.click("onboarding-continue");
  EXPECT_EQ(host.view().shown_step(), S::TryPrompt);
  ASSERT_TRUE(host.until([](const auto& s) { return s.practice_prompt_id.has_value(); }));
  // Without a pick by the user, the first choice is selected.
  EXPECT_EQ(host.s().snapshot.practice_prompt_id, host.s().snapshot.onboarding_choices.front().option.id);
  EXPECT_TRUE(host.s().snapshot.is_practicing);

  // Continue on TryPrompt: the page stays without its Continue button, and
  // practice mode ends while the wait runs.
  host.advance(0.4);
  host.click("onboarding-continue");
  EXPECT_TRUE(host.view().finishing);
  EXPECT_TRUE(host.view().completion_running());
  EXPECT_FALSE(host.has("onboarding-continue"));
  // This waits in real time and does not move the injected clock, so it uses up none of the
  // completion wait.
  ASSERT_TRUE(host.until([](const auto& s) { return !s.is_practicing; }));
  // The wait lasts 1.2 s: after 1.0 s the onboarding is still there, after 1.3 s the timer has
  // fired.
  host.advance(1.0);
  EXPECT_TRUE(host.showing_onboarding());
  host.advance(0.3);
  // The end of the onboarding comes back through the core, so it needs pumping even after the
  // timer.
  ASSERT_TRUE(host.pump([&] { return !host.showing_onboarding(); }));
  EXPECT_FALSE(host.s().snapshot.is_onboarding);
  EXPECT_NE(host.preferences().find("\"hasCompletedOnboarding\": true"), std::string::npos);
  // Each resize request overwrites the flag, so the last one must carry the main window's size.
  bool resized = false;
  for (const auto& r : host.window_requests)
    if (auto* size = std::get_if<state::window_request::ResizeMainWindow>(&r))
      resized = size->width == 1250 && size->height == 820;
  EXPECT_TRUE(resized);
}

// Tab reaches Continue with its focus ring, Return and Space press it: the
// four steps are passed with the keyboard alone.
TEST(Onboarding, TheKeyboardAloneWalksTheFourStepsWithAVisibleFocus) {
  tavrin_testing::CoreHome home;
  OnboardingHost host(home);
  fw::Window& w = *host.w;
  const std::function<void()> frame = [&] { host.frame(); };
  auto focused_label = [&] { return tavrin::testing::focused_label(w); };
  auto press = [&](const char* keys) { tavrin::testing::press_key(w, keys, frame); };
  auto walk_to_continue = [&] {
    // Stops at 40 tabs so that an unreachable button fails the test instead of looping forever. If
    // the focus is already on Continue, no key is pressed.
    for (int i = 0; i < 40 && focused_label() != "Continue"; ++i) press("tab");
    return focused_label() == "Continue";
  };
  host.advance(1.0);
  const fw::Bounds button = *host.bounds("onboarding-continue");
  // The sampled point lies 1.5 px outside the button's left edge at half its height, so it catches
  // the ring and not the button's own fill.
  const fw::Point halo{button.left() - 1.5f, button.center().y};
  const QColor plain =
      w.render_to_image()->image().pixelColor(static_cast<int>(halo.x), static_cast<int>(halo.y));
  ASSERT_TRUE(walk_to_continue());
  // Gives the ring time to appear before the second picture.
  host.advance(0.2);
  EXPECT_NE(w.render_to_image()->image().pixelColor(static_cast<int>(halo.x), static_cast<int>(halo.y)),
            plain);

  const struct {
    const char* keys;
    S then;
  } steps[] = {{"enter", S::Permissions}, {"space", S::TryItOut}, {"enter", S::TryPrompt}};
  for (const auto& step : steps) {
    // The focus is looked for again on every page, since the test does not rely on it surviving a
    // page change.
    ASSERT_TRUE(walk_to_continue()) << static_cast<int>(step.then);
    press(step.keys);
    EXPECT_EQ(host.view().shown_step(), step.then);
    host.advance(0.4);
  }
  // The fourth press stands apart from the table because it leads to no new page: TryPrompt stays
  // and the completion wait begins.
  ASSERT_TRUE(walk_to_continue());
  press("enter");
  EXPECT_TRUE(host.view().finishing);
  host.advance(1.3);
  ASSERT_TRUE(host.pump([&] { return !host.showing_onboarding(); }));
  EXPECT_FALSE(host.s().snapshot.is_onboarding);
}

TEST(Onboarding, TheStoredStepOpensAgainAfterARestart) {
  tavrin_testing::CoreHome home;
  {
    // The inner scope closes the first host before the second opens the same home, so the step can
    // only come from what was stored.
    OnboardingHost first(home);
    first.advance(1.0);
    first.click("onboarding-continue");
    first.advance(0.4);
    first.click("onboarding-continue");
    ASSERT_EQ(first.view().shown_step(), S::TryItOut);
    // Without this wait the host could be closed before the core has taken the new step.
    ASSERT_TRUE(first.until([](const auto& s) { return s.onboarding_last_step == 2; }));
  }
  OnboardingHost again(home);
  EXPECT_EQ(again.view().shown_step(), S::TryItOut);
  // The intro is for opening on Welcome; a start on a later step skips it, so Continue needs no
  // delay.
  EXPECT_EQ(again.view().intro.kind, IntroClock::Kind::Skipped);
  EXPECT_TRUE(again.until([](const auto& s) { return s.is_practicing; }));
}

TEST(Onboarding, OpeningOnTryPromptSkipsTheIntroAndSelectsTheFirstPrompt) {
  tavrin_testing::CoreHome home;
  // Must come before the host, which opens the core on this file.
  store_step(home, 3);
  OnboardingHost host(home);
  EXPECT_EQ(host.view().shown_step(), S::TryPrompt);
  EXPECT_EQ(host.view().intro.kind, IntroClock::Kind::Skipped);
  ASSERT_TRUE(host.until([](const auto& s) { return s.is_practicing && s.practice_prompt_id.has_value(); }));
  EXPECT_EQ(host.s().snapshot.practice_prompt_id, host.s().snapshot.onboarding_choices.front().option.id);
  EXPECT_TRUE(host.has("onboarding-prompt-picker"));
  EXPECT_TRUE(host.has("onboarding-back"));
  // Continue is enabled at once.
  EXPECT_TRUE(continue_takes_clicks(host));
  // The press above was the last Continue, so it began the completion wait.
  EXPECT_TRUE(host.view().finishing);
}

TEST(Onboarding, AStoredStepAboveThreeOpensWelcome) {
  tavrin_testing::CoreHome home;
  // Nine has no step of its own and falls back to Welcome, which also plays the intro as on a
  // first start.
  store_step(home, 9);
  OnboardingHost host(home);
  EXPECT_EQ(host.view().shown_step(), S::Welcome);
  EXPECT_EQ(host.view().intro.kind, IntroClock::Kind::Started);
}

TEST(Onboarding, AMissingPermissionLocksAPracticeStepUntilItIsBack) {
  tavrin_testing::CoreHome home;
  store_step(home, 2);
  // Set before the host opens, so the page is locked from its first frame instead of after a poll.
  home.desktop().set_permissions({D, G, G});
  OnboardingHost host(home);
  EXPECT_TRUE(host.view().locked);
  EXPECT_EQ(host.view().shown_step(), S::Permissions);
  EXPECT_TRUE(host.shows(navigation::kLockNotice));
  EXPECT_TRUE(host.shows("Open Settings"));
  // The lock changes what is shown, not what is stored: step 2 is kept for the return, while
  // practice mode stays off.
  EXPECT_TRUE(host.until([](const auto& s) { return !s.is_practicing && s.onboarding_last_step == 2; }));
  EXPECT_FALSE(continue_takes_clicks(host));

  // Granted outside the application: the poll sees it within 350 ms, the
  // card pulses, and one Continue returns to the saved step.
  home.desktop().set_permissions({G, G, G});
  // Just over one poll interval of 350 ms, so the change is found without any window event.
  host.advance(0.36);
  EXPECT_EQ(host.view().microphone, MicrophoneAccess::Granted);
  EXPECT_TRUE(host.has("completion-pulse-layer"));
  EXPECT_TRUE(host.shows("Enabled"));
  // Longer than the 280 ms pulse, so its layer must be gone again.
  host.advance(0.3);
  EXPECT_FALSE(host.has("completion-pulse-layer"));
  host.click("onboarding-continue");
  EXPECT_FALSE(host.view().locked);
  EXPECT_EQ(host.view().shown_step(), S::TryItOut);
  EXPECT_TRUE(host.until([](const auto& s) { return s.is_practicing; }));

  // Withdrawn again while practising: back to Permissions at once, the
  // notice shows and practice mode ends.
  home.desktop().set_permissions({G, D, G});
  host.advance(0.36);
  EXPECT_TRUE(host.view().locked);
  // The lock swaps the page without an animation, unlike a press of Continue.
  EXPECT_FALSE(host.view().transition.has_value());
  EXPECT_TRUE(host.shows(navigation::kLockNotice));
  EXPECT_TRUE(host.until([](const auto& s) { return !s.is_practicing; }));
  // Back from the locked page goes to Welcome and forgets the saved step.
  host.click("onboarding-back");
  EXPECT_FALSE(host.view().locked);
  EXPECT_EQ(host.view().shown_step(), S::Welcome);
  // Now the stored step is overwritten as well, so a restart would open Welcome.
  EXPECT_TRUE(host.until([](const auto& s) { return s.onboarding_last_step == 0; }));
}

TEST(Onboarding, WindowActivationRereadsThePermissionsAtOnce) {
  tavrin_testing::CoreHome home;
  store_step(home, 2);
  OnboardingHost host(home);
  ASSERT_EQ(host.view().shown_step(), S::TryItOut);
  home.desktop().set_permissions({U, G, G});
  // The clock is not advanced between the change and the check, so the poll cannot have run and
  // the activation alone must cause the new reading.
  host.w->set_active(true);
  host.frame();
  EXPECT_TRUE(host.view().locked);
  // An unavailable microphone counts as not requested and offers "Allow"; a denied one offers
  // "Open Settings" instead.
  EXPECT_TRUE(host.shows("Allow"));
  // "Allow" asks the desktop and reads the permissions again.
  host.click("microphone-action");
  // Stops here when no request was made, because back() on an empty list is undefined.
  ASSERT_FALSE(home.desktop().permission_requests().empty());
  EXPECT_EQ(home.desktop().permission_requests().back(), tavrin_core::models::PermissionKind::Microphone);
}

TEST(Onboarding, APermissionLostDuringTheCompletionWaitCancelsIt) {
  tavrin_testing::CoreHome home;
  store_step(home, 3);
  OnboardingHost host(home);
  host.click("onboarding-continue");
  ASSERT_TRUE(host.view().finishing);
  ASSERT_TRUE(host.view().completion_running());
  // Leaves the wait part of the way through its 1.2 s when the permission goes.
  host.advance(0.5);
  home.desktop().set_permissions({G, G, D});
  host.advance(0.36);
  EXPECT_TRUE(host.view().locked);
  EXPECT_FALSE(host.view().completion_running());
  // By now 2.36 s have passed since the press, so a timer that was still running would have ended
  // the onboarding.
  host.advance(1.5);
  EXPECT_TRUE(host.showing_onboarding());
  EXPECT_TRUE(host.s().snapshot.is_onboarding);

  // Restored and Continue: finishing again (a lock keeps it), and the new
  // wait completes 1.2 s later.
  home.desktop().set_permissions({G, G, G});
  host.advance(0.36);
  host.click("onboarding-continue");
  EXPECT_FALSE(host.view().locked);
  EXPECT_TRUE(host.view().finishing);
  EXPECT_TRUE(host.view().completion_running());
  // The time spent before the lock does not count: the new wait is still running after 1.0 s and
  // done after 1.3 s.
  host.advance(1.0);
  EXPECT_TRUE(host.showing_onboarding());
  host.advance(0.3);
  EXPECT_TRUE(host.pump([&] { return !host.showing_onboarding(); }));
}

TEST(Onboarding, BackWhileFinishingCancelsTheWaitAndStaysOnTryPrompt) {
  tavrin_testing::CoreHome home;
  store_step(home, 3);
  OnboardingHost host(home);
  host.click("onboarding-continue");
  // Practice mode ends as soon as the wait begins, which makes its return after Back visible
  // below.
  ASSERT_TRUE(host.until([](const auto& s) { return !s.is_practicing; }));
  // Notifications while the wait runs never start a second one.
  host.state.update(host.app(), [](state::AppState&, fw::Context<state::AppState>& cx) { cx.notify(); });
  host.frame();
  host.click("onboarding-back");
  EXPECT_FALSE(host.view().finishing);
  EXPECT_FALSE(host.view().completion_running());
  // Back usually leaves the page, but during the wait it only takes back the last Continue.
  EXPECT_EQ(host.view().shown_step(), S::TryPrompt);
  EXPECT_TRUE(host.until([](const auto& s) { return s.is_practicing; }));
  // More than the full wait, so a timer left running would show itself here.
  host.advance(1.5);
  EXPECT_TRUE(host.showing_onboarding());
  EXPECT_TRUE(host.has("onboarding-continue"));
}

TEST(Onboarding, TwoQuickContinuesEachKeepTheirOwnTransition) {
  tavrin_testing::CoreHome home;
  store_step(home, 1);
  OnboardingHost host(home);
  host.click("onboarding-continue");
  ASSERT_EQ(host.view().shown_step(), S::TryItOut);
  ASSERT_TRUE(host.view().transition);
  EXPECT_EQ(host.view().transition->id, 1u);
  // The second press falls inside the first transition, so two timers are pending at once.
  host.advance(0.1);
  host.click("onboarding-continue");
  ASSERT_EQ(host.view().shown_step(), S::TryPrompt);
  ASSERT_TRUE(host.view().transition);
  EXPECT_EQ(host.view().transition->id, 2u);
  // The outgoing page is the one the second press left, not the Permissions page of the first
  // transition.
  EXPECT_EQ(host.view().transition->outgoing, S::TryItOut);
  // The first timer finds a newer transition and leaves it.
  host.advance(0.2);
  // 0.3 s after the first press but 0.2 s after the second. Clearing without comparing ids would
  // cut the second transition short.
  ASSERT_TRUE(host.view().transition);
  EXPECT_EQ(host.view().transition->id, 2u);
  // 0.3 s after the second press, its own timer clears it.
  host.advance(0.1);
  EXPECT_FALSE(host.view().transition);
}

TEST(Onboarding, OnAnotherWaylandDesktopThePermissionsStepCannotBePassed) {
  tavrin_testing::CoreHome home;
  store_step(home, 1);
  home.desktop().set_display_server("wayland");
  // The microphone is granted, so the two desktop abilities alone keep Continue disabled.
  home.desktop().set_permissions({G, U, U});
  OnboardingHost host(home);
  EXPECT_TRUE(host.view().is_wayland);
  EXPECT_TRUE(host.has("microphone") && host.has("accessibility") && host.has("shortcuts"));
  EXPECT_TRUE(host.shows("Tavrin cannot type or hear shortcuts on this desktop yet. Use X11 or Hyprland."));
  EXPECT_FALSE(continue_takes_clicks(host));
  // The desktop lacks these abilities, so there is nothing to grant and the cards carry no button.
  EXPECT_FALSE(host.has("accessibility-action"));
  EXPECT_FALSE(host.has("shortcuts-action"));
}

TEST(Onboarding, OnX11ThePermissionsStepListsTwoCards) {
  tavrin_testing::CoreHome home;
  store_step(home, 1);
  OnboardingHost host(home);
  EXPECT_TRUE(host.has("microphone") && host.has("accessibility"));
  // The shortcuts card is left out on X11, which is why the text speaks of both permissions.
  EXPECT_FALSE(host.has("shortcuts"));
  EXPECT_TRUE(host.shows("Both permissions are required to continue."));
  // Granted from the start: no pulse.
  EXPECT_FALSE(host.has("completion-pulse-layer"));
  // The cards are exactly 12 px apart.
  EXPECT_EQ(host.bounds("accessibility")->top() - host.bounds("microphone")->bottom(), 12);
}

TEST(Onboarding, APromptPickedOnTryPromptSelectsItThroughTheCoreAndFocusesTheInput) {
  tavrin_testing::CoreHome home;
  store_step(home, 3);
  OnboardingHost host(home);
  // The automatic choice of the first prompt has to arrive first, so that the change seen later
  // comes from the click.
  ASSERT_TRUE(host.until([](const auto& s) { return s.practice_prompt_id.has_value(); }));
  host.frame();
  const auto& choices = host.s().snapshot.onboarding_choices;
  ASSERT_GE(choices.size(), 2u);
  const std::string second = choices[1].option.id;
  const auto picker = host.bounds("onboarding-prompt-picker");
  ASSERT_TRUE(picker);
  // The second of n equal segments.
  const float width = picker->size.width / static_cast<float>(choices.size());
  // One and a half segments from the left is the middle of the second: with three segments of 100
  // px that is 150 px.
  host.click_at({picker->origin.x + width * 1.5f, picker->center().y});
  ASSERT_TRUE(host.until([&](const auto& s) { return s.practice_prompt_id == second; }));
  host.frame();
  // Picking a prompt also moves the focus, so the user can dictate or type without another click.
  EXPECT_TRUE(host.view().prompt_input.read(host.app()).focus_handle().is_focused(*host.w));
  EXPECT_EQ(host.view().applied_practice_prompt, std::optional<std::string>(second));
  EXPECT_EQ(host.view().prompt_input.read(host.app()).placeholder_text,
            fmt::format("Try saying: \u201c{}\u201d", choices[1].sample));
}

TEST(Onboarding, ClickingTheEditorFocusesThePracticeInput) {
  tavrin_testing::CoreHome home;
  store_step(home, 2);
  OnboardingHost host(home);
  const auto editor = host.bounds("composer-editor");
  ASSERT_TRUE(editor);
  // The empty lower part of the editor.
  host.click_at({editor->center().x, editor->bottom() - 6});
  // The text is empty, so the click hits no text, yet the whole editor area must hand the focus to
  // the input.
  EXPECT_TRUE(host.view().practice_input.read(host.app()).focus_handle().is_focused(*host.w));
  EXPECT_FALSE(host.has("onboarding-prompt-picker"));
}

// The shortcuts the hints name dictate; pressed in the practice text they
// type nothing there, while other keys type as usual.
TEST(Onboarding, AShortcutPressedInThePracticeTextTypesNothing) {
  for (int stored : {2, 3}) {
    SCOPED_TRACE(stored);
    tavrin_testing::CoreHome home;
    store_step(home, stored);
    OnboardingHost host(home);
    const auto editor = host.bounds("composer-editor");
    ASSERT_TRUE(editor);
    host.click_at({editor->center().x, editor->bottom() - 6});
    // The two practice pages have an input each, and the one belonging to the opened step is
    // tested.
    const auto& input = stored == 2 ? host.view().practice_input : host.view().prompt_input;
    ASSERT_TRUE(input.read(host.app()).focus_handle().is_focused(*host.w));
    auto type = [&](std::string_view keys, std::string text) {
      auto k = *fw::Keystroke::parse(keys);
      // The keystroke carries the character as a platform would deliver it, so the input has to
      // refuse the shortcut by its keys and not for lack of text.
      k.key_char = std::move(text);
      host.w->dispatch_key_down({k, false});
      host.w->dispatch_key_up({k});
      host.frame();
    };
    type("alt-space", " ");  // the prompt dictation's shortcut
    type("alt-d", "d");      // the session's
    EXPECT_EQ(input.read(host.app()).text(), "");
    // Plain space and shift still type: only the shortcut combinations are held back, not every
    // press of those keys.
    type("a", "a");
    type("space", " ");
    type("shift-b", "B");
    EXPECT_EQ(input.read(host.app()).text(), "a B");
  }
}

TEST(Onboarding, ContinueStandsInTheMiddleOnWelcomeAndMovesRightAfterIt) {
  tavrin_testing::CoreHome home;
  OnboardingHost host(home);
  host.advance(1.5);
  const auto centred = host.bounds("onboarding-continue");
  ASSERT_TRUE(centred);

  // Half of the 900 px window width, within 2 px.
  EXPECT_NEAR(centred->center().x, 450, 2);
  host.click("onboarding-continue");
  host.advance(0.5);
  const auto right = host.bounds("onboarding-continue");
  const auto back = host.bounds("onboarding-back");
  ASSERT_TRUE(right && back);
  // After the slide, Continue and Back keep the same 70 px margin on their sides: the right edge
  // of Continue stands at 830.
  EXPECT_NEAR(right->right(), 900 - 70, 2);
  EXPECT_NEAR(back->left(), 70, 2);
}

constexpr fw::Size kSmallest{700, 550};
// Indexed by the stored step, so the order must follow the steps 0 to 3.
constexpr std::array kPages{"welcome-page", "permissions-page", "try-it-out-page", "try-prompt-page"};

// `check` on a view opened on each of `steps` in the smallest window.
void at_the_smallest_window(std::initializer_list<int> steps,
                            const std::function<void(int, OnboardingHost&)>& check) {
  for (int stored : steps) {
    SCOPED_TRACE(stored);
    // A new home for each step, so nothing stored by one round reaches the next.
    tavrin_testing::CoreHome home;
    store_step(home, stored);
    OnboardingHost host(home, {}, kSmallest);
    // Long enough for the intro on Welcome to settle, so positions are measured at rest.
    host.advance(2.5);
    check(stored, host);
  }
}

TEST(Onboarding, AtTheSmallestWindowEveryStepKeepsItsNavigationInside) {
  at_the_smallest_window({0, 1, 2, 3}, [](int stored, OnboardingHost& host) {
    const auto next = host.bounds("onboarding-continue");
    ASSERT_TRUE(next);
    EXPECT_GE(next->top(), 0);
    EXPECT_LE(next->bottom(), kSmallest.height - 40) << "the space below the navigation was lost";
    EXPECT_LE(next->right(), kSmallest.width);
    // Welcome has no Back button, so its absence is accepted here.
    if (auto back = host.bounds("onboarding-back")) {
      EXPECT_LE(back->bottom(), kSmallest.height);
    }
    // The page gives up height to the navigation and scrolls to its end.
    const auto steps = host.bounds("onboarding-steps");
    ASSERT_TRUE(steps);
    EXPECT_LE(steps->bottom(), next->top());
    // A single large downward scroll, meant to overshoot; the page must stop at its end.
    host.w->dispatch_scroll_wheel({{steps->left() + 4, steps->top() + 4}, {0, -600}, false, {}});
    host.frame();
    const auto page = host.bounds(kPages[stored]);
    ASSERT_TRUE(page);
    // At the end of the scroll the page's bottom edge meets the bottom of its visible area, to
    // within 1 px.
    EXPECT_NEAR(page->bottom(), steps->bottom(), 1) << "the page does not scroll to its end";
  });
}

// However far a page is scrolled at the smallest window, its cut edge
// stays clear of the progress dots: the dots and the blank strip below them
// (the page's own top padding at rest) look as before.
TEST(Onboarding, AtTheSmallestWindowAScrolledPageStaysClearOfTheProgressDots) {
  constexpr int kClearance = 12;
  at_the_smallest_window({1, 2, 3}, [](int stored, OnboardingHost& host) {
    const auto dots = host.bounds("onboarding-progress");
    const auto steps = host.bounds("onboarding-steps");
    ASSERT_TRUE(dots && steps);
    EXPECT_GE(steps->top(), dots->bottom());
    // From the window's top to 12 px below the dots, over the full width. Rounding up keeps a
    // partly covered pixel row inside the band.
    const QRect band(0, 0, static_cast<int>(kSmallest.width),
                     static_cast<int>(std::ceil(dots->bottom())) + kClearance);
    const QImage before = host.h.image(*host.w).copy(band);
    float top = host.bounds(kPages[stored])->top();
    // Small steps of 8 check many positions on the way, since one large scroll would test the end
    // alone. The count limits the loop.
    for (int notch = 0; notch < 40; ++notch) {
      host.w->dispatch_scroll_wheel({{steps->left() + 4, steps->center().y}, {0, -8}, false, {}});
      host.frame();
      const auto page = host.bounds(kPages[stored]);
      ASSERT_TRUE(page);
      if (page->top() == top) break;  // at the end
      top = page->top();
      EXPECT_TRUE(host.h.image(*host.w).copy(band) == before) << "scrolled to " << top;
    }
    // Shows that the page really moved up past the strip; otherwise the picture comparisons would
    // prove nothing.
    EXPECT_LT(top, steps->top() - kClearance) << "the page did not scroll past the strip";
  });
}

// A window grown back from the smallest size shows its page uncut again as
// soon as it settles: the welcome's light reaches up to the dots as before.
TEST(Onboarding, AWindowGrownAfterScrollingCutsItsPageAtTheTopAgain) {
  tavrin_testing::CoreHome home;
  OnboardingHost host(home);
  host.advance(2.5);
  // Kept so the window can be grown back to precisely this size.
  const fw::Size full = host.w->viewport_size();
  const auto dots = host.bounds("onboarding-progress");
  ASSERT_TRUE(dots);
  // Starts below the dots, so it holds only the 12 px where the page's own light shows.
  const QRect strip(0, static_cast<int>(std::ceil(dots->bottom())), static_cast<int>(full.width), 12);
  const QImage before = host.h.image(*host.w).copy(strip);
  host.w->resize(kSmallest, 1);
  host.frame();
  const auto steps = host.bounds("onboarding-steps");
  ASSERT_TRUE(steps);
  host.w->dispatch_scroll_wheel({{steps->left() + 4, steps->center().y}, {0, -600}, false, {}});
  host.frame();
  // Without a scrolled page, growing the window would have no old offset to undo.
  ASSERT_LT(host.bounds("welcome-page")->top(), steps->top()) << "the page did not scroll";
  host.w->resize(full, 1);
  host.w->draw();
  // Layout may need several draws to settle after the resize. The clock stands still, so no
  // animation can help, and ten draws are the limit.
  for (int i = 0; i < 10 && host.w->needs_draw(); ++i) host.w->draw();
  EXPECT_TRUE(host.h.image(*host.w).copy(strip) == before);
}

// The practice steps' titles stand in 0.72 of their face's line height.
TEST(Onboarding, PracticeStepTitlesTakeSeventyTwoHundredthsOfTheirLineHeight) {
  const float line = ui::line_height_px(ui::Face::InstrumentSerif, 54);
  for (auto [stored, text] : {std::pair{2, "Try It Out"}, std::pair{3, "Try a Prompt"}}) {
    SCOPED_TRACE(text);
    tavrin_testing::CoreHome home;
    store_step(home, stored);
    OnboardingHost host(home);
    host.advance(1.0);
    std::optional<fw::Bounds> title;
    // The heading is found by role and label, because the same words could also stand in other
    // nodes.
    for (const auto& n : host.w->accessibility_nodes())
      if (n.props.role == fw::Role::Heading && n.props.label == text) title = n.bounds;
    ASSERT_TRUE(title);
    EXPECT_NEAR(title->size.height, 0.72f * line, 0.01f);
  }
}

TEST(Onboarding, TheProgressDotsNameTheStep) {
  tavrin_testing::CoreHome home;
  store_step(home, 3);
  OnboardingHost host(home);
  bool found = false;
  // The label counts from one, so stored step 3 is announced as step 4.
  for (const auto& n : host.w->accessibility_nodes())
    if (n.props.label == "Step 4 of 4") found = true;
  EXPECT_TRUE(found);
  auto dot = [&](std::uint64_t i) {
    // The dots share one name and differ by index, so the host's lookup by plain name cannot find
    // them.
    auto global = host.w->global_id_for(fw::ElementId("onboarding-dot", i));
    return global ? host.w->bounds_of(*global) : std::nullopt;
  };
  ASSERT_TRUE(dot(3) && dot(0));
  // The current dot is 10 px wide and the others 8, exact from the start because opening on a step
  // does not animate them.
  EXPECT_FLOAT_EQ(dot(3)->size.width, 10);
  EXPECT_FLOAT_EQ(dot(0)->size.width, 8);
  // Back to TryItOut: the dots spring to their new sizes.
  host.click("onboarding-back");
  // Time for the springs to come to rest; the small tolerance covers what remains of their motion.
  host.advance(0.7);
  EXPECT_NEAR(dot(2)->size.width, 10, 0.02);
  EXPECT_NEAR(dot(3)->size.width, 8, 0.02);
}

}  // namespace
}  // namespace tavrin::features::onboarding
