/*
 * Holds the state of the onboarding flow: the step the user has reached, the lock, the finishing
 * flag and the permission readings. shown_step(), nav() and readings() are built from these fields
 * on each call, so no copy can go stale. Code that changes the fields must afterwards call
 * step_did_change and complete_when_finished, or begin_transition, which calls both when the shown
 * step has changed.
 */
#pragma once
// The first-run flow in the main window: Welcome, Permissions and the two
// practice steps, with slides between them, the permission lock, the
// core's practice mode and the completion of onboarding.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "interface/app/state.h"
#include "interface/features/onboarding/flow.h"
#include "interface/framework/window.h"
#include "interface/ui/text_input.h"

namespace tavrin::features::onboarding {

struct StepTransition {
  // Counts up from 1 and tells a timer or an animation which slide it belongs to.
  std::uint64_t id = 0;
  OnboardingStep outgoing = OnboardingStep::Welcome;
  TransitionDirection direction = TransitionDirection::Forward;
};

// Equal to the 0.28 s of navigation::eased_with_step, so pages and navigation take the same time;
// change both together.
inline constexpr auto kTransitionLength = std::chrono::milliseconds(280);
inline constexpr auto kPermissionPoll = std::chrono::milliseconds(350);
inline constexpr auto kCompletionWait = std::chrono::milliseconds(1200);

class OnboardingView {
 public:
  using Cx = framework::Context<OnboardingView>;
  static framework::Entity<OnboardingView> create(const framework::Entity<state::AppState>& app_state,
                                                  framework::Window& window, framework::App& app);

  framework::AnyElement render(framework::Window& window, Cx& cx);
  // Takes the step as an argument because a slide draws the outgoing page beside the shown one.
  framework::AnyElement render_step(OnboardingStep step, framework::Window& window, Cx& cx);

  void begin_transition(OnboardingStep outgoing, TransitionDirection direction, Cx& cx);
  void step_did_change(Cx& cx);
  void revalidate_permissions(Cx& cx);
  void complete_when_finished(Cx& cx);
  void sync_prompt_placeholder(Cx& cx);
  void select_trial_prompt(const std::string& prompt_id, framework::Window& window, Cx& cx);
  // The Continue and Back presses.
  void press_continue(Cx& cx);
  void press_back(Cx& cx);

  OnboardingStep shown_step() const { return nav().shown(); }
  NavigationState nav() const { return {step, locked, finishing}; }
  // The order of the values must match the fields of PermissionReadings.
  PermissionReadings readings() const { return {text_insertion_granted, shortcuts_granted, microphone}; }
  bool completion_running() const { return completion.has_value(); }

  std::vector<framework::Subscription> observers;
  std::optional<std::string> applied_practice_prompt;
  IntroClock intro;
  // Set only while a slide runs; empty means a single page is drawn.
  std::optional<StepTransition> transition;
  // The running completion wait; dropping it cancels the wait.
  std::optional<framework::Timer> completion;
  framework::Entity<state::AppState> app_state;
  framework::Entity<ui::text_input::TextInput> practice_input;
  framework::Entity<ui::text_input::TextInput> prompt_input;
  std::uint64_t transition_count = 0;
  bool locked = false;
  OnboardingStep step = OnboardingStep::Welcome;
  bool finishing = false;
  bool text_insertion_granted = false;
  bool shortcuts_granted = false;
  MicrophoneAccess microphone = MicrophoneAccess::NotRequested;
  // Read once in create; adds the shortcuts card to the permissions page.
  bool is_wayland = false;

 private:
  void monitor_permissions(Cx& cx);
  void store_readings(const PermissionReadings& r);
  void apply_continue(const ContinueOutcome& outcome, Cx& cx);
  framework::AnyElement render_steps(framework::Window& window, Cx& cx);
  framework::AnyElement render_navigation(framework::Window& window, Cx& cx);
  framework::AnyElement render_welcome(framework::Window& window, Cx& cx);
  framework::AnyElement render_permissions(framework::Window& window, Cx& cx);
  framework::AnyElement render_try_it_out(framework::Window& window, Cx& cx);
  framework::AnyElement render_try_prompt(framework::Window& window, Cx& cx);
  // Holds the next permission check; each check replaces it.
  framework::Timer poll_;
};

}  // namespace tavrin::features::onboarding
