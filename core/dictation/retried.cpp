// The prompt processing of a retried recording's transcript.

#include "core/dictation/processing.h"
#include "core/runtime/within.h"
#include "core/support/log.h"

namespace tavrin_core::dictation {

// Starts the session and waits for it here, so neither start_warmup nor is_warm takes part.
// Exactly one of result and failure is set when the socket part is over.
boost::asio::awaitable<std::expected<std::string, Failure>> Processing::process_retried(
    std::string transcript, RetryLimits limits) {
  std::optional<api::ReprocessFinal> result;
  std::optional<Failure> failure;
  auto starting = runtime::within(limits.start, session_->start());
  auto started = co_await std::move(starting);
  if (!started) {
    failure = std::move(started.error());
  } else {
    // The transcript is copied, not moved, because the HTTP route below may still need it.
    auto finishing = runtime::within(limits.finish, session_->finish(transcript));
    auto finished = co_await std::move(finishing);
    if (finished) {
      result = std::move(*finished);
    } else {
      failure = std::move(finished.error());
    }
  }
  auto closing = cancel();
  co_await std::move(closing);
  // A polish is held to what a live dictation's polish must give.
  const bool polishing = !prompt_option_.processes_prompt();
  // Applied to the socket's and the HTTP answer alike. With a prompt the text is returned as it
  // is, even when empty.
  auto text_of = [polishing](api::ReprocessFinal final) -> std::expected<std::string, Failure> {
    if (!polishing) return std::move(final.text);
    auto usable = usable_polish(std::move(final));
    if (!usable) return std::unexpected(std::move(usable.error()));
    return std::move(usable->text);
  };
  if (result) co_return text_of(std::move(*result));

  // As in polish, a plain polish without a created session ends with the socket's failure. failure
  // holds a value here because result does not.
  if (polishing && !session_->created_session_id()) co_return std::unexpected(std::move(*failure));
  support::log::logger("tavrin_core::dictation")
      .warn("retry processing finishing over HTTP: {}", failure->message());
  auto falling_back = fallback(std::move(transcript), limits.http);
  auto answered = co_await std::move(falling_back);
  if (!answered) co_return std::unexpected(std::move(answered.error()));
  co_return text_of(std::move(*answered));
}

}  // namespace tavrin_core::dictation
