// Prompt optimisation and feedback: one speech service call each, nothing
// stored and nothing published.

#include "core/api/client.h"
#include "core/app/commands/reprocessing.h"
#include "core/app/core.h"
#include "core/support/unicode.h"

namespace tavrin_core::app {

namespace {

// Sends one request to the speech service for each command and hands the outcome back. Optimising
// first needs a paid authorization and stops with its error when there is none; feedback skips
// that step but checks the length of its text before sending. The Core methods return the
// awaitables of these coroutines without awaiting them.
constexpr size_t max_feedback_chars = 10000;

}  // namespace

boost::asio::awaitable<std::expected<commands::OptimizedPrompt, CommandError>> Reprocessing::optimize_prompt(
    std::string instructions) {
  auto authorization = core_.paid_authorization();
  if (!authorization) co_return std::unexpected(authorization.error());
  // Named before the co_await: g++ 12 mishandles temporaries there.
  auto asking = core_.api().optimize(std::move(*authorization), std::move(instructions));
  auto optimized = co_await std::move(asking);
  // A failed paid request is turned into an error by the core, while a feedback failure is
  // converted directly.
  if (!optimized) co_return std::unexpected(core_.paid_request_error(optimized.error()));
  co_return commands::OptimizedPrompt{std::string(support::unicode::trim(optimized->instructions)),
                                      std::string(support::unicode::trim(optimized->prompt))};
}

boost::asio::awaitable<std::expected<void, CommandError>> Reprocessing::submit_feedback(
    std::string email, std::string description) {
  // A view into the description, which lives in the coroutine's frame; the request gets its own
  // copy.
  const std::string_view trimmed = support::unicode::trim(description);
  const size_t chars = support::unicode::char_count(trimmed);
  // Counts characters after trimming, not bytes: 10,000 letters between spaces pass, 10,001 fail,
  // and a description of spaces alone counts 0.
  if (chars == 0 || chars > max_feedback_chars) {
    // Shaped as an HTTP 422 so that this local refusal takes the same conversion as an error from
    // the service.
    co_return std::unexpected(CommandError::from(
        api::ApiError::http(422, std::string("Enter a description of 1 to 10,000 characters."))));
  }
  auto sending = core_.api().submit_feedback(std::move(email), std::string(trimmed));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(CommandError::from(sent.error()));
  co_return std::expected<void, CommandError>{};
}

boost::asio::awaitable<std::expected<commands::OptimizedPrompt, CommandError>> Core::optimize_prompt(
    std::string instructions) {
  return reprocessing_.optimize_prompt(std::move(instructions));
}
boost::asio::awaitable<std::expected<void, CommandError>> Core::submit_feedback(std::string email,
                                                                                std::string description) {
  return reprocessing_.submit_feedback(std::move(email), std::move(description));
}

}  // namespace tavrin_core::app
