#pragma once
// What travels on the prompt-processing socket: the application's two
// messages, the service's events, and the error of a processing job.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/error.h"
#include "core/api/reprocess.h"

namespace tavrin_core::realtime_processing {

struct ProcessingError {
  enum class Kind : uint8_t { Api, Message, InvalidUrl, Network };

  Kind kind = Kind::Network;
  api::ApiError api;  // Api
  std::string text;   // Message, Network

  static ProcessingError from_api(api::ApiError error);
  static ProcessingError message(std::string text);
  static ProcessingError invalid_url();
  static ProcessingError network(std::string text);
  static ProcessingError invalid_response() { return from_api(api::ApiError::invalid_response()); }

  // The ApiError's text, the service's message alone, "Invalid realtime
  // prompt processing URL." or "Network error: {}".
  std::string display() const;

  bool operator==(const ProcessingError&) const = default;
};

struct ProcessingEvent {
  std::string event_type;
  std::optional<std::string> session_id;
  std::optional<int64_t> revision;
  std::optional<std::string> text;
  std::optional<std::string> error;
  api::VoiceCommands commands;
  std::optional<std::string> prompt_id;
  std::optional<double> prompt_probability;

  // Nothing when the text is not JSON or has no string "type". A member of
  // another JSON type than expected counts as absent.
  static std::optional<ProcessingEvent> parse(std::string_view text);

  // The result a "result.final" event carries: the trimmed text, which may
  // be empty only when the event carries a voice command.
  std::expected<api::ReprocessFinal, ProcessingError> final_result() const;

  bool operator==(const ProcessingEvent&) const = default;
};

namespace message {
api::Json authenticate(std::string_view processing_session_id, std::string_view session_token);
// The transcript is sent trimmed.
api::Json finish(std::string_view raw_transcript);
}  // namespace message

}  // namespace tavrin_core::realtime_processing
