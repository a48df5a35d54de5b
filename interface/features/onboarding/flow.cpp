/*
 * Decides what the onboarding may do next, without keeping any state: the caller passes in the
 * navigation state, the permission result, the intro clock and the current time. reduce turns the
 * desktop's permissions into readings, whose all() feeds continue_enabled and on_continue.
 * on_continue and on_back return a changed copy that the caller has to store.
 */
#include "interface/features/onboarding/flow.h"

#include <cmath>
#include <numbers>

namespace tavrin::features::onboarding {

using tavrin_core::models::PermissionState;

// 3 is the last step's value, so adding a step means raising this bound along with kStepCount.
OnboardingStep step_from_byte(std::uint8_t value) {
  return value <= 3 ? static_cast<OnboardingStep>(value) : OnboardingStep::Welcome;
}

bool is_practice(OnboardingStep step) {
  return step == OnboardingStep::TryItOut || step == OnboardingStep::TryPrompt;
}

const char* heading_of(OnboardingStep step) {
  switch (step) {
    case OnboardingStep::Welcome: return "Welcome to Tavrin";
    case OnboardingStep::Permissions: return "Let's Set Up Permissions";
    case OnboardingStep::TryItOut: return "Try It Out";
    case OnboardingStep::TryPrompt: return "Try a Prompt";
  }
  return "";
}

// Relies on the steps being numbered without gaps in the order they are walked.
OnboardingStep previous(OnboardingStep step) {
  return step == OnboardingStep::Welcome ? step : static_cast<OnboardingStep>(static_cast<int>(step) - 1);
}

// Text insertion and shortcuts keep just granted or not, while the microphone keeps Denied apart
// from Unavailable.
PermissionReadings reduce(const tavrin_core::models::Permissions& permissions) {
  PermissionReadings r;
  r.text_insertion_granted = permissions.text_insertion == PermissionState::Granted;
  r.shortcuts_granted = permissions.global_shortcuts == PermissionState::Granted;
  switch (permissions.microphone) {
    case PermissionState::Granted: r.microphone = MicrophoneAccess::Granted; break;
    case PermissionState::Denied: r.microphone = MicrophoneAccess::Denied; break;
    case PermissionState::Unavailable: r.microphone = MicrophoneAccess::NotRequested; break;
    default: r.microphone = MicrophoneAccess::Granted; break;
  }
  return r;
}

std::optional<double> IntroClock::elapsed(std::chrono::steady_clock::time_point now) const {
  if (kind != Kind::Started) return std::nullopt;
  return std::chrono::duration<double>(now - started).count();
}

bool welcome_threshold_met(OnboardingStep shown, const IntroClock& intro,
                           std::chrono::steady_clock::time_point now) {
  if (shown != OnboardingStep::Welcome) return true;
  if (intro.kind == IntroClock::Kind::Skipped) return true;
  // An intro that has not started gives no time and so counts as not met.
  const auto t = intro.elapsed(now);
  return t && *t >= kContinueAfter;
}

float welcome_presence(OnboardingStep shown, const IntroClock& intro,
                       std::chrono::steady_clock::time_point now) {
  if (shown != OnboardingStep::Welcome || intro.kind == IntroClock::Kind::Skipped) return 1;
  const auto elapsed = intro.elapsed(now);
  if (!elapsed) return 0;
  const double t = *elapsed - kContinueAfter;
  // The guard is needed, not just a shortcut: for negative t the formula below rises above 0
  // again, to about 5.8 at t = -0.1.
  if (t <= 0) return 0;
  const double omega = 2 * std::numbers::pi / 0.35;
  // Rises without overshooting: about 0.54 after 0.1 s and 0.986 after 0.35 s. It only creeps
  // towards 1, so a caller that waits for the end needs a tolerance.
  return static_cast<float>(1 - (1 + omega * t) * std::exp(-omega * t));
}

bool shows_continue(const NavigationState& state) { return !state.finishing || state.locked; }

bool continue_enabled(const NavigationState& state, bool all_granted, const IntroClock& intro,
                      std::chrono::steady_clock::time_point now) {
  // A locked page offers Continue even while finishing, or nothing could
  // bring the user back to the saved step.
  if (state.locked) return all_granted;
  if (state.finishing) return false;
  switch (state.step) {
    case OnboardingStep::Welcome: return welcome_threshold_met(OnboardingStep::Welcome, intro, now);
    case OnboardingStep::Permissions: return all_granted;
    // Practice steps take the press even when a permission is lost, since on_continue answers it
    // by locking the page.
    default: return true;
  }
}

ContinueOutcome on_continue(const NavigationState& state, bool all) {
  // Starts as "nothing changes", with outgoing taken from the state before the press. On a locked
  // page that is Permissions, not the saved step.
  ContinueOutcome out{state, state.shown(), false};
  // Unlocking leaves step alone, so {TryItOut, locked} goes back to TryItOut once everything is
  // granted.
  if (state.locked) {
    if (all) out.next.locked = false;
    return out;
  }
  switch (state.step) {
    case OnboardingStep::Welcome: out.next.step = OnboardingStep::Permissions; break;
    case OnboardingStep::Permissions:
      if (all) out.next.step = OnboardingStep::TryItOut;
      break;
    case OnboardingStep::TryItOut:
      if (all)
        out.next.step = OnboardingStep::TryPrompt;
      else
        out.next.locked = true;
      break;
    case OnboardingStep::TryPrompt:
      if (!all)
        out.next.locked = true;
      else if (!state.finishing)
        out.next.finishing = out.stays = true;
      break;
  }
  return out;
}

// Counts back from the shown step: locked on TryPrompt shows Permissions, so Back leads to Welcome
// and drops the saved step.
ContinueOutcome on_back(const NavigationState& state) {
  ContinueOutcome out{state, state.shown(), false};
  if (out.outgoing != OnboardingStep::Welcome) {
    out.next.step = previous(out.outgoing);
    out.next.locked = false;
  }
  return out;
}

}  // namespace tavrin::features::onboarding
