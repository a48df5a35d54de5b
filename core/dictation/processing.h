#pragma once
// The prompt processing of one transcript, created when a dictation starts.
// It fixes what the service will need (option, language, vocabulary,
// candidates, application, text around the caret) at creation. Running the
// prompt on the transcript is the finishing side's; here it is created,
// warmed up and cancelled.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/client.h"
#include "core/models.h"
#include "core/platform/desktop.h"

namespace tavrin_core::dictation {

class Host;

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

  static std::shared_ptr<Processing> create(Host& host, Inputs inputs);

  // Starts the warm-up in the background and returns at once.
  void start_warmup(Host& host);
  // Closes what the warm-up opened; any number of times.
  boost::asio::awaitable<void> cancel();

  const Inputs& inputs() const { return inputs_; }
  const models::PromptOption& prompt_option() const { return inputs_.prompt_option; }
  // The service chooses the prompt when more than one candidate was given.
  bool auto_choice() const { return inputs_.candidates.size() > 1; }
  bool is_cancelled() const { return cancelled_; }

  explicit Processing(Inputs inputs) : inputs_(std::move(inputs)) {}

 private:
  Inputs inputs_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace tavrin_core::dictation
