// Running a stored transcription again with another prompt. The command
// returns once the task is started; the task reports through the snapshot's
// `reprocessing` and stores its result as a new transcription.

#include <chrono>

#include "core/api/client.h"
#include "core/app/commands/reprocessing.h"
#include "core/app/core.h"
#include "core/app/tasks.h"
#include "core/db/database.h"
#include "core/prompt_selection.h"
#include "core/support/log.h"

namespace tavrin_core::app {

namespace {

spdlog::logger& log() { return support::log::logger("tavrin_core::commands"); }

// Gives seconds as a double, so 1500 ms becomes 1.5. The steady clock keeps the result from
// jumping when the wall clock is set.
std::chrono::duration<double> elapsed_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::steady_clock::now() - start;
}

}  // namespace

// Everything that can fail before the task exists is returned here and leaves the snapshot
// untouched. Once the run has its number, failures are reported only through the phase.
std::expected<uint64_t, CommandError> Reprocessing::reprocess_transcription(std::string_view transcription_id,
                                                                            std::string_view prompt_id) {
  auto found = core_.database().find_transcription(transcription_id);
  if (!found) return std::unexpected(CommandError::from(found.error()));
  if (!*found) return std::unexpected(CommandError("This transcription no longer exists."));
  auto options = core_.prompt_options();
  if (!options) return std::unexpected(options.error());
  // An id with no matching option falls back to the clean option instead of failing. The option is
  // copied because the task outlives `options`.
  const models::PromptOption* chosen = prompt_selection::prompt_option(prompt_id, *options);
  models::PromptOption option = chosen ? *chosen : models::PromptOption::clean();

  // The new number comes from the one in the snapshot, read and written in the same update: after
  // run 4 this stores and returns 5. The phase is Running before the task is spawned, so the task
  // finds its own number there when it ends.
  const uint64_t run = core_.update_state([&](state::AppStateSnapshot& snapshot) {
    state::ReprocessingPhase running(state::ReprocessingPhase::Running);
    running.run = snapshot.reprocessing.run + 1;
    running.transcription_id = (*found)->id;
    running.prompt_id = option.id;
    snapshot.reprocessing = std::move(running);
    return snapshot.reprocessing.run;
  });

  std::string raw_text = std::move((*found)->messageRaw);
  std::optional<std::string> language = std::move((*found)->language);
  // The task holds its own reference, so the Core stays alive until the task is done. This needs a
  // Core that is owned by a shared_ptr.
  std::shared_ptr<Core> self = core_.shared_from_this();
  core_.spawn([self, run, raw_text = std::move(raw_text), language = std::move(language),
               option = std::move(option)]() -> boost::asio::awaitable<void> {
    const auto started = std::chrono::steady_clock::now();
    // Passes copies, as the raw text and the option are needed again below for the stored record
    // and the usage count.
    auto running = self->reprocess(raw_text, option);
    auto processed = co_await std::move(running);
    // Set even when the interface reset the phase meanwhile, unless a newer
    // run started: its phase is not this run's to end.
    self->update_state([&](state::AppStateSnapshot& snapshot) {
      // If run 5 started while run 4 was waiting, run 4 finds 5 here and leaves the phase alone.
      // Only the phase update is skipped; the storing and counting below do not look at the run
      // number.
      if (snapshot.reprocessing.run != run) return;
      auto ended = processed ? state::ReprocessingPhase::finished(*processed)
                             : state::ReprocessingPhase::failed(processed.error().message());
      ended.run = run;
      // The ids are taken out of the old phase before the assignment below replaces it.
      ended.transcription_id = std::move(snapshot.reprocessing.transcription_id);
      ended.prompt_id = std::move(snapshot.reprocessing.prompt_id);
      snapshot.reprocessing = std::move(ended);
    });
    if (!processed) co_return;

    // The setting is read after the request, so a change made during the run counts. With storing
    // off the text is still delivered through the finished phase.
    if (self->get_settings().isTranscriptionsEnabled) {
      models::Transcription result = models::Transcription::create(*processed, raw_text);
      result.processing_time = elapsed_since(started).count();
      result.mode_name = option.name;
      result.language = language;
      // A failed save is only logged, since the phase already carries the finished text.
      if (auto saved = self->database().save_transcription(result); saved) {
        self->data_changed(models::DataTable::Transcriptions);
      } else {
        log().error("could not save the reprocessed transcription: {}", saved.error().message);
      }
    }
    // Usage is counted for each successful request, whether or not its result was stored. The id
    // "none" has no count to raise.
    if (option.id != "none") {
      if (auto counted = self->database().increment_prompt_usage(option.id); !counted) {
        log().error("could not count prompt usage: {}", counted.error().message);
      }
      self->data_changed(models::DataTable::Prompts);
    }
  });
  return run;
}

// The run number is carried over into the idle phase. Restarting the numbering could give a new
// run the number of a task that is still working, and that task would then end the wrong phase.
void Reprocessing::reset_reprocessing_state() {
  core_.update_state([](state::AppStateSnapshot& snapshot) {
    state::ReprocessingPhase idle(state::ReprocessingPhase::Idle);
    idle.run = snapshot.reprocessing.run;
    snapshot.reprocessing = std::move(idle);
  });
}

// The dictionary is used twice: its terms go out with the request, and its replacements are
// applied to the text that comes back. The parameters are taken by value because an awaitable
// starts only when awaited, when a caller's references might be gone.
boost::asio::awaitable<std::expected<std::string, CommandError>> Reprocessing::reprocess(
    std::string raw_text, models::PromptOption option) {
  // Asked first, so that without an authorization neither the dictionary is read nor a request
  // made.
  auto authorization = core_.paid_authorization();
  if (!authorization) co_return std::unexpected(authorization.error());
  auto entries = core_.database().list_dictionary_entries();
  if (!entries) co_return std::unexpected(CommandError::from(entries.error()));
  auto terms = prompt_selection::SmartDictionaryTerm::terms(*entries);
  auto rules = core_.get_settings().enabled_prompt_guidance_rules();
  // Named before the co_await: g++ 12 mishandles temporaries there.
  auto asking = core_.api().reprocess(std::move(*authorization), std::move(raw_text), std::move(option),
                                      std::move(terms), std::move(rules));
  auto text = co_await std::move(asking);
  // Errors of the request itself go through the Core's own translation for paid requests, unlike
  // the database errors above.
  if (!text) co_return std::unexpected(core_.paid_request_error(text.error()));
  co_return prompt_selection::apply_dictionary_replacements(*text, *entries);
}

std::expected<uint64_t, CommandError> Core::reprocess_transcription(std::string_view transcription_id,
                                                                    std::string_view prompt_id) {
  return reprocessing_.reprocess_transcription(transcription_id, prompt_id);
}
void Core::reset_reprocessing_state() { reprocessing_.reset_reprocessing_state(); }
// Not a coroutine itself: it moves the arguments into the inner coroutine's frame and hands its
// awaitable on.
boost::asio::awaitable<std::expected<std::string, CommandError>> Core::reprocess(
    std::string raw_text, models::PromptOption option) {
  return reprocessing_.reprocess(std::move(raw_text), std::move(option));
}

}  // namespace tavrin_core::app
