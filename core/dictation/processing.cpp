/*
 * Turns a finished transcript into processed text, using a realtime session that was started while
 * the user still spoke and HTTP as the second route. create fixes one configuration for both
 * routes, start_warmup launches the session start, and process sends the transcript to
 * apply_prompt or polish according to the prompt option. Both go through finish_on_socket_step,
 * which waits on the shared warm-up outcome, and may turn to fallback when it gives no result.
 * start_warmup has to run before process: without it is_warm fails at once and the socket is never
 * used.
 */
#include "core/dictation/processing.h"

#include <algorithm>
#include <boost/asio/this_coro.hpp>

#include "core/continuation.h"
#include "core/dictation/host.h"
#include "core/runtime/within.h"
#include "core/support/log.h"
#include "core/support/unicode.h"

namespace tavrin_core::realtime_processing {

Failure to_failure(const ProcessingError& error) {
  if (error.kind == ProcessingError::Kind::Api) return Failure::from_api(error.api);
  return Failure::other(error.display());
}

}  // namespace tavrin_core::realtime_processing

namespace tavrin_core::dictation {

namespace {

using namespace std::chrono_literals;
using realtime_processing::ProcessingError;

spdlog::logger& log() { return support::log::logger("tavrin_core::dictation"); }

std::string trimmed(std::string_view text) { return std::string(support::unicode::trim(text)); }

api::ReprocessFinal plain(std::string text) { return api::ReprocessFinal{std::move(text), {}, {}, {}}; }

// Takes the outcome by value, so the coroutine frame holds its own handle to the shared state for
// as long as it waits.
boost::asio::awaitable<std::expected<void, ProcessingError>> await_warmup(Processing::Warmup warmup) {
  auto waiting = warmup.wait();
  auto outcome = co_await std::move(waiting);
  co_return outcome;
}

}  // namespace

// The time already spent since the stop is taken off the 6 s: 1 s after the stop leaves 5 s, while
// 4 s after it would leave 2 s and is raised to 3 s.
std::chrono::nanoseconds polish_limit(bool auto_choice, std::chrono::nanoseconds since_stop) {
  if (auto_choice) return remote_step_limit;
  return std::max<std::chrono::nanoseconds>(std::chrono::seconds(6) - since_stop, std::chrono::seconds(3));
}

// Trims before testing, so a text of white space alone counts as empty and passes only with a
// command.
std::expected<api::ReprocessFinal, Failure> usable_polish(api::ReprocessFinal result) {
  result.text = trimmed(result.text);
  if (!result.text.empty() || result.commands.has_command()) return result;
  return std::unexpected(Failure::from_api(api::ApiError::invalid_response()));
}

Processing::Processing(api::ApiClient client, models::PromptOption option,
                       std::vector<prompt_selection::SmartDictionaryTerm> terms,
                       std::vector<settings::PromptGuidanceRule> guidance, api::PaidAuthorization account,
                       std::shared_ptr<realtime_processing::PromptProcessing> session, bool auto_choice,
                       bool sent_preceding_text)
    : client_(std::move(client)),
      prompt_option_(std::move(option)),
      smart_dictionary_(std::move(terms)),
      prompt_guidance_(std::move(guidance)),
      account_(std::move(account)),
      session_(std::move(session)),
      auto_choice_(auto_choice),
      sent_preceding_text_(sent_preceding_text) {}

std::shared_ptr<Processing> Processing::create(Host& host, Inputs inputs) {
  std::optional<std::string> preceding;
  std::optional<std::string> following;
  if (inputs.text_around_cursor) {
    preceding = continuation::preceding_context(inputs.text_around_cursor->before);
    following = continuation::following_context(inputs.text_around_cursor->after);
  }
  // Guidance and terms are copied into the configuration and then moved into the object, so the
  // socket and a later HTTP call work with the same vocabulary and rules.
  auto guidance = host.preferences().enabled_prompt_guidance_rules();
  auto terms = prompt_selection::SmartDictionaryTerm::terms(inputs.dictionary);
  // A choice needs at least two candidates. With none or one the application is not sent and the
  // polish keeps its short limit, though the candidate list itself still goes into the
  // configuration.
  const bool auto_choice = inputs.candidates.size() >= 2;
  const bool sent_preceding = preceding.has_value();

  api::ProcessingConfiguration configuration;
  configuration.language = inputs.language;
  configuration.instructions = trimmed(inputs.prompt_option.instructions);
  configuration.prompt = trimmed(inputs.prompt_option.prompt);
  configuration.smart_dictionary = terms;
  configuration.prompt_guidance = guidance;
  configuration.auto_prompts = inputs.candidates;
  if (inputs.front_app && auto_choice) {
    configuration.app_name = inputs.front_app->name;
    configuration.app_bundle_id = inputs.front_app->bundle_identifier;
  }
  configuration.preceding_text = std::move(preceding);
  configuration.following_text = std::move(following);
  configuration.smart_reasoning = inputs.prompt_option.reasoning == models::PromptReasoning::Smart;
  configuration.voice_commands = !inputs.in_session;

  // The session gets its own shared copy of the account, because inputs.account is moved into the
  // Processing object below.
  auto paid = std::make_shared<const api::PaidAuthorization>(inputs.account);
  auto session = realtime_processing::PromptProcessing::create(host.api(), std::move(configuration),
                                                               api::Authorization(paid));
  return std::make_shared<Processing>(host.api(), std::move(inputs.prompt_option), std::move(terms),
                                      std::move(guidance), std::move(inputs.account), std::move(session),
                                      auto_choice, sent_preceding);
}

void Processing::start_warmup(Host& host) {
  Warmup warmup;
  // The start sets the outcome when it ends; a timer sets the time-out
  // first and stops it. Whichever comes first wins.
  auto starting = host.runtime().spawn([session = session_, warmup]() -> boost::asio::awaitable<void> {
    // The task holds the session by shared pointer, so the start can run to its end even if this
    // object is gone by then.
    auto start = session->start();
    auto started = co_await std::move(start);
    warmup.set(std::move(started));
  });
  host.runtime().spawn([starting, warmup]() -> boost::asio::awaitable<void> {
    auto waiting = runtime::sleep(warmup_limit);
    co_await std::move(waiting);
    // set reports whether this call came first. After an early start the timer still sleeps its 5
    // s, finds the outcome taken and leaves the finished task alone.
    if (warmup.set(std::unexpected(ProcessingError::network("The request timed out.")))) starting.cancel();
  });
  warmup_ = warmup;
}

// Reads the outcome that start_warmup stored; with no warm-up started it fails at once instead of
// waiting.
boost::asio::awaitable<std::expected<void, Failure>> Processing::is_warm(
    std::chrono::nanoseconds limit) const {
  if (!warmup_) co_return std::unexpected(Failure::from_api(api::ApiError::invalid_response()));
  // A warm-up that has ended is read at once, without a task of its own.
  if (auto ended = warmup_->try_get()) {
    if (!*ended) co_return std::unexpected(realtime_processing::to_failure(ended->error()));
    co_return std::expected<void, Failure>{};
  }
  // The limit bounds this wait alone. The start runs in its own task under its own 5 s limit, so a
  // later call may still find it succeeded.
  auto waiting = runtime::within(limit, await_warmup(*warmup_));
  auto warm = co_await std::move(waiting);
  co_return warm;
}

// stopped_at matters to a polish only; a prompt is given the full step limit however long ago the
// recording stopped.
boost::asio::awaitable<Processing::Result> Processing::process(std::string transcript,
                                                               ProcessingClock::time_point stopped_at) {
  std::optional<Result> result;
  if (prompt_option_.processes_prompt()) {
    auto applying = apply_prompt(std::move(transcript));
    result.emplace(co_await std::move(applying));
  } else {
    auto polishing = polish(std::move(transcript), stopped_at);
    result.emplace(co_await std::move(polishing));
  }
  // The result does not wait for the socket's close.
  runtime::spawn_on(
      co_await boost::asio::this_coro::executor,
      [](std::shared_ptr<realtime_processing::PromptProcessing> session) -> boost::asio::awaitable<void> {
        // The session arrives as a parameter, which is copied into the coroutine frame; a capture
        // would die with the temporary lambda before the task had run.
        co_await session->cancel();
      }(session_));
  co_return std::move(*result);
}

// Every socket failure leads to HTTP, with a time limit of its own. The result is passed on
// without usable_polish, so an empty text is not an error here.
boost::asio::awaitable<Processing::Result> Processing::apply_prompt(std::string transcript) {
  auto step = finish_on_socket_step(transcript, remote_step_limit);
  auto failure = co_await std::move(step);
  if (failure.result) co_return std::move(*failure.result);
  log().warn("prompt processing falling back to HTTP: {}", failure.failure.message());
  auto falling_back = fallback(std::move(transcript));
  auto result = co_await std::move(falling_back);
  co_return result;
}

boost::asio::awaitable<Processing::Result> Processing::polish(std::string transcript,
                                                              ProcessingClock::time_point stopped_at) {
  // A blank transcript comes back unchanged, without asking the service.
  if (support::unicode::is_blank(transcript)) co_return plain(std::move(transcript));
  const auto limit = polish_limit(auto_choice_, ProcessingClock::now() - stopped_at);
  auto step = finish_on_socket_step(transcript, limit);
  auto failure = co_await std::move(step);
  // A socket answer that usable_polish rejects is final; HTTP is tried only when the socket gave
  // no answer.
  if (failure.result) co_return usable_polish(std::move(*failure.result));
  // HTTP can finish a polish only for a session the service has created. Without one the socket's
  // failure is returned, and fallback's full reprocess call is not made for a plain polish.
  if (!session_->created_session_id()) co_return std::unexpected(std::move(failure.failure));
  log().warn("plain dictation polish finishing over HTTP: {}", failure.failure.message());
  auto falling_back = fallback(std::move(transcript));
  auto answered = co_await std::move(falling_back);
  if (!answered) co_return answered;
  co_return usable_polish(std::move(*answered));
}

// With a created session the service is asked to finalize that one, by id. Otherwise the whole
// request is sent again with the option, vocabulary and guidance kept here, and the answer is text
// alone.
boost::asio::awaitable<Processing::Result> Processing::fallback(std::string transcript,
                                                                std::chrono::nanoseconds limit) {
  if (auto id = session_->created_session_id()) {
    auto finalizing = runtime::within(
        limit, client_.finalize_realtime_reprocess_session(account_, *id, std::move(transcript)));
    auto result = co_await std::move(finalizing);
    co_return result;
  }
  auto reprocessing =
      runtime::within(limit, client_.reprocess(account_, std::move(transcript), prompt_option_,
                                               smart_dictionary_, prompt_guidance_));
  auto text = co_await std::move(reprocessing);
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return plain(std::move(*text));
}

boost::asio::awaitable<void> Processing::cancel() {
  auto closing = session_->cancel();
  co_await std::move(closing);
}

// The wait for the warm-up comes on top of `limit`: with 90 s the step can take up to 90.75 s.
// When result is set, failure is merely a default value and must not be read.
boost::asio::awaitable<Processing::SocketOutcome> Processing::finish_on_socket_step(
    std::string transcript, std::chrono::nanoseconds limit) {
  auto waiting = is_warm(readiness_limit);
  auto warm = co_await std::move(waiting);
  if (!warm) co_return SocketOutcome{std::nullopt, std::move(warm.error())};
  auto finishing = runtime::within(limit, session_->finish(std::move(transcript)));
  auto finished = co_await std::move(finishing);
  if (!finished) co_return SocketOutcome{std::nullopt, std::move(finished.error())};
  co_return SocketOutcome{std::move(*finished), {}};
}

}  // namespace tavrin_core::dictation
