#pragma once
// The side sheet of one stored transcription: its text as processed, as
// heard or as a word diff; for a failed dictation the failure with a player
// of the kept audio and Retry; its metadata; Reprocess or Retry, and Delete.
// The page that holds it turns its events into page events.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/models.h"
#include "core/playback.h"
#include "interface/app/state.h"
#include "interface/features/kit/transcription/playback_slider.h"
#include "interface/features/kit/transcription/transcript_diff.h"
#include "interface/framework/app.h"
#include "interface/framework/element.h"

namespace tavrin::features::transcriptions::detail {

namespace detail_event {
struct Close {
  bool operator==(const Close&) const = default;
};
struct Copied {
  bool operator==(const Copied&) const = default;
};
struct Reprocess {
  std::string id;
  bool operator==(const Reprocess&) const = default;
};
// A deletion the store refused, with the core's message; the sheet stays.
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
}  // namespace detail_event
using TranscriptionDetailEvent =
    std::variant<detail_event::Close, detail_event::Copied, detail_event::Reprocess, detail_event::Failed>;

inline constexpr auto kCopiedFor = std::chrono::milliseconds(1500);
inline constexpr auto kPlaybackTick = std::chrono::milliseconds(100);

class TranscriptionDetailSheet {
 public:
  using Transcription = tavrin_core::models::Transcription;
  using AudioPlayer = tavrin_core::playback::AudioPlayer;

  static framework::Entity<TranscriptionDetailSheet> create(const framework::Entity<state::AppState>& state,
                                                            std::string transcription_id,
                                                            framework::App& app);
  TranscriptionDetailSheet(framework::Entity<state::AppState> state, std::string id)
      : transcription_id(std::move(id)), app_state(std::move(state)) {}

  // The stored record, re-read when AppState's row of it changes; nothing
  // once it was deleted.
  const std::optional<Transcription>& record() const { return record_; }
  bool failed() const { return record_ && record_->status == "error"; }
  // The kept audio's path, trimmed; nothing when none was kept.
  std::optional<std::string> audio_path() const;

  void copy(framework::Context<TranscriptionDetailSheet>& cx);
  void retry(framework::Context<TranscriptionDetailSheet>& cx);
  void remove(framework::Context<TranscriptionDetailSheet>& cx);
  void reprocess(framework::Context<TranscriptionDetailSheet>& cx);
  void set_version(TranscriptVersion v, framework::Context<TranscriptionDetailSheet>& cx);
  void toggle_playback(framework::Context<TranscriptionDetailSheet>& cx);
  void seek(const playback_slider::SliderChange& change, framework::Context<TranscriptionDetailSheet>& cx);
  void start_playback_progress_timer(framework::Context<TranscriptionDetailSheet>& cx);
  // One tick of the timer; false when it should stop.
  bool playback_progress(framework::Context<TranscriptionDetailSheet>& cx);
  void refresh_record(framework::App& app);

  framework::AnyElement render(framework::Window& window, framework::Context<TranscriptionDetailSheet>& cx);

  std::string transcription_id;
  std::optional<std::string> retry_error;
  std::optional<std::string> playback_error;
  std::optional<std::string> loaded_audio_path;
  std::optional<AudioPlayer> player;
  double position = 0;
  double duration = 0;
  bool scrubbing = false;
  framework::FocusHandle focus_handle;
  std::optional<framework::Timer> playback_task;
  std::optional<framework::Timer> copied_task;
  framework::Entity<state::AppState> app_state;
  framework::Subscription observation;
  bool retrying = false;
  TranscriptVersion version = TranscriptVersion::Processed;

 private:
  framework::AnyElement render_transcript(framework::Context<TranscriptionDetailSheet>& cx);
  framework::AnyElement render_failed(framework::Window& window,
                                      framework::Context<TranscriptionDetailSheet>& cx);
  framework::AnyElement render_metadata(framework::App& app);
  framework::AnyElement render_footer(framework::Context<TranscriptionDetailSheet>& cx);

  std::optional<Transcription> record_;
  std::optional<tavrin_core::models::TranscriptionListItem> seen_item_;
  // The diff of the texts it was made from, kept across renders.
  struct ShownDiff {
    std::string raw, processed;
    transcript_diff::Diff diff;
  };
  std::optional<ShownDiff> shown_diff_;
};

// The words of a shown text, counted at white space: "1 word", "12 words".
std::string word_count_text(std::string_view text);

}  // namespace tavrin::features::transcriptions::detail
