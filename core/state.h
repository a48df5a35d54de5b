#pragma once
// The snapshot of running work that the core publishes to the interface.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"
#include "core/prompt_selection.h"

namespace tavrin_core::state {

struct RecordingPhase {
  enum Kind : uint8_t { Idle, Recording, Processing, Error };
  Kind kind = Idle;
  std::string message;  // only for Error

  constexpr RecordingPhase(Kind k = Idle) : kind(k) {}
  static RecordingPhase error(std::string message);

  bool operator==(const RecordingPhase&) const = default;
};

enum class SessionRecordingState : uint8_t {
  Inactive = 0,
  Listening = 1,
  Speaking = 2,
  PausedListening = 3,
  PausedSpeaking = 4,
};

bool is_paused(SessionRecordingState state);
// Listening and Speaking pause; every other state stays.
SessionRecordingState paused(SessionRecordingState state);
// The paused states resume; every other state stays.
SessionRecordingState resumed(SessionRecordingState state);

struct ReprocessingPhase {
  enum Kind : uint8_t { Idle, Running, Finished, Failed };
  Kind kind = Idle;
  std::string text;  // the processed text (Finished) or the error (Failed)
  // Which run the phase belongs to: numbered from 1, kept across a reset, so
  // a view shows only the result of the run it started.
  uint64_t run = 0;
  std::string transcription_id, prompt_id;

  constexpr ReprocessingPhase(Kind k = Idle) : kind(k) {}
  static ReprocessingPhase finished(std::string text);
  static ReprocessingPhase failed(std::string message);

  bool operator==(const ReprocessingPhase&) const = default;
};

struct UpdateState {
  enum Kind : uint8_t { Idle, Ready, Installing, Failed };
  Kind kind = Idle;
  std::string text;  // the version (Ready, Installing) or the error (Failed)

  constexpr UpdateState(Kind k = Idle) : kind(k) {}
  static UpdateState ready(std::string version);
  static UpdateState installing(std::string version);
  static UpdateState failed(std::string message);

  bool operator==(const UpdateState&) const = default;
};

struct SessionSummaryRefreshState {
  enum Kind : uint8_t { Idle, Refreshing, Failed };
  Kind kind = Idle;
  std::string error;  // only for Failed

  constexpr SessionSummaryRefreshState(Kind k = Idle) : kind(k) {}
  static SessionSummaryRefreshState failed(std::string error);

  bool operator==(const SessionSummaryRefreshState&) const = default;
};

struct PendingPasteProcessing {
  enum Kind : uint8_t { Idle, Reprocessing, Failed };
  Kind kind = Idle;
  std::string message;  // only for Failed

  constexpr PendingPasteProcessing(Kind k = Idle) : kind(k) {}
  static PendingPasteProcessing failed(std::string message);

  bool operator==(const PendingPasteProcessing&) const = default;
};

enum class UpdateBlocker : uint8_t {
  Recording = 0,
  Transcribing = 1,
  SavingSession = 2,
  PendingPaste = 3,
  Reprocessing = 4,
  RestoringClipboard = 5,
  RefreshingSummary = 6,
};

std::string_view message(UpdateBlocker blocker);

struct AppStateSnapshot {
  // Running dictation.
  RecordingPhase recording_phase;
  std::optional<std::string> failed_transcription_id;
  bool is_session = false;
  bool is_anchored = false;
  bool is_paused = false;
  std::string selected_prompt_id = "auto";
  std::optional<models::PromptOption> active_prompt;
  std::optional<std::string> last_prompt_id;
  std::optional<std::string> latest_transcription_text;

  // Dictation session.
  SessionRecordingState session_recording_state = SessionRecordingState::Inactive;
  std::string session_title;
  std::string paused_transcript;
  double session_elapsed_seconds = 0;
  uint32_t pending_utterance_saves = 0;

  // Result waiting to be pasted.
  std::optional<std::string> pending_paste_text;
  std::optional<std::string> pending_paste_source;
  PendingPasteProcessing pending_paste_processing;
  uint32_t pending_clipboard_restores = 0;

  // Other work.
  ReprocessingPhase reprocessing;
  uint32_t running_retries = 0;
  UpdateState update;
  std::map<std::string, SessionSummaryRefreshState> session_summary_refresh;

  // Onboarding.
  bool is_onboarding = false;
  uint8_t onboarding_last_step = 0;
  std::optional<uint8_t> onboarding_visible_step;
  bool is_practicing = false;
  std::optional<std::string> practice_prompt_id;
  bool has_practiced_dictation = false;
  bool has_practiced_prompt = false;
  std::vector<prompt_selection::OnboardingPromptChoice> onboarding_choices;

  // Settings.
  bool is_recording_shortcut = false;

  // Why a self-update may not be installed now; nothing when it may.
  std::optional<UpdateBlocker> update_blocker() const;

  // Counters that are decremented never go below zero.
  void utterance_finalized();
  void utterance_done();
  void clipboard_restore_started();
  void clipboard_restored();
  void retry_started();
  void retry_finished();

  // Session pause toggles: pausing keeps the interrupted utterance's text;
  // resuming from PausedListening empties it, from PausedSpeaking keeps it.
  void pause_session();
  void resume_session();

  bool operator==(const AppStateSnapshot&) const = default;
};

}  // namespace tavrin_core::state
