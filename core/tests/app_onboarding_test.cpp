/*
 * Checks how the core tracks the onboarding: the step shown and saved, practice mode, which
 * practice dictations count, and completion. A practice dictation is reported as a start with a
 * generation number and then an end or a cancel, and the core matches the two by that number
 * before it sets a done flag. Results are read from the snapshot, from the preferences file on
 * disk, from the sent events and from a counter of cancelled dictations. The order of calls
 * matters, since a step change cancels a dictation only while practice mode is on.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app_commands_test_support.h"
#include "core/app/dictation_host.h"

namespace tavrin_core::app {
namespace {

namespace fs = std::filesystem;
using testing::CommandTest;

class OnboardingCommands : public CommandTest {
 protected:
  // The base setup has to run first, because core() needs the opened core. The callback captures
  // this and counts how often the core asks for the dictation to be cancelled.
  void SetUp() override {
    CommandTest::SetUp();
    core().set_dictation_cancel([this] { ++cancels_; });
  }

  fs::path preferences_file() const { return home_.data_folder() / "preferences.json"; }

  // Reads the file itself and not the core's copy, so it proves that a value was written. A
  // missing or malformed file makes parse throw, which fails the test.
  nlohmann::json stored_preferences() const {
    std::ifstream in(preferences_file());
    return nlohmann::json::parse(in);
  }

  // Every later write of the preferences file fails: a folder stands in its place.
  void break_preferences_file() const {
    // The regular file has to go first, since create_directories cannot make a folder where a file
    // stands. The inner folder keeps the new one non-empty, so a plain remove cannot clear the way
    // either.
    fs::remove(preferences_file());
    fs::create_directories(preferences_file() / "in-the-way");
  }

  int cancels_ = 0;
};

// A practice dictation that delivered `text` from `raw` with the prompt `id`.
PracticeChange delivered(uint64_t generation, std::string id, std::string raw, std::string text) {
  // PracticeDelivery takes the final text first and the raw text second, the reverse of this
  // helper's parameters. Swapping them would still compile, as both are strings.
  return PracticeEnd{generation, PracticeDelivery{std::move(text), std::move(raw), std::move(id)}};
}
// An end without a delivery means that the dictation failed.
PracticeChange failed(uint64_t generation) { return PracticeEnd{generation, std::nullopt}; }

// A delivery counts in practice mode if its generation is the pending one and both texts are
// non-blank. Step 2 needs an unanchored dictation with the prompt "none"; step 3 needs an anchored
// one with a real prompt. An end of generation 7 uses it up whether it counts or not: in "no
// speech" the blank result comes first, so the good one after it is ignored. A failure of
// generation 9 leaves 7 pending.
TEST_F(OnboardingCommands, PracticeCountsOnlyTheDictationOfItsStep) {
  struct Case {
    const char* name;
    bool practicing;
    uint8_t step;
    bool anchored;  // of the dictation started first, number 7
    std::vector<PracticeChange> then;
    bool plain;
    bool prompted;
  } cases[] = {
      {"plain on step 2", true, 2, false, {delivered(7, "none", "hello", "Hello.")}, true, false},
      {"prompted on step 3", true, 3, true, {delivered(7, "P1", "hello", "Dear Ann,")}, false, true},
      {"held on step 3", true, 3, false, {delivered(7, "P1", "hello", "Dear Ann,")}, false, false},
      {"anchored on step 3 without its prompt",
       true,
       3,
       true,
       {delivered(7, "none", "hello", "Hello.")},
       false,
       false},
      {"anchored on step 2", true, 2, true, {delivered(7, "none", "hello", "Hello.")}, false, false},
      {"plain on step 2 that chose a prompt",
       true,
       2,
       false,
       {delivered(7, "P1", "hello", "Hello.")},
       false,
       false},
      {"no speech",
       true,
       2,
       false,
       {delivered(7, "none", " \n", "x"), delivered(7, "none", "a", "A")},
       false,
       false},
      {"blank final text", true, 3, true, {delivered(7, "P1", "hello", "  ")}, false, false},
      {"not practising", false, 2, false, {delivered(7, "none", "hello", "Hello.")}, false, false},
      {"another dictation's result", true, 2, false, {delivered(8, "none", "hello", "Hello.")}, false, false},
      {"failed", true, 2, false, {failed(7), delivered(7, "none", "hello", "Hello.")}, false, false},
      {"another dictation failed", true, 2, false, {failed(9), delivered(7, "none", "a", "A")}, true, false},
      {"cancelled", true, 3, true, {PracticeCancel{}, delivered(7, "P1", "hello", "Hi")}, false, false},
      {"a later start replaces it",
       true,
       2,
       false,
       {PracticeStart{8, false}, delivered(7, "none", "a", "A")},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home and core for each case, because done flags stay set and would leak into the next
    // one.
    tavrin_testing::CoreHome home;
    auto parts = home.parts();
    // An hour is far longer than a case runs, so work waiting for this delay does not begin during
    // the check.
    parts.auto_reasoning_delay = std::chrono::hours(1);
    auto opened = Core::open(std::move(parts));
    ASSERT_TRUE(opened) << opened.error().message();
    Core& core = *opened->core;
    if (c.practicing) core.enter_onboarding_trial();
    // The first argument is the step that is saved, the second the step that is shown.
    core.set_onboarding_step(c.step, c.step);
    core.update_practice_progress(PracticeStart{7, c.anchored});
    for (const auto& change : c.then) core.update_practice_progress(change);
    auto snapshot = core.app_state();
    EXPECT_EQ(snapshot.has_practiced_dictation, c.plain);
    EXPECT_EQ(snapshot.has_practiced_prompt, c.prompted);
  }
}

TEST_F(OnboardingCommands, DoneFlagsStayWhenLaterPracticeFails) {
  core().enter_onboarding_trial();
  core().set_onboarding_step(2, 2);
  core().update_practice_progress(PracticeStart{1, false});
  core().update_practice_progress(delivered(1, "none", "hi", "Hi."));
  core().set_onboarding_step(3, 3);
  core().update_practice_progress(PracticeStart{2, true});
  // A failure on step 3 must not clear the flag earned on step 2, nor set its own.
  core().update_practice_progress(failed(2));
  EXPECT_TRUE(core().app_state().has_practiced_dictation);
  EXPECT_FALSE(core().app_state().has_practiced_prompt);
  // Generation 2 has ended, so another try needs a new start with a new number.
  core().update_practice_progress(PracticeStart{3, true});
  core().update_practice_progress(delivered(3, "Email", "hi", "Dear Ann,"));
  EXPECT_TRUE(core().app_state().has_practiced_dictation);
  EXPECT_TRUE(core().app_state().has_practiced_prompt);
}

// The controller's reports reach the core's own count through its host, and
// only the shown step's kind of dictation counts there.
TEST_F(OnboardingCommands, TheDictationHostReportsToTheCoresCount) {
  DictationHost host(opened_->core);
  core().enter_onboarding_trial();
  core().set_onboarding_step(3, 3);
  // An unanchored dictation does not fit step 3, so neither flag may change. The same kind of
  // dictation counts further down, once step 2 is shown.
  host.update_practice_progress(PracticeStart{1, false});
  host.update_practice_progress(delivered(1, "none", "hi", "Hi."));
  EXPECT_FALSE(core().app_state().has_practiced_dictation);
  host.update_practice_progress(PracticeStart{2, true});
  host.update_practice_progress(delivered(2, "Email", "hi", "Dear Ann,"));
  EXPECT_TRUE(core().app_state().has_practiced_prompt);
  core().set_onboarding_step(2, 2);
  host.update_practice_progress(PracticeStart{3, false});
  host.update_practice_progress(delivered(3, "none", "hi", "Hi."));
  EXPECT_TRUE(core().app_state().has_practiced_dictation);
}

TEST_F(OnboardingCommands, ChangingTheShownStepWhilePractisingCancelsTheDictation) {
  // Practice mode is still off, so changing the step cancels nothing.
  core().set_onboarding_step(1, 1);
  EXPECT_EQ(cancels_, 0);
  core().enter_onboarding_trial();
  // Cancels although no dictation was started: the change of step is what triggers it. Repeating
  // the same step below leaves the counter at 1.
  core().set_onboarding_step(2, 2);
  EXPECT_EQ(cancels_, 1);
  core().set_onboarding_step(2, 2);
  EXPECT_EQ(cancels_, 1);
  core().update_practice_progress(PracticeStart{5, false});
  core().set_onboarding_step(3, 3);
  EXPECT_EQ(cancels_, 2);
  auto snapshot = core().app_state();
  EXPECT_EQ(snapshot.onboarding_last_step, 3);
  EXPECT_EQ(snapshot.onboarding_visible_step, std::optional<uint8_t>(3));
  EXPECT_EQ(stored_preferences()["onboardingLastStep"], 3);

  // Leaving practice mode cancels once more. The second exit finds the mode already off and does
  // nothing.
  core().exit_onboarding_trial();
  EXPECT_EQ(cancels_, 3);
  EXPECT_FALSE(core().app_state().is_practicing);
  core().exit_onboarding_trial();
  EXPECT_EQ(cancels_, 3);
}

TEST_F(OnboardingCommands, TheStepIsShownEvenWhenItCannotBeSavedAndAnUnchangedStepIsNotWritten) {
  break_preferences_file();
  support::log::Capture capture;
  // The saved step stays at 0, so no write is tried and nothing is logged even though the file is
  // broken. The shown step still moves to 1.
  core().set_onboarding_step(0, 1);
  EXPECT_TRUE(capture.records_for("tavrin_core::commands").empty());
  EXPECT_EQ(core().app_state().onboarding_visible_step, std::optional<uint8_t>(1));

  // Now the saved step goes from 0 to 1, so the write is tried and fails. The error is logged and
  // the snapshot keeps the new step all the same.
  core().set_onboarding_step(1, 1);
  auto logged = capture.records_for("tavrin_core::commands");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, spdlog::level::err);
  EXPECT_TRUE(logged[0].message.starts_with("could not save the onboarding step: ")) << logged[0].message;
  EXPECT_EQ(core().app_state().onboarding_last_step, 1);
}

TEST_F(OnboardingCommands, CompletingSavesLeavesPractiseAndResizesTheWindowEachTime) {
  core().enter_onboarding_trial();
  core().set_onboarding_step(2, 2);
  // Drops the events of the preparation so that the later batch belongs to the completion.
  events();
  ASSERT_TRUE(core().complete_onboarding());
  auto prefs = stored_preferences();
  EXPECT_EQ(prefs["hasCompletedOnboarding"], true);
  EXPECT_EQ(prefs["onboardingLastStep"], 0);
  auto snapshot = core().app_state();
  EXPECT_FALSE(snapshot.is_onboarding);
  EXPECT_FALSE(snapshot.is_practicing);
  EXPECT_EQ(snapshot.onboarding_last_step, 0);
  EXPECT_FALSE(snapshot.onboarding_visible_step);
  // One cancel came from the change to step 2 and one from the completion, which also leaves
  // practice mode.
  EXPECT_EQ(cancels_, 2);
  auto sent = events();
  ASSERT_FALSE(sent.empty());
  // If the last event is of another kind, a default ResizeMainWindow is compared instead, so the
  // check fails without dereferencing null.
  EXPECT_EQ(std::get_if<events::ResizeMainWindow>(&sent.back())
                ? *std::get_if<events::ResizeMainWindow>(&sent.back())
                : events::ResizeMainWindow{},
            (events::ResizeMainWindow{1250, 820}));

  // Removing the file shows that a repeated completion writes it again. The snapshot no longer
  // changes, so the resize is the sole event.
  fs::remove(preferences_file());
  ASSERT_TRUE(core().complete_onboarding());
  EXPECT_EQ(stored_preferences()["hasCompletedOnboarding"], true);
  sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<events::ResizeMainWindow>(sent[0]));
}

TEST_F(OnboardingCommands, ACompletionThatCannotBeSavedKeepsTheOnboardingOpen) {
  core().set_onboarding_step(1, 1);
  events();
  // Broken only after step 1 was saved, so the completion is the first write to fail.
  break_preferences_file();
  auto completed = core().complete_onboarding();
  ASSERT_FALSE(completed);
  EXPECT_FALSE(completed.error().message().empty());
  EXPECT_TRUE(core().app_state().is_onboarding);
  EXPECT_EQ(core().app_state().onboarding_visible_step, std::optional<uint8_t>(1));
  // A failed save must come before any visible effect: neither a new snapshot nor a resize may
  // have been sent.
  EXPECT_TRUE(events().empty());
}

// White space around the id is trimmed, and an id that is then empty becomes "none". Thus " Email
// " is kept as "Email", while "auto" passes unchanged.
TEST_F(OnboardingCommands, ThePracticePromptIsKeptNormalised) {
  struct Case {
    const char* given;
    const char* kept;
  } cases[] = {{"  ", "none"}, {"", "none"}, {" Email ", "Email"}, {"auto", "auto"}};
  for (const auto& c : cases) {
    core().select_onboarding_trial_prompt(c.given);
    EXPECT_EQ(core().app_state().practice_prompt_id, std::optional<std::string>(c.kept)) << c.given;
  }
}

}  // namespace
}  // namespace tavrin_core::app
