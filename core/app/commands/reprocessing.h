#pragma once
// Re-processing a stored transcription, retrying a failed one, prompt
// optimisation and feedback. The re-processing task reports only through
// the snapshot's `reprocessing` and DataChanged.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/app/commands/optimized_prompt.h"
#include "core/dictation/limits.h"
#include "core/error.h"
#include "core/models.h"

namespace tavrin_core::app {

class Core;

class Reprocessing {
 public:
  // `retry_transcription_limit` bounds the wait for a retried recording's
  // transcript, `retry_processing` its prompt processing.
  Reprocessing(Core& core, std::chrono::milliseconds retry_transcription_limit,
               dictation::RetryLimits retry_processing)
      : core_(core),
        retry_transcription_limit_(retry_transcription_limit),
        retry_processing_(retry_processing) {}
  Reprocessing(const Reprocessing&) = delete;
  Reprocessing& operator=(const Reprocessing&) = delete;

  // Gives the number of the run it started; the completion of a run that a
  // newer one superseded is dropped.
  std::expected<uint64_t, CommandError> reprocess_transcription(std::string_view transcription_id,
                                                                std::string_view prompt_id);
  void reset_reprocessing_state();
  boost::asio::awaitable<std::expected<std::string, CommandError>> reprocess(std::string raw_text,
                                                                             models::PromptOption option);
  boost::asio::awaitable<std::expected<models::Transcription, CommandError>> retry_failed_transcription(
      std::string transcription_id);
  boost::asio::awaitable<std::expected<commands::OptimizedPrompt, CommandError>> optimize_prompt(
      std::string instructions);
  boost::asio::awaitable<std::expected<void, CommandError>> submit_feedback(std::string email,
                                                                            std::string description);

 private:
  Core& core_;
  std::chrono::milliseconds retry_transcription_limit_;
  dictation::RetryLimits retry_processing_;
};

}  // namespace tavrin_core::app
