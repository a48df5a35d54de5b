#pragma once
// The onboarding's steps, how it reads the desktop permissions, what
// Continue does from each state, and when the navigation may be used: pure
// rules the view applies.

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/models.h"

namespace tavrin::features::onboarding {

enum class OnboardingStep : std::uint8_t { Welcome = 0, Permissions = 1, TryItOut = 2, TryPrompt = 3 };
inline constexpr int kStepCount = 4;

// A stored byte outside 0..3 is Welcome.
OnboardingStep step_from_byte(std::uint8_t value);
bool is_practice(OnboardingStep step);
// The heading a step shows.
const char* heading_of(OnboardingStep step);
// The step before `step` (Welcome stays Welcome).
OnboardingStep previous(OnboardingStep step);

enum class MicrophoneAccess : std::uint8_t { NotRequested = 0, Granted = 1, Denied = 2 };

// The three permissions as the view keeps them.
struct PermissionReadings {
  bool text_insertion_granted = false;
  bool shortcuts_granted = false;
  MicrophoneAccess microphone = MicrophoneAccess::NotRequested;

  bool all() const {
    return text_insertion_granted && shortcuts_granted && microphone == MicrophoneAccess::Granted;
  }
  friend bool operator==(const PermissionReadings&, const PermissionReadings&) = default;
};
PermissionReadings reduce(const tavrin_core::models::Permissions& permissions);

enum class TransitionDirection : std::uint8_t { Forward = 0, Back = 1 };

// The welcome intro's clock.
struct IntroClock {
  enum class Kind : std::uint8_t { NotStarted, Started, Skipped } kind = Kind::NotStarted;
  std::chrono::steady_clock::time_point started{};

  // Seconds since the start while Started.
  std::optional<double> elapsed(std::chrono::steady_clock::time_point now) const;
};

// The intro has run long enough for Continue (0.84 s), or was skipped.
inline constexpr double kContinueAfter = 0.84;
bool welcome_threshold_met(OnboardingStep shown, const IntroClock& intro,
                           std::chrono::steady_clock::time_point now);
// How far the buttons have come in on Welcome: a critically damped spring
// of 0.35 s from 0.84 s into the intro; 1 on every other step.
float welcome_presence(OnboardingStep shown, const IntroClock& intro,
                       std::chrono::steady_clock::time_point now);

struct NavigationState {
  OnboardingStep step = OnboardingStep::Welcome;
  bool locked = false;
  bool finishing = false;

  OnboardingStep shown() const { return locked ? OnboardingStep::Permissions : step; }
  friend bool operator==(const NavigationState&, const NavigationState&) = default;
};

// Whether Continue takes clicks now. While finishing there is no Continue,
// except on the locked Permissions page.
bool shows_continue(const NavigationState& state);
bool continue_enabled(const NavigationState& state, bool all_granted, const IntroClock& intro,
                      std::chrono::steady_clock::time_point now);

// What a Continue press does: the new state, the step to slide away from
// (the shown step for a press that changes nothing), and whether the page
// stays without a slide (the press that starts finishing).
struct ContinueOutcome {
  NavigationState next;
  OnboardingStep outgoing = OnboardingStep::Welcome;
  bool stays = false;
};
ContinueOutcome on_continue(const NavigationState& state, bool all_granted);

// A Back press that is not the one ending `finishing`: the new state and
// the step slid away from.
ContinueOutcome on_back(const NavigationState& state);

}  // namespace tavrin::features::onboarding
