/*
 * Tests the app state snapshot: the reason that holds back an update, equality, the counters of
 * unfinished work, and pausing and resuming a session. update_blocker() draws on much of this
 * state, reading the recording phase, the pending paste, reprocessing, the counters and the
 * summary refreshes to return one reason or nothing. The counters change through paired start and
 * finish calls and stop at zero, because a wrong count could leave an update blocked. Equality
 * covers payloads as well as kinds, since a change as small as the elapsed time has to be
 * published.
 */
#include "core/state.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavrin_core::state {
namespace {

using Change = std::function<void(AppStateSnapshot&)>;

TEST(UpdateBlocker, FirstReasonThatApplies) {
  // For the pending text, presence counts and not content: an empty string still blocks. Work that
  // has failed or finished does not block, so a failed paste without text gives no reason, while
  // one in Reprocessing does.
  struct Case {
    const char* name;
    Change change;
    // Empty means that nothing holds the update back. When several reasons apply, a fixed priority
    // decides which one is given.
    std::optional<UpdateBlocker> expected;
  } cases[] = {
      {"fresh snapshot", [](auto&) {}, std::nullopt},
      {"error phase", [](auto& s) { s.recording_phase = RecordingPhase::error("boom"); }, std::nullopt},
      {"recording", [](auto& s) { s.recording_phase = RecordingPhase::Recording; }, UpdateBlocker::Recording},
      {"recording beats pending paste",
       [](auto& s) {
         s.recording_phase = RecordingPhase::Recording;
         s.pending_paste_text = "text";
       },
       UpdateBlocker::Recording},
      {"processing a dictation", [](auto& s) { s.recording_phase = RecordingPhase::Processing; },
       UpdateBlocker::Transcribing},
      {"processing a session",
       [](auto& s) {
         // The same phase without is_session gives Transcribing; the flag alone turns the reason
         // into SavingSession.
         s.recording_phase = RecordingPhase::Processing;
         s.is_session = true;
       },
       UpdateBlocker::SavingSession},
      {"idle with a pending utterance save", [](auto& s) { s.pending_utterance_saves = 1; },
       UpdateBlocker::SavingSession},
      {"pending paste text", [](auto& s) { s.pending_paste_text = ""; }, UpdateBlocker::PendingPaste},
      {"pending paste reprocessing without text",
       [](auto& s) { s.pending_paste_processing = PendingPasteProcessing::Reprocessing; },
       UpdateBlocker::PendingPaste},
      {"pending paste failed without text",
       [](auto& s) { s.pending_paste_processing = PendingPasteProcessing::failed("x"); }, std::nullopt},
      {"reprocessing running", [](auto& s) { s.reprocessing = ReprocessingPhase::Running; },
       UpdateBlocker::Reprocessing},
      {"reprocessing finished", [](auto& s) { s.reprocessing = ReprocessingPhase::finished("t"); },
       std::nullopt},
      {"reprocessing failed", [](auto& s) { s.reprocessing = ReprocessingPhase::failed("t"); }, std::nullopt},
      {"one running retry", [](auto& s) { s.running_retries = 1; }, UpdateBlocker::Reprocessing},
      {"clipboard restore", [](auto& s) { s.pending_clipboard_restores = 2; },
       UpdateBlocker::RestoringClipboard},
      {"retry beats clipboard",
       [](auto& s) {
         // A running retry counts as Reprocessing, which is reported ahead of the clipboard
         // restore that is also pending.
         s.pending_clipboard_restores = 1;
         s.running_retries = 1;
       },
       UpdateBlocker::Reprocessing},
      {"failed and refreshing summaries",
       [](auto& s) {
         // The failed summary neither blocks nor hides the other one; a single entry in Refreshing
         // is enough.
         s.session_summary_refresh["A"] = SessionSummaryRefreshState::failed("x");
         s.session_summary_refresh["B"] = SessionSummaryRefreshState::Refreshing;
       },
       UpdateBlocker::RefreshingSummary},
      {"failed and idle summaries",
       [](auto& s) {
         s.session_summary_refresh["A"] = SessionSummaryRefreshState::failed("x");
         s.session_summary_refresh["B"] = SessionSummaryRefreshState::Idle;
       },
       std::nullopt},
      {"paused and onboarding do not block",
       [](auto& s) {
         // None of these flags blocks, and neither does an update that is itself ready.
         s.is_paused = true;
         s.is_onboarding = true;
         s.is_practicing = true;
         s.update = UpdateState::ready("1.2.3");
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    AppStateSnapshot snapshot;
    c.change(snapshot);
    EXPECT_EQ(snapshot.update_blocker(), c.expected) << c.name;
  }
}

TEST(UpdateBlocker, Messages) {
  struct Case {
    UpdateBlocker blocker;
    // The numbers are fixed here, so inserting or reordering an enumerator in a way that shifts
    // them fails the test.
    uint8_t code;
    const char* text;
  } cases[] = {
      {UpdateBlocker::Recording, 0, "Finish recording to update"},
      {UpdateBlocker::Transcribing, 1, "Wait for transcription to finish"},
      {UpdateBlocker::SavingSession, 2, "Wait for the session to finish saving"},
      {UpdateBlocker::PendingPaste, 3, "Paste or dismiss the pending text first"},
      {UpdateBlocker::Reprocessing, 4, "Wait for reprocessing to finish"},
      {UpdateBlocker::RestoringClipboard, 5, "Wait for the clipboard to be restored"},
      {UpdateBlocker::RefreshingSummary, 6, "Wait for the session summary to finish"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint8_t>(c.blocker), c.code);
    EXPECT_EQ(message(c.blocker), c.text);
  }
}

TEST(Snapshot, InitialValues) {
  AppStateSnapshot s;
  EXPECT_EQ(s.recording_phase, RecordingPhase::Idle);
  EXPECT_EQ(s.session_recording_state, SessionRecordingState::Inactive);
  EXPECT_EQ(s.selected_prompt_id, "auto");
  EXPECT_FALSE(s.active_prompt);
  EXPECT_EQ(s.session_elapsed_seconds, 0);
  EXPECT_TRUE(s.session_summary_refresh.empty());
  EXPECT_TRUE(s.onboarding_choices.empty());
  EXPECT_EQ(s.update, UpdateState::Idle);
}

TEST(Snapshot, Equality) {
  AppStateSnapshot a, b;
  EXPECT_EQ(a, b);

  // A difference of one thousandth counts, so the comparison may not round or allow a tolerance
  // that would swallow it.
  b.session_elapsed_seconds = 0.001;
  EXPECT_NE(a, b) << "elapsed time alone must publish";

  AppStateSnapshot x, y;
  x.session_summary_refresh["A"] = SessionSummaryRefreshState::Refreshing;
  x.session_summary_refresh["B"] = SessionSummaryRefreshState::failed("e");
  y.session_summary_refresh["B"] = SessionSummaryRefreshState::failed("e");
  y.session_summary_refresh["A"] = SessionSummaryRefreshState::Refreshing;
  EXPECT_EQ(x, y) << "map insertion order does not matter";
  // B is failed on both sides; the message alone makes the two maps differ.
  y.session_summary_refresh["B"] = SessionSummaryRefreshState::failed("other");
  EXPECT_NE(x, y);

  struct Case {
    const char* name;
    Change change;
  } differences[] = {
      {"phase payload", [](auto& s) { s.recording_phase = RecordingPhase::error("a"); }},
      {"active prompt", [](auto& s) { s.active_prompt = models::PromptOption::builtin("auto", "Auto"); }},
      {"onboarding choice",
       [](auto& s) {
         s.onboarding_choices.push_back({models::PromptOption::clean(), "Say hi."});
       }},
      {"update version", [](auto& s) { s.update = UpdateState::ready("2"); }},
      {"visible step", [](auto& s) { s.onboarding_visible_step = 0; }},
      {"recording shortcut", [](auto& s) { s.is_recording_shortcut = true; }},
  };
  // Each change is compared with a fresh snapshot, so leaving one of these fields out of the
  // comparison would make the two equal and fail the test. Setting the visible step to 0 has to
  // count as well, which keeps step 0 apart from the default.
  for (const auto& d : differences) {
    AppStateSnapshot changed;
    d.change(changed);
    EXPECT_NE(changed, AppStateSnapshot{}) << d.name;
    AppStateSnapshot copy = changed;
    EXPECT_EQ(copy, changed) << d.name << ": copies compare equal";
  }

  // The version text is the same, so only the kind of state can tell these two apart.
  EXPECT_NE(UpdateState::ready("1"), UpdateState::installing("1"));
  EXPECT_EQ(UpdateState::installing("1").text, "1");
}

TEST(Snapshot, CountersNeverGoBelowZero) {
  AppStateSnapshot s;
  // These are finish calls with no start before them. A count that moved off zero here would make
  // update_blocker() report work that does not exist.
  s.utterance_done();
  s.clipboard_restored();
  s.retry_finished();
  EXPECT_EQ(s.pending_utterance_saves, 0u);
  EXPECT_EQ(s.pending_clipboard_restores, 0u);
  EXPECT_EQ(s.running_retries, 0u);
  EXPECT_FALSE(s.update_blocker());

  // Two starts and one finish leave 1, so the surplus finish above left no debt behind.
  s.utterance_finalized();
  s.utterance_finalized();
  s.utterance_done();
  EXPECT_EQ(s.pending_utterance_saves, 1u);
  s.clipboard_restore_started();
  s.clipboard_restored();
  s.clipboard_restored();
  EXPECT_EQ(s.pending_clipboard_restores, 0u);
  s.retry_started();
  s.retry_finished();
  s.retry_finished();
  EXPECT_EQ(s.running_retries, 0u);
}

TEST(SessionRecordingState, Transitions) {
  using S = SessionRecordingState;
  struct Case {
    // A pause remembers whether speech was under way, so Speaking goes to PausedSpeaking and back
    // to Speaking. Pausing a paused state, resuming a running one, or doing either to Inactive
    // changes nothing.
    S from, after_pause, after_resume;
    bool paused_state;
  } cases[] = {
      {S::Inactive, S::Inactive, S::Inactive, false},
      {S::Listening, S::PausedListening, S::Listening, false},
      {S::Speaking, S::PausedSpeaking, S::Speaking, false},
      {S::PausedListening, S::PausedListening, S::Listening, true},
      {S::PausedSpeaking, S::PausedSpeaking, S::Speaking, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paused(c.from), c.after_pause) << int(c.from);
    EXPECT_EQ(resumed(c.from), c.after_resume) << int(c.from);
    EXPECT_EQ(is_paused(c.from), c.paused_state) << int(c.from);
  }
}

TEST(SessionRecordingState, PausedTranscriptOnResume) {
  AppStateSnapshot s;
  s.session_recording_state = SessionRecordingState::Speaking;
  s.paused_transcript = "half a sentence";
  s.pause_session();
  EXPECT_EQ(s.session_recording_state, SessionRecordingState::PausedSpeaking);
  s.resume_session();
  EXPECT_EQ(s.session_recording_state, SessionRecordingState::Speaking);
  EXPECT_EQ(s.paused_transcript, "half a sentence") << "resuming from PausedSpeaking keeps it";

  // The state is set directly while the transcript still holds the text from the steps above, so
  // that the emptying on resume can be seen.
  s.session_recording_state = SessionRecordingState::PausedListening;
  s.resume_session();
  EXPECT_EQ(s.session_recording_state, SessionRecordingState::Listening);
  EXPECT_EQ(s.paused_transcript, "") << "resuming from PausedListening empties it";

  // The session is Listening after the resume above, so this pause leads to PausedListening and
  // drops the text, whereas a pause while Speaking kept it.
  s.paused_transcript = "stale";
  s.pause_session();
  EXPECT_EQ(s.session_recording_state, SessionRecordingState::PausedListening);
  EXPECT_EQ(s.paused_transcript, "") << "pausing while listening empties it";
}

}  // namespace
}  // namespace tavrin_core::state
