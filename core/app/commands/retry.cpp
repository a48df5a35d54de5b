// Transcribing a failed dictation's kept audio again: the record is
// rewritten in place as completed and its audio removed, or left exactly as
// it was. The snapshot's running-retry count covers the work.

#include <chrono>
#include <system_error>

#include "core/api/client.h"
#include "core/app/commands/reprocessing.h"
#include "core/app/core.h"
#include "core/app/dictation_host.h"
#include "core/app/tasks.h"
#include "core/audio/wav.h"
#include "core/db/database.h"
#include "core/db/kept_audio.h"
#include "core/dictation/processing.h"
#include "core/prompt_selection.h"
#include "core/realtime_transcription/transcription.h"
#include "core/runtime/within.h"
#include "core/support/unicode.h"

namespace tavrin_core::app {

namespace {

namespace fs = std::filesystem;
using realtime_transcription::RealtimeTranscription;

// Everything after the count was raised; the caller lowers it again.
struct RetryWork {
  // Keeps the Core alive while the coroutine is suspended.
  std::shared_ptr<Core> core;
  // The retry's own copy of the record. Its raw text is replaced once processing succeeds, and the
  // fields that do not change are copied from it into the rewritten record.
  models::Transcription stored;
  // Bounds the transcription step only. Reading the file is not timed, and prompt processing has
  // its own limits below.
  std::chrono::milliseconds limit;
  dictation::RetryLimits processing_limits;

  // Reads the members through `this` after each suspension, so the object must outlive the
  // awaitable. The caller keeps it as a local across its co_await.
  boost::asio::awaitable<std::expected<models::Transcription, CommandError>> run();
};

// g++ 12 pairs the coroutine frame's sized delete with the wrong allocation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<std::expected<models::Transcription, CommandError>> RetryWork::run() {
  // Only a record in status "error" with a path that is not blank can be retried. A completed one
  // has had its path cleared, so a second retry stops here.
  if (stored.status != "error" || !stored.audioFilePath ||
      support::unicode::is_blank(*stored.audioFilePath)) {
    co_return std::unexpected(CommandError("No stored audio is available for retry."));
  }
  // Only a file inside the kept-audio folder is read.
  auto path = db::confined_audio_path(core->data_dir(), *stored.audioFilePath);
  std::error_code status_error;
  // The order matters: the path is tested before it is dereferenced, and status() has filled
  // `status_error` by the time it is read. The error_code overload reports a missing file or
  // denied access without throwing, so both end in the same message.
  if (!path || !fs::is_regular_file(fs::status(*path, status_error)) || status_error) {
    co_return std::unexpected(CommandError("The stored audio file could not be found."));
  }

  auto options = core->prompt_options();
  if (!options) co_return std::unexpected(options.error());
  // The record holds the prompt's name, not its id, so the match is made by name.
  const models::PromptOption* matched = prompt_selection::prompt_option_named(stored.mode_name, *options);
  models::PromptOption option = matched ? *matched : models::PromptOption::clean();
  // When no prompt has the stored name any more, the clean option does the work but the record
  // keeps its old mode name. A record without a mode name stays without one.
  std::optional<std::string> mode_name = matched ? std::optional(matched->name) : stored.mode_name;
  const settings::Settings settings = core->get_settings();
  // The language stored with the dictation wins; the one selected now is used only when none was
  // stored.
  std::string language = stored.language.value_or(settings.selectedLanguageCode);

  auto entries = core->database().list_dictionary_entries();
  if (!entries) co_return std::unexpected(CommandError::from(entries.error()));
  // Copied into both the transcription and the processing below, so it must not be moved into the
  // first.
  auto account = core->paid_authorization();
  if (!account) co_return std::unexpected(account.error());

  auto transcription = RealtimeTranscription::create(
      core->runtime(), core->api(),
      {language, *account, prompt_selection::SmartDictionaryTerm::transcription_prompt(*entries)});
  // No candidates, no application and no text around the caret: a retry
  // has none of them.
  DictationHost host(core);
  auto processing = dictation::Processing::create(
      host, dictation::Processing::Inputs{
                *account, option, language, *entries, {}, std::nullopt, false, std::nullopt});

  // The measured time covers reading the file, transcribing it and processing the text.
  const auto started = std::chrono::steady_clock::now();
  // From here each failure is put into `outcome` instead of being returned, so that every path
  // reaches the close() below. A co_return in one of the branches would skip it.
  std::expected<std::string, Failure> outcome = std::unexpected(Failure::no_speech());
  // The file is read through run_blocking, with the path copied into the closure so that it does
  // not depend on this frame.
  auto reading = core->run_blocking(
      [file = *path](const std::shared_ptr<Core>&) { return audio::read_recording(file); });
  auto read = co_await std::move(reading);
  // The result has two layers: the outer error means the blocking call failed, the inner one that
  // the recording could not be read. A recording that was read but is empty counts as no speech
  // and is not sent.
  if (!read) {
    outcome = std::unexpected(Failure::other(read.error().message()));
  } else if (!*read) {
    outcome = std::unexpected(Failure::other(read->error()));
  } else if (read->value().empty()) {
    outcome = std::unexpected(Failure::no_speech());
  } else {
    auto transcribing = runtime::within(limit, transcription->transcribe_recording(std::move(read->value())));
    auto transcript = co_await std::move(transcribing);
    if (!transcript) {
      outcome = std::unexpected(transcript.error());
    } else {
      auto processing_text = processing->process_retried(*transcript, processing_limits);
      auto processed = co_await std::move(processing_text);
      // The transcript is moved into the record only after processing has ended with a text. If
      // processing fails, the stored raw text stays as it was.
      if (processed) {
        outcome = std::move(*processed);
        // The transcript is kept as the raw text.
        stored.messageRaw = std::move(*transcript);
      } else {
        outcome = std::unexpected(processed.error());
      }
    }
  }
  // Taken before the connection is closed, so the time spent closing is not counted.
  const std::chrono::duration<double> processing_time = std::chrono::steady_clock::now() - started;
  auto closing = transcription->close();
  co_await std::move(closing);
  // Nothing has been written up to this point, so returning here leaves the record and its audio
  // ready for another try.
  if (!outcome) co_return std::unexpected(CommandError(outcome.error().description()));

  // The id and creation time are kept, so the entry is replaced and keeps its date. Dictionary
  // replacements go into the message only; the raw text stays as transcribed. The audio path is
  // cleared because the file is removed below.
  models::Transcription updated{
      .id = stored.id,
      .message = prompt_selection::apply_dictionary_replacements(*outcome, *entries),
      .messageRaw = std::move(stored.messageRaw),
      .createdAt = stored.createdAt,
      .processing_time = processing_time.count(),
      .mode_name = std::move(mode_name),
      .language = std::move(language),
      .status = "completed",
      .audioFilePath = std::nullopt,
      .recording_duration = stored.recording_duration,
      .source_app_name = stored.source_app_name,
      .source_bundle_identifier = stored.source_bundle_identifier,
      .source_app_path = stored.source_app_path,
      .session_id = stored.session_id,
      .route_kind = std::nullopt,
      .route_action = std::nullopt,
      .route_confidence = std::nullopt,
      .use_for_session_context = true,
      .use_for_session_summary = true,
      .auto_prompt_id = std::nullopt,
      .auto_prompt_probability = std::nullopt,
  };
  auto written = core->database().update_transcription(updated);
  // The record is written before the audio is removed. A failed write returns here with the file
  // still in place, so the retry can be repeated.
  if (!written) co_return std::unexpected(CommandError::from(written.error()));
  if (*written) core->data_changed(models::DataTable::Transcriptions);
  // remove_kept_audio takes a range of stored paths, so the single path is wrapped in an array.
  const std::string kept[] = {*stored.audioFilePath};
  db::remove_kept_audio(core->data_dir(), kept);
  co_return updated;
}
#pragma GCC diagnostic pop

}  // namespace

// g++ 12 pairs the coroutine frame's sized delete with the wrong allocation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<std::expected<models::Transcription, CommandError>>
Reprocessing::retry_failed_transcription(std::string transcription_id) {
  // Finds the record, raises the running-retry count, awaits the work and lowers the count again.
  // A record that cannot be found returns before the count is touched.
  auto found = core_.database().find_transcription(transcription_id);
  if (!found) co_return std::unexpected(CommandError::from(found.error()));
  if (!*found) co_return std::unexpected(CommandError("This transcription no longer exists."));

  // Must be paired with retry_finished() below. Nothing returns between the two, so a failed
  // result lowers the count as well.
  core_.update_state([](state::AppStateSnapshot& snapshot) { snapshot.retry_started(); });
  // The record is moved out of `found`, which must not be used afterwards. The id is still at hand
  // in `transcription_id` for dismissing the error.
  RetryWork work{core_.shared_from_this(), std::move(**found), retry_transcription_limit_, retry_processing_};
  auto running = work.run();
  auto result = co_await std::move(running);
  core_.update_state([](state::AppStateSnapshot& snapshot) { snapshot.retry_finished(); });
  // The panel's card for this failure has nothing left to offer.
  if (result) core_.dismiss_recording_error(transcription_id);
  co_return result;
}
#pragma GCC diagnostic pop

boost::asio::awaitable<std::expected<models::Transcription, CommandError>> Core::retry_failed_transcription(
    std::string transcription_id) {
  return reprocessing_.retry_failed_transcription(std::move(transcription_id));
}

}  // namespace tavrin_core::app
