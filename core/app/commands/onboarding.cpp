// The onboarding window's steps and the count of its practice dictations.

#include "core/app/onboarding.h"

#include "core/app/core.h"
#include "core/prompt_selection.h"
#include "core/support/log.h"
#include "core/support/unicode.h"

namespace tavrin_core::app {

namespace {

// Moves the app through its onboarding steps and decides which practice dictations count. A
// practice change is applied to the progress under its lock, judged by an app state snapshot taken
// beforehand, and the two done flags are then copied into the app state. Changing the shown step
// or leaving the trial during practice cancels the dictation first. The kept step goes to the
// preferences and the app state, the shown step only to the app state.
constexpr uint8_t plain_practice_step = 2;
constexpr uint8_t prompt_practice_step = 3;

bool has_text(std::string_view text) { return !support::unicode::trim(text).empty(); }

bool uses_prompt(std::string_view prompt_id) { return prompt_id != "none"; }

// Step 2 counts a dictation without a prompt, step 3 an anchored one, which
// runs the practice prompt.
void apply(OnboardingPracticeProgress& progress, const PracticeChange& change,
           const state::AppStateSnapshot& snapshot) {
  if (const auto* start = std::get_if<PracticeStart>(&change)) {
    // Dropped before the checks, so a start that does not qualify also ends the earlier attempt.
    progress.pending.reset();
    if (!snapshot.is_practicing || !snapshot.onboarding_visible_step) return;
    const uint8_t step = *snapshot.onboarding_visible_step;
    // An anchored start on step 2 leaves nothing pending, so its end is ignored later.
    if ((step == plain_practice_step && !start->is_anchored) ||
        (step == prompt_practice_step && start->is_anchored))
      progress.pending = OnboardingPracticeProgress::Attempt{start->generation, step};
  } else if (const auto* end = std::get_if<PracticeEnd>(&change)) {
    // The end of an older dictation must not use up a newer attempt: with 7 pending, an end for 6
    // returns and 7 stays.
    if (!progress.pending || progress.pending->dictation != end->generation) return;
    // Read before the reset destroys the attempt; the step at the start counts, not the one shown
    // now.
    const uint8_t step = progress.pending->step;
    progress.pending.reset();
    const auto& delivery = end->delivery;
    // A missing delivery or blank text uses up the attempt without marking the step done.
    if (!delivery || !has_text(delivery->raw_text) || !has_text(delivery->text)) return;
    const bool prompted = uses_prompt(delivery->prompt_id);
    if (step == prompt_practice_step && prompted) progress.prompt_done = true;
    if (step == plain_practice_step && !prompted) progress.plain_done = true;
  } else {
    progress.pending.reset();
  }
}

}  // namespace

void Onboarding::set_dictation_cancel(std::function<void()> cancel) {
  *lock(dictation_cancel_) = std::move(cancel);
}

void Onboarding::cancel_dictation() {
  // Copied out so that the lock is released at the end of this statement and the callback runs
  // without it.
  std::function<void()> cancel = *lock(dictation_cancel_);
  if (cancel) {
    cancel();
  } else {
    core_.cancel_recording();
  }
}

std::expected<void, CommandError> Onboarding::complete() {
  exit_trial();
  {
    auto store = lock(preferences_);
    auto written = store->update([](settings::Preferences& preferences) {
      preferences.hasCompletedOnboarding = true;
      preferences.onboardingLastStep = 0;
    });
    // The trial has already ended here, but onboarding stays open in the app state and the window
    // keeps its size.
    if (!written) return std::unexpected(CommandError::from(written.error()));
  }
  core_.update_state([](state::AppStateSnapshot& snapshot) {
    snapshot.is_onboarding = false;
    snapshot.onboarding_last_step = 0;
    snapshot.onboarding_visible_step.reset();
  });
  core_.emit(events::ResizeMainWindow{1250, 820});
  return {};
}

void Onboarding::set_step(uint8_t keep, uint8_t shown) {
  state::AppStateSnapshot snapshot = core_.app_state();
  // A practice dictation of the previous step must not count for this one.
  if (snapshot.is_practicing && snapshot.onboarding_visible_step != shown) cancel_dictation();
  {
    auto store = lock(preferences_);
    if (store->preferences().onboardingLastStep != keep) {
      auto written = store->update(
          [keep](settings::Preferences& preferences) { preferences.onboardingLastStep = keep; });
      // A failed save is only logged; the app state below still moves to the new step.
      if (!written) {
        support::log::logger("tavrin_core::commands")
            .error("could not save the onboarding step: {}", CommandError::from(written.error()).message());
      }
    }
  }
  core_.update_state([&](state::AppStateSnapshot& s) {
    s.onboarding_last_step = keep;
    s.onboarding_visible_step = shown;
  });
}

void Onboarding::enter_trial() {
  core_.update_state([](state::AppStateSnapshot& snapshot) { snapshot.is_practicing = true; });
}

void Onboarding::exit_trial() {
  // Without this check, leaving a trial that is not running would cancel an ordinary recording.
  if (!core_.app_state().is_practicing) return;
  cancel_dictation();
  core_.update_state([](state::AppStateSnapshot& snapshot) { snapshot.is_practicing = false; });
}

void Onboarding::select_trial_prompt(std::string_view id) {
  std::string normalized = prompt_selection::normalized_prompt_identifier(id);
  core_.update_state([&](state::AppStateSnapshot& snapshot) { snapshot.practice_prompt_id = normalized; });
}

void Onboarding::update_practice_progress(const dictation::PracticeChange& change) {
  // The start reads the shown step and practice mode before the progress lock.
  state::AppStateSnapshot snapshot = core_.app_state();
  bool plain_done = false;
  bool prompt_done = false;
  {
    auto progress = lock(practice_progress_);
    apply(*progress, change, snapshot);
    // Copied out so that the state update below runs after the progress lock is released.
    plain_done = progress->plain_done;
    prompt_done = progress->prompt_done;
  }
  core_.update_state([&](state::AppStateSnapshot& s) {
    s.has_practiced_dictation = plain_done;
    s.has_practiced_prompt = prompt_done;
  });
}

}  // namespace tavrin_core::app
