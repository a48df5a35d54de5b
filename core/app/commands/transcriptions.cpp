// Stored transcriptions and dictation sessions: listing, copying, renaming,
// deleting them with their kept audio, and storing finished dictations.

#include "core/app/commands/transcriptions.h"

#include <locale.h>

#include <clocale>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/app/commands/commands.h"
#include "core/app/core.h"
#include "core/db/database.h"
#include "core/db/kept_audio.h"
#include "core/support/log.h"
#include "core/support/unicode.h"

namespace tavrin_core::commands {

// Formats the start in the user's time zone: 14:07 local time on 5 March 2024 gives "Mar 5, 2024
// at 2:07 PM". The result is empty if the time cannot be converted or the locale cannot be
// created, so callers must accept an empty title.
std::string default_session_title(support::UtcTime started) {
  std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(started));
  std::tm local{};
  // The reentrant form fills the local struct, so calls from several threads do not share a
  // buffer.
  if (localtime_r(&seconds, &local) == nullptr) return {};
  // English month names and AM/PM whatever the user's locale.
  locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (c_locale == static_cast<locale_t>(0)) return {};
  // The longest title, such as "Sep 30, 2024 at 12:59 PM", has 24 characters, well within the
  // buffer. strftime_l returns 0 when the text does not fit, which would give an empty string.
  char text[64];
  std::size_t length = strftime_l(text, sizeof text, "%b %-d, %Y at %-I:%M %p", &local, c_locale);
  // The locale is owned here and freed before returning; the text already stands in the buffer.
  freelocale(c_locale);
  return std::string(text, length);
}

}  // namespace tavrin_core::commands

namespace tavrin_core::app {

namespace {

spdlog::logger& app_log() { return support::log::logger("tavrin_core::app"); }

// The trimmed title, or the default one of `started` when nothing is left.
std::string stored_title(std::string_view title, support::UtcTime started) {
  // The trimmed view points into `title`, so it is copied into a string before being returned.
  std::string_view trimmed = support::unicode::trim(title);
  return trimmed.empty() ? commands::default_session_title(started) : std::string(trimmed);
}

}  // namespace

// Like the other reads below, it passes the rows through and turns a database error into a
// CommandError.
std::expected<std::vector<models::Transcription>, CommandError> Transcriptions::list_transcriptions() const {
  auto listed = core_.database().list_transcriptions();
  if (!listed) return std::unexpected(CommandError::from(listed.error()));
  return std::move(*listed);
}

std::expected<std::vector<models::TranscriptionListItem>, CommandError>
Transcriptions::list_transcription_items() const {
  auto listed = core_.database().list_transcription_items();
  if (!listed) return std::unexpected(CommandError::from(listed.error()));
  return std::move(*listed);
}

// A missing record is a success holding nullopt, not an error. Callers that need the record, such
// as copy_transcription, turn it into an error themselves.
std::expected<std::optional<models::Transcription>, CommandError> Transcriptions::find_transcription(
    std::string_view id) const {
  auto found = core_.database().find_transcription(id);
  if (!found) return std::unexpected(CommandError::from(found.error()));
  return std::move(*found);
}

std::expected<std::vector<models::TavrinSession>, CommandError> Transcriptions::list_sessions() const {
  auto listed = core_.database().list_sessions();
  if (!listed) return std::unexpected(CommandError::from(listed.error()));
  return std::move(*listed);
}

std::expected<void, CommandError> Transcriptions::copy_transcription(std::string_view id,
                                                                     const CopyText& copy) {
  auto found = core_.database().find_transcription(id);
  if (!found) return std::unexpected(CommandError::from(found.error()));
  if (!*found) return std::unexpected(CommandError("This transcription no longer exists."));
  // Copies the processed message, not the raw transcript, and passes on the result of `copy`
  // unchanged.
  return copy((*found)->message);
}

// The source depends on the recording phase: when idle, the newest stored transcription; while
// recording a session, the latest text in the snapshot. In any other state it does nothing and
// reports success.
std::expected<void, CommandError> Transcriptions::copy_latest_transcription(const CopyText& copy) {
  // One snapshot is used throughout, so the phase, the session flag and the text belong to the
  // same moment.
  const state::AppStateSnapshot snapshot = core_.app_state();
  std::string text;
  if (snapshot.recording_phase.kind == state::RecordingPhase::Idle) {
    auto latest = core_.database().latest_transcription();
    if (!latest) return std::unexpected(CommandError::from(latest.error()));
    // An empty history is shown to the user as a toast but is not an error for the caller.
    if (!*latest) {
      core_.toast("No transcriptions found", events::ToastKind::Failure);
      return {};
    }
    text = std::move((*latest)->message);
  } else if (snapshot.recording_phase.kind == state::RecordingPhase::Recording && snapshot.is_session) {
    const auto& last = snapshot.latest_transcription_text;
    // A session that has produced no text yet, or only blanks, returns quietly and leaves the
    // clipboard alone.
    if (!last || support::unicode::trim(*last).empty()) return {};
    text = *last;
  } else {
    return {};
  }
  // A failed copy is both shown as a toast and returned. A database error above is returned
  // without a toast.
  if (auto copied = copy(text); !copied) {
    core_.toast("Failed to copy", events::ToastKind::Failure);
    return copied;
  }
  core_.toast("Latest transcription copied", events::ToastKind::Success);
  return {};
}

std::expected<void, CommandError> Transcriptions::delete_transcriptions(std::span<const std::string> ids) {
  // The records go first, and the database hands back the audio paths they held. If the deletion
  // fails, no file has been touched and no record points at missing audio.
  auto paths = core_.database().delete_transcriptions(ids);
  if (!paths) return std::unexpected(CommandError::from(paths.error()));
  // Problems with single files are only logged, so the deletion still counts as successful once
  // the records are gone.
  remove_audio_files(*paths);
  core_.data_changed(models::DataTable::Transcriptions);
  return {};
}

std::expected<void, CommandError> Transcriptions::delete_sessions(std::span<const std::string> ids,
                                                                  bool delete_transcriptions) {
  // `delete_transcriptions` decides whether the sessions' transcriptions go with them or stay
  // behind detached. The returned paths are the audio files to clean up.
  auto paths = core_.database().delete_sessions(ids, delete_transcriptions);
  if (!paths) return std::unexpected(CommandError::from(paths.error()));
  remove_audio_files(*paths);
  // Detached transcriptions changed too.
  core_.data_changed(models::DataTable::Sessions);
  core_.data_changed(models::DataTable::Transcriptions);
  return {};
}

// Each path is handled on its own: one that is refused or cannot be removed is logged and the loop
// goes on with the next.
void Transcriptions::remove_audio_files(std::span<const std::string> paths) {
  for (const std::string& stored : paths) {
    // The stored path is resolved against the data folder, and one that leads outside the
    // kept-audio folder is skipped, so a wrong database entry cannot delete some other file.
    auto path = db::confined_audio_path(core_.data_dir(), stored);
    if (!path) {
      app_log().warn("could not delete retry audio {}: {}", stored,
                     fmt::format("not inside {}", db::FAILED_AUDIO_FOLDER));
      continue;
    }
    std::error_code error;
    std::filesystem::remove(*path, error);
    // A file that is already gone is the wanted end state, so it is not logged.
    if (error && error != std::errc::no_such_file_or_directory) {
      app_log().warn("could not delete retry audio {}: {}", stored, error.message());
    }
  }
}

std::expected<void, CommandError> Transcriptions::rename_session(std::string_view id,
                                                                 std::string_view title) {
  // The session is loaded first because a blank title needs its creation time for the default one,
  // and so that a deleted session gives a clear error.
  auto found = core_.database().find_session(id);
  if (!found) return std::unexpected(CommandError::from(found.error()));
  if (!*found) return std::unexpected(CommandError("This session no longer exists."));
  std::string stored = stored_title(title, (*found)->createdAt);
  if (auto renamed = core_.database().update_session_title((*found)->id, stored, std::nullopt); !renamed) {
    return std::unexpected(CommandError::from(renamed.error()));
  }
  core_.data_changed(models::DataTable::Sessions);
  return {};
}

// Renames the session being recorded in two places: the title in the snapshot and the stored row.
// The snapshot keeps the title as typed, while the row gets it trimmed; for a title of only spaces
// the row gets the default title built from the start time.
void Transcriptions::update_active_session_title(std::string_view title) {
  // The flag is returned from the same update that sets the title, so both follow one view of the
  // state.
  bool recording = core_.update_state([&](state::AppStateSnapshot& snapshot) {
    if (snapshot.is_session) snapshot.session_title = std::string(title);
    return snapshot.is_session;
  });
  // Copied out under the lock, which is released before the database is written.
  std::optional<ActiveSession> session;
  {
    auto active = lock(active_session_);
    if (recording) session = *active;
  }
  // Without a running session, or before one has been registered through set_active_session, there
  // is no row to rename.
  if (!session) return;
  std::string stored = stored_title(title, session->started_at);
  if (auto renamed = core_.database().update_session_title(session->id, stored, support::now_utc());
      !renamed) {
    support::log::logger("tavrin_core::commands")
        .error("could not rename the recording session: {}", renamed.error().message);
    return;
  }
  core_.data_changed(models::DataTable::Sessions);
}

// nullopt clears the active session.
void Transcriptions::set_active_session(std::optional<ActiveSession> session) {
  *lock(active_session_) = std::move(session);
}

bool Transcriptions::is_active_session(std::string_view session_id) {
  auto active = lock(active_session_);
  // The lock is held through the comparison, and has_value() is tested before the id is read. Ids
  // that differ only in ASCII case match, so "AB12" equals "ab12".
  return active->has_value() && support::unicode::equals_ignoring_ascii_case((*active)->id, session_id);
}

bool Transcriptions::has_active_session() { return lock(active_session_)->has_value(); }

// False means that nothing was stored, either because storing is switched off or because the write
// failed; only the failure is logged. The change is announced only after a successful save.
bool Transcriptions::save_transcription(models::Transcription transcription) {
  if (!core_.preferences().settings.isTranscriptionsEnabled) return false;
  if (auto saved = core_.database().save_transcription(transcription); !saved) {
    app_log().error("could not save the transcription: {}", saved.error().message);
    return false;
  }
  core_.data_changed(models::DataTable::Transcriptions);
  return true;
}

// Stores the transcription and counts the prompt's use, in one database call when both apply and
// separately otherwise. The result tells only whether the transcription was stored, never whether
// the use was counted.
bool Transcriptions::save_transcription_counting(models::Transcription transcription,
                                                 std::string_view prompt_id) {
  const bool counts = prompt_id != "none" && prompt_id != "auto";
  // With "none", "auto" or storing switched off there is no pair to write together, so the two
  // steps run on their own. The use is passed on even when nothing was saved.
  if (!counts || !core_.preferences().settings.isTranscriptionsEnabled) {
    const bool saved = save_transcription(std::move(transcription));
    core_.increment_prompt_usage(prompt_id);
    return saved;
  }
  // The call reports two results, because the row can be stored while the count fails.
  auto both = core_.database().save_transcription_counting(transcription, prompt_id);
  if (!both.saved) {
    app_log().error("could not save the transcription: {}", both.saved.error().message);
    // The prompt did its work although the save failed, so its use is still counted through the
    // separate path.
    core_.increment_prompt_usage(prompt_id);
    return false;
  }
  core_.data_changed(models::DataTable::Transcriptions);
  // A missed count does not undo the save: the transcription was announced above and the method
  // still returns true. Only the announcement for the prompts is left out.
  if (!both.counted) {
    app_log().error("could not count prompt usage: {}", both.counted.error().message);
    return true;
  }
  core_.data_changed(models::DataTable::Prompts);
  return true;
}

// From here on the Core's methods forward to `transcriptions_`, which calls back into the Core for
// the database, the snapshot, toasts and change events.
std::expected<std::vector<models::Transcription>, CommandError> Core::list_transcriptions() const {
  return transcriptions_.list_transcriptions();
}
std::expected<std::vector<models::TranscriptionListItem>, CommandError> Core::list_transcription_items()
    const {
  return transcriptions_.list_transcription_items();
}
std::expected<std::optional<models::Transcription>, CommandError> Core::find_transcription(
    std::string_view id) const {
  return transcriptions_.find_transcription(id);
}
std::expected<std::vector<models::TavrinSession>, CommandError> Core::list_sessions() const {
  return transcriptions_.list_sessions();
}
std::expected<void, CommandError> Core::copy_transcription(std::string_view id, const CopyText& copy) {
  return transcriptions_.copy_transcription(id, copy);
}
std::expected<void, CommandError> Core::copy_latest_transcription(const CopyText& copy) {
  return transcriptions_.copy_latest_transcription(copy);
}
std::expected<void, CommandError> Core::delete_transcriptions(std::span<const std::string> ids) {
  return transcriptions_.delete_transcriptions(ids);
}
std::expected<void, CommandError> Core::delete_sessions(std::span<const std::string> ids,
                                                        bool delete_transcriptions) {
  return transcriptions_.delete_sessions(ids, delete_transcriptions);
}
void Core::remove_audio_files(std::span<const std::string> paths) {
  transcriptions_.remove_audio_files(paths);
}
std::expected<void, CommandError> Core::rename_session(std::string_view id, std::string_view title) {
  return transcriptions_.rename_session(id, title);
}
void Core::update_active_session_title(std::string_view title) {
  transcriptions_.update_active_session_title(title);
}
// Must be set while a session is recorded, as update_active_session_title and is_active_session
// rely on it.
void Core::set_active_session(std::optional<ActiveSession> session) {
  transcriptions_.set_active_session(std::move(session));
}
bool Core::save_transcription(models::Transcription transcription) {
  return transcriptions_.save_transcription(std::move(transcription));
}
bool Core::save_transcription_counting(models::Transcription transcription, std::string_view prompt_id) {
  return transcriptions_.save_transcription_counting(std::move(transcription), prompt_id);
}
bool Core::is_active_session(std::string_view session_id) {
  return transcriptions_.is_active_session(session_id);
}
bool Core::has_active_session() { return transcriptions_.has_active_session(); }

}  // namespace tavrin_core::app
