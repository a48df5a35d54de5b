#pragma once
// The onboarding window's steps, its practice mode and the count of its
// practice dictations.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "core/app/lock.h"
#include "core/dictation/practice.h"
#include "core/error.h"
#include "core/settings/preferences.h"

namespace tavrin_core::app {

class Core;

// Which practice dictations of the onboarding succeeded, and the one running.
struct OnboardingPracticeProgress {
  struct Attempt {
    uint64_t dictation = 0;
    uint8_t step = 0;

    bool operator==(const Attempt&) const = default;
  };
  std::optional<Attempt> pending;
  bool plain_done = false;
  bool prompt_done = false;

  bool operator==(const OnboardingPracticeProgress&) const = default;
};

class Onboarding {
 public:
  // Writes the onboarding's progress into `preferences`, under their lock.
  Onboarding(Core& core, Mutex<settings::PreferencesStore>& preferences)
      : core_(core), preferences_(preferences) {}
  Onboarding(const Onboarding&) = delete;
  Onboarding& operator=(const Onboarding&) = delete;

  std::expected<void, CommandError> complete();
  void set_step(uint8_t keep, uint8_t shown);
  void enter_trial();
  void exit_trial();
  void select_trial_prompt(std::string_view id);
  void update_practice_progress(const dictation::PracticeChange& change);
  // How the running dictation is cancelled; the dictation controller sets it.
  void set_dictation_cancel(std::function<void()> cancel);

 private:
  void cancel_dictation();

  Core& core_;
  Mutex<settings::PreferencesStore>& preferences_;
  Mutex<OnboardingPracticeProgress> practice_progress_;
  Mutex<std::function<void()>> dictation_cancel_;
};

}  // namespace tavrin_core::app
