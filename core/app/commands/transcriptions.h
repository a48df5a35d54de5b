#pragma once
// Stored transcriptions and dictation sessions: listing, copying, renaming,
// deleting them with their kept audio, storing finished dictations, and the
// session being recorded.

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/lock.h"
#include "core/error.h"
#include "core/models.h"
#include "core/support/time.h"

namespace tavrin_core::app {

class Core;

// The dictation session being recorded.
struct ActiveSession {
  std::string id;
  support::UtcTime started_at{};

  bool operator==(const ActiveSession&) const = default;
};

class Transcriptions {
 public:
  explicit Transcriptions(Core& core) : core_(core) {}
  Transcriptions(const Transcriptions&) = delete;
  Transcriptions& operator=(const Transcriptions&) = delete;

  std::expected<std::vector<models::Transcription>, CommandError> list_transcriptions() const;
  // What the list pages show of each transcription, newest first; a page
  // fetches the whole record of the one it opens.
  std::expected<std::vector<models::TranscriptionListItem>, CommandError> list_transcription_items() const;
  std::expected<std::optional<models::Transcription>, CommandError> find_transcription(
      std::string_view id) const;
  std::expected<std::vector<models::TavrinSession>, CommandError> list_sessions() const;
  // The copies go through the core's clipboard; the forms with a copy step
  // take it instead.
  using CopyText = std::function<std::expected<void, CommandError>(const std::string& text)>;
  std::expected<void, CommandError> copy_transcription(std::string_view id);
  std::expected<void, CommandError> copy_transcription(std::string_view id, const CopyText& copy);
  std::expected<void, CommandError> copy_latest_transcription();
  std::expected<void, CommandError> copy_latest_transcription(const CopyText& copy);
  std::expected<void, CommandError> delete_transcriptions(std::span<const std::string> ids);
  std::expected<void, CommandError> delete_sessions(std::span<const std::string> ids,
                                                    bool delete_transcriptions);
  std::expected<void, CommandError> rename_session(std::string_view id, std::string_view title);
  void update_active_session_title(std::string_view title);
  // Whether a row was written (history on and the store took it).
  bool save_transcription(models::Transcription transcription);
  // save_transcription, then increment_prompt_usage, in one commit when both write.
  bool save_transcription_counting(models::Transcription transcription, std::string_view prompt_id);
  // Only files inside FailedTranscriptionAudio are removed.
  void remove_audio_files(std::span<const std::string> paths);

  // The session being recorded, set and cleared by the dictation controller.
  void set_active_session(std::optional<ActiveSession> session);
  // Whether the session being recorded has this id (ignoring ASCII case).
  bool is_active_session(std::string_view session_id);
  bool has_active_session();

 private:
  Core& core_;
  Mutex<std::optional<ActiveSession>> active_session_;
};

}  // namespace tavrin_core::app
