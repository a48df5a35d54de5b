/*
 * Turns the text messages of the prompt-processing socket into events, and builds the two messages
 * that go the other way. Parsing is tolerant: a JSON object with a string "type" is enough, and an
 * optional member that is missing or mistyped stays empty. What a result must contain is checked
 * later, in `final_result`, so an event that parsed can still be refused there.
 */
#include "core/realtime_processing/events.h"

#include <limits>

#include "core/api/client.h"
#include "core/support/unicode.h"

namespace tavrin_core::realtime_processing {

using support::unicode::trim;

ProcessingError ProcessingError::from_api(api::ApiError error) {
  // Members that do not belong to the kind keep their defaults, so the defaulted comparison never
  // sees leftovers.
  return ProcessingError{Kind::Api, std::move(error), {}};
}

ProcessingError ProcessingError::message(std::string text) {
  return ProcessingError{Kind::Message, {}, std::move(text)};
}

ProcessingError ProcessingError::invalid_url() { return ProcessingError{Kind::InvalidUrl, {}, {}}; }

ProcessingError ProcessingError::network(std::string text) {
  return ProcessingError{Kind::Network, {}, std::move(text)};
}

std::string ProcessingError::display() const {
  switch (kind) {
    case Kind::Api: return api.display();
    case Kind::Message: return text;
    case Kind::InvalidUrl: return "Invalid realtime prompt processing URL.";
    case Kind::Network: return "Network error: " + text;
  }
  return {};
}

namespace {

using api::number_member;
using api::string_member;

// Only numbers the parser stored as integers count: 3 is taken, while 3.0 is a float and gives
// nothing, like a string or null.
std::optional<int64_t> integer_member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  // The reader keeps non-negative integers unsigned; one above the signed
  // range does not fit.
  if (found->is_number_unsigned()) {
    auto value = found->get<uint64_t>();
    // 9223372036854775807 still passes; 9223372036854775808 stops here, because the cast would
    // turn it negative.
    if (value > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  // The unsigned test has to come first, since this one is true for unsigned values too. Only
  // negative numbers get this far.
  if (found->is_number_integer()) return found->get<int64_t>();
  return std::nullopt;
}

}  // namespace

std::optional<ProcessingEvent> ProcessingEvent::parse(std::string_view text) {
  // Runs on the raw text, so an over-nested message is turned away before the parser builds a tree
  // from it.
  if (api::nested_deeper_than(text, api::max_reply_depth)) return std::nullopt;
  // With exceptions switched off, a syntax error comes back as a discarded value, which the next
  // line tests.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto type = string_member(value, "type");
  if (!type) return std::nullopt;
  ProcessingEvent event;
  event.event_type = std::move(*type);
  event.session_id = string_member(value, "session_id");
  event.revision = integer_member(value, "revision");
  event.text = string_member(value, "text");
  event.error = string_member(value, "error");
  auto commands = value.find("commands");
  event.commands = api::VoiceCommands::from_payload(commands == value.end() ? nullptr : &*commands);
  event.prompt_id = string_member(value, "prompt_id");
  auto probability = value.find("prompt_probability");
  // An integer is accepted as well, so 1 becomes 1.0; the string "0.9" leaves the field empty.
  if (probability != value.end() && probability->is_number())
    event.prompt_probability = probability->get<double>();
  return event;
}

// The event type is not looked at; the caller has to pick the "result.final" event first. A text
// of only spaces is an invalid response without a command, but an empty result with one.
std::expected<api::ReprocessFinal, ProcessingError> ProcessingEvent::final_result() const {
  std::string trimmed(text ? trim(*text) : std::string_view{});
  if (trimmed.empty() && !commands.has_command()) return std::unexpected(ProcessingError::invalid_response());
  return api::ReprocessFinal{std::move(trimmed), commands, prompt_id, prompt_probability};
}

namespace message {

api::Json authenticate(std::string_view processing_session_id, std::string_view session_token) {
  api::Json out = api::Json::object();
  out["type"] = "authenticate";
  out["processing_session_id"] = processing_session_id;
  out["session_token"] = session_token;
  return out;
}

api::Json finish(std::string_view raw_transcript) {
  api::Json out = api::Json::object();
  out["type"] = "finish";
  out["raw_transcript"] = trim(raw_transcript);
  out["stream_output"] = false;
  return out;
}

}  // namespace message

}  // namespace tavrin_core::realtime_processing
