#pragma once
// Prompt processing over HTTP: the description of one processing job, the
// bodies of the session and stand-alone re-processing requests, and the
// result records both the HTTP calls and the processing socket give back.
// Plain values and functions; the calls themselves are ApiClient's.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/error.h"
#include "core/models.h"
#include "core/prompt_selection.h"
#include "core/settings/settings.h"

namespace tavrin_core::api {

using Json = nlohmann::ordered_json;

struct ProcessingConfiguration {
  std::string language;
  std::string instructions;
  std::string prompt;
  bool smart_reasoning = false;
  std::vector<prompt_selection::SmartDictionaryTerm> smart_dictionary;
  bool voice_commands = false;
  std::vector<settings::PromptGuidanceRule> prompt_guidance;
  // The service chooses among these only when there are more than one.
  std::vector<models::PromptOption> auto_prompts;
  std::optional<std::string> app_name;
  std::optional<std::string> app_bundle_id;
  std::optional<std::string> preceding_text;
  std::optional<std::string> following_text;

  // The body that opens a processing session (and its signed payload).
  Json proof_payload() const;

  bool operator==(const ProcessingConfiguration&) const = default;
};

struct RealtimeReprocessSessionResponse {
  std::string processing_session_id;
  std::string session_token;
  std::string websocket_url;

  bool operator==(const RealtimeReprocessSessionResponse&) const = default;
};

// All three members are required strings; other members are ignored.
// Throws nlohmann's type or out-of-range error otherwise (with its text).
template <class BasicJson>
void from_json(const BasicJson& value, RealtimeReprocessSessionResponse& response) {
  response.processing_session_id = value.at("processing_session_id").template get<std::string>();
  response.session_token = value.at("session_token").template get<std::string>();
  response.websocket_url = value.at("websocket_url").template get<std::string>();
}

struct VoiceCommands {
  std::optional<bool> paste;  // on (true), off (false) or unset
  std::optional<bool> send;
  bool pause = false;

  // "paste"/"send": exactly "on" or "off"; "pause": a JSON boolean. Anything
  // else, or no object at all, keeps the default.
  static VoiceCommands from_payload(const nlohmann::json* value);

  bool has_command() const { return paste.has_value() || send.has_value() || pause; }

  bool operator==(const VoiceCommands&) const = default;
};

struct ReprocessFinal {
  std::string text;
  VoiceCommands commands;
  std::optional<std::string> prompt_id;
  std::optional<double> prompt_probability;

  bool operator==(const ReprocessFinal&) const = default;
};

// Adds "prompt_guidance" (the rules' wire names in order) unless `rules` is empty.
void append_prompt_guidance(std::span<const settings::PromptGuidanceRule> rules, Json& object);

// The body of the stand-alone re-processing call; no text is trimmed.
Json reprocess_proof_payload(std::string_view transcription, std::string_view instructions,
                             std::string_view prompt, bool smart_reasoning,
                             std::span<const prompt_selection::SmartDictionaryTerm> terms,
                             std::span<const settings::PromptGuidanceRule> rules);

// The result in a successful reply of the final call: "text" must be a
// string (kept as it is); the rest is optional.
std::expected<ReprocessFinal, ApiError> final_from_reply(const nlohmann::json& reply);

// A member of a reply or event when it has the wanted JSON type (any
// number converts to a float), else nothing.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key);
std::optional<double> number_member(const nlohmann::json& object, const char* key);

// The processed text of a successful stand-alone re-processing reply.
std::expected<std::string, ApiError> text_from_reply(const nlohmann::json& reply);

}  // namespace tavrin_core::api
