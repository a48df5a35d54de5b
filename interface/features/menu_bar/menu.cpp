/*
 * Builds the tray menu as plain data from one snapshot of the application's state. `create` lists
 * the entries from top to bottom, with helpers choosing the wording that depends on the session or
 * the update. Nothing is performed here: an item merely carries the command it stands for, so a
 * changed state needs a newly created menu.
 */
#include "interface/features/menu_bar/menu.h"

#include <optional>

namespace tavrin::features::menu_bar::menu {

namespace {

using tavrin_core::state::AppStateSnapshot;
using tavrin_core::state::RecordingPhase;
using tavrin_core::state::SessionRecordingState;
using Entry = MenuBarEntry;

// The label of the session's phase; "Processing" while a listening session
// still processes speech.
std::string_view session_phase_label(const AppStateSnapshot& s) {
  switch (s.session_recording_state) {
    case SessionRecordingState::Inactive: return "Session";
    // Unsaved utterances matter in this state alone: with 2 pending it reads "Processing", with 0
    // "Listening".
    case SessionRecordingState::Listening: return s.pending_utterance_saves != 0 ? "Processing" : "Listening";
    case SessionRecordingState::Speaking: return "Speaking";
    case SessionRecordingState::PausedListening: return "Paused";
    case SessionRecordingState::PausedSpeaking: return "Paused with transcription";
  }
  return "Session";
}

Entry item(MenuBarCommand command, std::string label, bool enabled = true) {
  return {Entry::Item{command, enabled, std::move(label)}};
}

Entry update_entry(const tavrin_core::state::UpdateState& update) {
  using Kind = tavrin_core::state::UpdateState::Kind;
  switch (update.kind) {
    case Kind::Ready: return item(MenuBarCommand::InstallUpdate, "Restart to Update");
    // Keeps the install command but is disabled, so the entry shows progress without offering a
    // second install.
    case Kind::Installing: return item(MenuBarCommand::InstallUpdate, "Updating\u2026", false);
    case Kind::Idle:
    // A failed update falls back to the same entry as Idle, which lets the user check again.
    case Kind::Failed: break;
  }
  return item(MenuBarCommand::CheckForUpdates, "Check for Updates...");
}

}  // namespace

MenuBarMenu MenuBarMenu::create(const AppStateSnapshot& s) {
  const bool recording = s.recording_phase.kind == RecordingPhase::Recording;
  // `is_session` counts only while recording, so a flag left set afterwards brings up no session
  // entries.
  const bool in_session = recording && s.is_session;
  // Gives for example "Session · Paused", "Dictating" or "Ready".
  std::string status = in_session  ? "Session \u00b7 " + std::string(session_phase_label(s))
                       : recording ? "Dictating"
                                   : "Ready";
  MenuBarMenu menu;
  menu.recording = recording;
  auto& e = menu.entries;
  e.push_back({Entry::Status{std::move(status)}});
  e.push_back({Entry::Separator{}});
  if (in_session) {
    // One command serves both directions; only the label depends on the paused state.
    const bool paused = tavrin_core::state::is_paused(s.session_recording_state);
    e.push_back(item(MenuBarCommand::TogglePause, paused ? "Resume Session" : "Pause Session"));
    e.push_back(item(MenuBarCommand::StopSession, "Stop Session"));
    e.push_back(item(MenuBarCommand::SessionSettings, "Session Settings"));
    e.push_back({Entry::Separator{}});
  }
  e.push_back(item(MenuBarCommand::CopyLatestTranscription, "Copy Latest Transcription"));
  e.push_back(item(MenuBarCommand::OpenMainWindow, "Open Tavrin"));
  e.push_back({Entry::Separator{}});
  e.push_back(item(MenuBarCommand::OpenSettings, "Settings"));
  e.push_back(update_entry(s.update));
  e.push_back(item(MenuBarCommand::ManageAccount, "Manage Account"));
  e.push_back({Entry::Separator{}});
  e.push_back(item(MenuBarCommand::Quit, "Quit"));
  return menu;
}

}  // namespace tavrin::features::menu_bar::menu
