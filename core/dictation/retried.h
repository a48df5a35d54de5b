#pragma once
// The prompt processing of a retried recording's transcript: over a processing
// socket, once more on a fresh session when that fails, and last through the
// final call over HTTP. "Clean" keeps the transcript.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <vector>

#include "core/api/client.h"
#include "core/failure.h"
#include "core/models.h"
#include "core/settings/settings.h"

namespace tavrin_core::dictation {

struct RetriedInputs {
  api::PaidAuthorization account;
  models::PromptOption prompt_option;
  std::string language;
  std::vector<models::DictionaryEntry> dictionary;
  std::vector<settings::PromptGuidanceRule> guidance;
};

boost::asio::awaitable<std::expected<std::string, Failure>> process_retried(const api::ApiClient& api,
                                                                            RetriedInputs inputs,
                                                                            std::string transcript);

}  // namespace tavrin_core::dictation
