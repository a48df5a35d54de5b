// The prompt processing of a retried recording's transcript.

#include "core/dictation/retried.h"

#include "core/api/reprocess.h"
#include "core/prompt_selection.h"
#include "core/realtime_processing/prompt_processing.h"
#include "core/support/log.h"

// g++ 12 pairs the coroutine frames' sized delete with the wrong allocation
// when it inlines them here; the frames come from asio's own operator new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tavrin_core::dictation {

namespace {

namespace asio = boost::asio;
using realtime_processing::ProcessingError;
using realtime_processing::PromptProcessing;

Failure failure_of(const ProcessingError& error) {
  if (error.kind == ProcessingError::Kind::Api) return Failure::from_api(error.api);
  return Failure::other(error.display());
}

// One session: open, warm, send the transcript, close.
asio::awaitable<std::expected<api::ReprocessFinal, ProcessingError>> process_once(
    const std::shared_ptr<PromptProcessing>& processing, const std::string& transcript) {
  auto starting = processing->start();
  auto started = co_await std::move(starting);
  std::expected<api::ReprocessFinal, ProcessingError> result = std::unexpected(ProcessingError::network(""));
  if (started) {
    auto finishing = processing->finish(transcript);
    result = co_await std::move(finishing);
  } else {
    result = std::unexpected(started.error());
  }
  auto closing = processing->cancel();
  co_await std::move(closing);
  co_return result;
}

}  // namespace

asio::awaitable<std::expected<std::string, Failure>> process_retried(const api::ApiClient& api,
                                                                     RetriedInputs inputs,
                                                                     std::string transcript) {
  const models::PromptOption& option = inputs.prompt_option;
  if (!option.processes_prompt()) co_return transcript;

  // No application and no automatic candidates: a retry has neither.
  api::ProcessingConfiguration configuration;
  configuration.language = inputs.language;
  configuration.instructions = option.instructions;
  configuration.prompt = option.prompt;
  configuration.smart_reasoning = option.reasoning == models::PromptReasoning::Smart;
  configuration.smart_dictionary = prompt_selection::SmartDictionaryTerm::terms(inputs.dictionary);
  configuration.voice_commands = true;
  configuration.prompt_guidance = std::move(inputs.guidance);
  api::Authorization authorization(std::make_shared<const api::PaidAuthorization>(inputs.account));
  auto& log = support::log::logger("tavrin_core::dictation");

  std::optional<std::string> session_id;
  ProcessingError last = ProcessingError::network("");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto processing = PromptProcessing::create(api, configuration, authorization);
    auto running = process_once(processing, transcript);
    auto processed = co_await std::move(running);
    if (processed) co_return std::move(processed->text);
    last = processed.error();
    if (auto created = processing->created_session_id()) session_id = std::move(created);
    if (attempt == 0) log.warn("prompt processing failed, retrying with a fresh session: {}", last.display());
  }
  if (!session_id) co_return std::unexpected(failure_of(last));

  log.warn("prompt processing socket failed, finishing over HTTP: {}", last.display());
  auto finishing = api.finalize_realtime_reprocess_session(inputs.account, *session_id, transcript);
  auto final_result = co_await std::move(finishing);
  if (!final_result) co_return std::unexpected(Failure::from_api(final_result.error()));
  co_return std::move(final_result->text);
}

}  // namespace tavrin_core::dictation
