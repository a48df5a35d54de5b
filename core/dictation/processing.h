#pragma once
// The prompt processing of one transcript, created when a dictation starts.
// It fixes what the service will need (option, language, vocabulary,
// candidates, application, text around the caret) at creation, warms the
// processing socket up while the user speaks, and turns the transcript into
// the processed result: on the warm socket when it is ready almost at once,
// otherwise over HTTP.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/client.h"
#include "core/dictation/limits.h"
#include "core/failure.h"
#include "core/models.h"
#include "core/platform/desktop.h"
#include "core/prompt_selection.h"
#include "core/realtime_processing/prompt_processing.h"
#include "core/runtime/outcome.h"
#include "core/settings/settings.h"

namespace tavrin_core::realtime_processing {
// A service error stays an API failure; any other becomes its text.
Failure to_failure(const ProcessingError& error);
}  // namespace tavrin_core::realtime_processing

namespace tavrin_core::dictation {

class Host;

using ProcessingClock = std::chrono::steady_clock;

// The socket limit of a plain polish: 90 s when the service chooses the
// prompt, else 6 s minus the time since the stop, at least 3 s.
std::chrono::nanoseconds polish_limit(bool auto_choice, std::chrono::nanoseconds since_stop);

// A polished result with usable text (trimmed), or with a command and no
// text; anything else is an invalid response.
std::expected<api::ReprocessFinal, Failure> usable_polish(api::ReprocessFinal result);

class Processing {
 public:
  struct Inputs {
    api::PaidAuthorization account;
    models::PromptOption prompt_option;
    std::string language;
    std::vector<models::DictionaryEntry> dictionary;
    std::vector<models::PromptOption> candidates;
    std::optional<platform::FrontApp> front_app;
    bool in_session = false;
    std::optional<platform::CursorText> text_around_cursor;
  };

  using Result = std::expected<api::ReprocessFinal, Failure>;

  static std::shared_ptr<Processing> create(Host& host, Inputs inputs);

  // Starts the warm-up in the background (detached) and returns at once.
  void start_warmup(Host& host);
  // Success once the warm-up succeeded, or why not within `limit`.
  boost::asio::awaitable<std::expected<void, Failure>> is_warm(std::chrono::nanoseconds limit) const;
  // The processed transcript; closes the socket afterwards.
  boost::asio::awaitable<Result> process(std::string transcript, ProcessingClock::time_point stopped_at);
  boost::asio::awaitable<Result> apply_prompt(std::string transcript);
  boost::asio::awaitable<Result> polish(std::string transcript, ProcessingClock::time_point stopped_at);
  boost::asio::awaitable<Result> fallback(std::string transcript,
                                          std::chrono::nanoseconds limit = remote_step_limit);
  // A retried recording's transcript: one start of the session and its
  // finish, each within its limit, then HTTP when a prompt applies or a
  // session was created. Closes the socket afterwards.
  boost::asio::awaitable<std::expected<std::string, Failure>> process_retried(std::string transcript,
                                                                              RetryLimits limits = {});
  // Closes the processing socket if one is open; any number of times.
  boost::asio::awaitable<void> cancel();

  const models::PromptOption& prompt_option() const { return prompt_option_; }
  const api::ProcessingConfiguration& configuration() const { return session_->configuration(); }
  const std::shared_ptr<realtime_processing::PromptProcessing>& session() const { return session_; }
  bool auto_choice() const { return auto_choice_; }
  bool sent_preceding_text() const { return sent_preceding_text_; }

  using Warmup = runtime::Outcome<std::expected<void, realtime_processing::ProcessingError>>;

  Processing(api::ApiClient client, models::PromptOption option,
             std::vector<prompt_selection::SmartDictionaryTerm> terms,
             std::vector<settings::PromptGuidanceRule> guidance, api::PaidAuthorization account,
             std::shared_ptr<realtime_processing::PromptProcessing> session, bool auto_choice,
             bool sent_preceding_text);

 private:
  // The socket's result, or why the socket gave none.
  struct SocketOutcome {
    std::optional<api::ReprocessFinal> result;
    Failure failure;
  };
  boost::asio::awaitable<SocketOutcome> finish_on_socket_step(std::string transcript,
                                                              std::chrono::nanoseconds limit);

  std::optional<Warmup> warmup_;
  api::ApiClient client_;
  models::PromptOption prompt_option_;
  std::vector<prompt_selection::SmartDictionaryTerm> smart_dictionary_;
  std::vector<settings::PromptGuidanceRule> prompt_guidance_;
  api::PaidAuthorization account_;
  std::shared_ptr<realtime_processing::PromptProcessing> session_;
  bool auto_choice_ = false;
  bool sent_preceding_text_ = false;
};

}  // namespace tavrin_core::dictation
