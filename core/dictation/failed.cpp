/*
 * Ends a dictation that gave no text. A quiet failure only resets the state and hides the panel,
 * while another is kept as a record with its audio, where possible, and then shown. What the user
 * sees goes through the host's state snapshot, where the error phase and the failed record's id
 * are set together, so a message goes with its own record or with none. Cancelling tears down a
 * running recording instead and raises the shared generation counter, which the finishing task
 * compares with its recording's number before it delivers or fails anything.
 */
#include "core/dictation/failed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/audio/wav.h"
#include "core/db/kept_audio.h"
#include "core/dictation/host.h"
#include "core/support/log.h"
#include "core/support/unicode.h"

namespace tavrin_core::dictation {

namespace {

using namespace std::chrono_literals;

spdlog::logger& log() { return support::log::logger("tavrin_core::dictation"); }

// The folder exists with mode 0700, and the new file with mode 0600 before
// anything is written into it.
std::expected<void, std::string> keep_recording(const std::filesystem::path& folder,
                                                const std::filesystem::path& file,
                                                const std::vector<uint8_t>& pcm) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  // create_directories leaves the mode of an existing folder alone and gives a new one a mode that
  // depends on the umask, so 0700 is set on each call.
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(std::string(std::strerror(errno)));
  // O_EXCL makes an existing file an error instead of reusing it, and O_NOFOLLOW refuses a
  // symbolic link as the last part of the path. The descriptor only creates the file; write_wav
  // works from the path.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  ::close(fd);
  auto written = audio::write_wav(file, pcm);
  if (!written) {
    // No record will point to a partly written file, so it is removed. The caller gets the write's
    // error, not the removal's.
    std::filesystem::remove(file, error);
    return std::unexpected(written.error());
  }
  return {};
}

}  // namespace

double duration_seconds(std::chrono::nanoseconds duration) {
  // The integer split keeps whole seconds exact: 2'500'000'000 ns gives 2 + 0.5 = 2.5. A negative
  // duration keeps its sign in both parts.
  return static_cast<double>(duration.count() / 1'000'000'000) +
         static_cast<double>(duration.count() % 1'000'000'000) / 1e9;
}

bool is_quiet(const Failure& failure) {
  if (failure.kind == Failure::Kind::NoSpeech) return true;
  if (failure.kind != Failure::Kind::Api || failure.api.kind != api::ApiError::Kind::Http ||
      !failure.api.message)
    return false;
  // The whole trimmed message must match, in any ASCII case: " No Speech Detected " is quiet, "No
  // speech detected in file" is not.
  return support::unicode::ascii_lower(support::unicode::trim(*failure.api.message)) == "no speech detected";
}

void present_error(Host& host, const std::string& message) {
  host.update_state([&](state::AppStateSnapshot& s) {
    s.recording_phase = state::RecordingPhase::error(message);
    // An id left from an earlier failure would tie this message to another recording's record.
    s.failed_transcription_id.reset();
  });
  host.show_recording_panel(0);
}

void reset_after_cancel(Host& host) {
  host.update_state([](state::AppStateSnapshot& s) {
    // During a session the snapshot stays exactly as it is, pending paste included.
    if (s.is_session) return;
    s.recording_phase = state::RecordingPhase::Idle;
    s.failed_transcription_id.reset();
    s.pending_paste_text.reset();
    s.pending_paste_source.reset();
    s.is_anchored = false;
    s.is_paused = false;
    s.pending_paste_processing = state::PendingPasteProcessing::Idle;
  });
}

void fail(Host& host, Failure failure, const Recording& recording, const std::string& prompt_name,
          const std::string& language, const std::optional<platform::FrontApp>& source_app) {
  // Comes before the quiet check because the practice ends without a delivery on both paths.
  host.update_practice_progress(PracticeEnd{recording.generation, std::nullopt});
  if (is_quiet(failure)) {
    reset_after_cancel(host);
    host.hide_recording_panel_after_exit();
    return;
  }
  const std::string message = failure.message();
  host.update_state([](state::AppStateSnapshot& s) {
    s.pending_paste_text.reset();
    s.pending_paste_source.reset();
    s.pending_paste_processing = state::PendingPasteProcessing::Idle;
    s.is_anchored = false;
  });
  // The argument is evaluated first, so audio and record are stored before the message appears
  // with their id.
  show_failure(host, message, keep_failed_recording(host, recording, prompt_name, language, source_app));
}

std::optional<std::string> keep_failed_recording(Host& host, const Recording& recording,
                                                 const std::string& prompt_name, const std::string& language,
                                                 const std::optional<platform::FrontApp>& source_app) {
  if (!host.preferences().isTranscriptionsEnabled) return std::nullopt;
  const auto folder = host.data_dir() / db::FAILED_AUDIO_FOLDER;
  auto record = models::Transcription::create("Transcription failed", "");
  const auto file = folder / (record.id + ".wav");
  auto kept = keep_recording(folder, file, recording.pcm);
  if (!kept) {
    log().error("could not keep the recording for retry: {}", kept.error());
    return std::nullopt;
  }
  record.status = "error";
  record.audioFilePath = file.string();
  record.recording_duration = duration_seconds(recording.duration);
  record.mode_name = prompt_name;
  record.language = language;
  record.source_app_name = source_app ? source_app->name : "";
  record.source_bundle_identifier = source_app ? source_app->bundle_identifier : "";
  record.source_app_path = source_app ? source_app->path : "";
  // Copied because the record is moved into the save and the id is still needed as the result.
  const std::string id = record.id;
  if (host.save_transcription(std::move(record))) return id;
  // Without its record nobody can retry the audio.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return std::nullopt;
}

void show_failure(Host& host, const std::string& message, const std::optional<std::string>& kept_id) {
  if (kept_id) {
    host.update_state([&](state::AppStateSnapshot& s) {
      s.recording_phase = state::RecordingPhase::error(message);
      s.failed_transcription_id = *kept_id;
    });
  } else {
    present_error(host, message);
  }
  host.show_recording_panel(1);
}

// Both arguments are taken by value, so the coroutine frame holds them after cancel has spawned it
// and returned.
boost::asio::awaitable<void> cancel_live(TranscriptionHandle transcription,
                                         std::shared_ptr<Processing> processing) {
  co_await transcription->cancel();
  co_await processing->cancel();
}

void cancel(const std::shared_ptr<Host>& host, Active active, const Generation& generation) {
  // Raised before the tear-down: a finishing task whose recording has generation 7 then reads 8
  // and drops its result.
  generation->fetch_add(1);
  if (active.capture) {
    std::move(*active.capture).stop();
    active.capture.reset();
  }
  active.feed_task.cancel();
  host->restore_other_audio(350ms, std::nullopt);
  host->runtime().spawn(cancel_live(std::move(active.transcription), std::move(active.processing)));
  host->emit_input_level(-50);
}

}  // namespace tavrin_core::dictation
