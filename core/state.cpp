/*
 * Builds the phase values that carry a text, moves a session between its running and paused
 * states, and works out what stands in the way of an update. The snapshot's counters track work
 * that may overlap, so each start call needs one matching finish call. update_blocker reads these
 * counters together with the phases and changes nothing. There is no locking here.
 */
#include "core/state.h"

#include <algorithm>

namespace tavrin_core::state {

namespace {
// The counters are unsigned: taking 1 from 0 would wrap to 4294967295, and update_blocker would
// then report work that does not exist.
void decrement(uint32_t& counter) {
  if (counter > 0) --counter;
}
}  // namespace

RecordingPhase RecordingPhase::error(std::string message) {
  RecordingPhase p(Error);
  p.message = std::move(message);
  return p;
}

// Sets only the kind and the text. `run` stays 0 and the ids stay empty, as nothing is copied from
// the phase of the running work.
ReprocessingPhase ReprocessingPhase::finished(std::string text) {
  ReprocessingPhase p(Finished);
  p.text = std::move(text);
  return p;
}

ReprocessingPhase ReprocessingPhase::failed(std::string message) {
  ReprocessingPhase p(Failed);
  p.text = std::move(message);
  return p;
}

UpdateState UpdateState::ready(std::string version) {
  UpdateState s(Ready);
  s.text = std::move(version);
  return s;
}

UpdateState UpdateState::installing(std::string version) {
  UpdateState s(Installing);
  s.text = std::move(version);
  return s;
}

UpdateState UpdateState::failed(std::string message) {
  UpdateState s(Failed);
  s.text = std::move(message);
  return s;
}

SessionSummaryRefreshState SessionSummaryRefreshState::failed(std::string error) {
  SessionSummaryRefreshState s(Failed);
  s.error = std::move(error);
  return s;
}

PendingPasteProcessing PendingPasteProcessing::failed(std::string message) {
  PendingPasteProcessing p(Failed);
  p.message = std::move(message);
  return p;
}

bool is_paused(SessionRecordingState state) {
  return state == SessionRecordingState::PausedListening || state == SessionRecordingState::PausedSpeaking;
}

// Each running state has its own paused one, so resumed() can return to it: Speaking becomes
// PausedSpeaking and then Speaking again. Pausing twice changes nothing further.
SessionRecordingState paused(SessionRecordingState state) {
  switch (state) {
    case SessionRecordingState::Listening: return SessionRecordingState::PausedListening;
    case SessionRecordingState::Speaking: return SessionRecordingState::PausedSpeaking;
    default: return state;
  }
}

SessionRecordingState resumed(SessionRecordingState state) {
  switch (state) {
    case SessionRecordingState::PausedListening: return SessionRecordingState::Listening;
    case SessionRecordingState::PausedSpeaking: return SessionRecordingState::Speaking;
    default: return state;
  }
}

std::string_view message(UpdateBlocker blocker) {
  switch (blocker) {
    case UpdateBlocker::Recording: return "Finish recording to update";
    case UpdateBlocker::Transcribing: return "Wait for transcription to finish";
    case UpdateBlocker::SavingSession: return "Wait for the session to finish saving";
    case UpdateBlocker::PendingPaste: return "Paste or dismiss the pending text first";
    case UpdateBlocker::Reprocessing: return "Wait for reprocessing to finish";
    case UpdateBlocker::RestoringClipboard: return "Wait for the clipboard to be restored";
    case UpdateBlocker::RefreshingSummary: return "Wait for the session summary to finish";
  }
  // Reached only by a value outside the enumerators, since every named blocker returns above.
  return "";
}

// The first match wins, so the order decides which message is shown when several kinds of work
// run. While recording with a paste pending, the answer is Recording.
std::optional<UpdateBlocker> AppStateSnapshot::update_blocker() const {
  if (recording_phase.kind == RecordingPhase::Recording) return UpdateBlocker::Recording;
  if (recording_phase.kind == RecordingPhase::Processing)
    return is_session ? UpdateBlocker::SavingSession : UpdateBlocker::Transcribing;
  // Saves can still be pending after the phase has left Processing, so the counter is tested on
  // its own.
  if (pending_utterance_saves != 0) return UpdateBlocker::SavingSession;
  // Tests whether a text is present, not its content: an empty pending text blocks as well.
  if (pending_paste_text || pending_paste_processing.kind == PendingPasteProcessing::Reprocessing)
    return UpdateBlocker::PendingPaste;
  if (reprocessing.kind == ReprocessingPhase::Running || running_retries != 0)
    return UpdateBlocker::Reprocessing;
  if (pending_clipboard_restores != 0) return UpdateBlocker::RestoringClipboard;
  // One refreshing entry is enough; Idle and Failed entries do not block.
  if (std::any_of(session_summary_refresh.begin(), session_summary_refresh.end(), [](const auto& entry) {
        return entry.second.kind == SessionSummaryRefreshState::Refreshing;
      }))
    return UpdateBlocker::RefreshingSummary;
  return std::nullopt;
}

void AppStateSnapshot::utterance_finalized() { ++pending_utterance_saves; }
void AppStateSnapshot::utterance_done() { decrement(pending_utterance_saves); }
void AppStateSnapshot::clipboard_restore_started() { ++pending_clipboard_restores; }
void AppStateSnapshot::clipboard_restored() { decrement(pending_clipboard_restores); }
void AppStateSnapshot::retry_started() { ++running_retries; }
void AppStateSnapshot::retry_finished() { decrement(running_retries); }

void AppStateSnapshot::pause_session() {
  // Must look at the state before the next line replaces it. Pausing from Listening interrupts no
  // utterance, so older text is dropped; from Speaking the text stays. A second pause finds a
  // paused state and clears nothing.
  if (session_recording_state == SessionRecordingState::Listening) paused_transcript.clear();
  session_recording_state = paused(session_recording_state);
}

void AppStateSnapshot::resume_session() {
  // Also tested before the change, because after resumed() the state would be Listening and the
  // text would never be cleared.
  if (session_recording_state == SessionRecordingState::PausedListening) paused_transcript.clear();
  session_recording_state = resumed(session_recording_state);
}

}  // namespace tavrin_core::state
