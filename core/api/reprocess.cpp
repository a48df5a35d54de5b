/*
 * Builds the JSON payloads of the prompt-processing requests and reads their replies back into
 * records. The payload builders share the helpers for the dictionary and guidance lists, which
 * leave their key out when the list is empty. On the way back the text is the one required member;
 * the optional ones are read through lookups that yield nothing when a member is missing or has
 * the wrong type. ApiClient's calls sign these payloads, so a change to a key or value here
 * changes what is signed.
 */
#include "core/api/reprocess.h"

#include "core/support/unicode.h"

namespace tavrin_core::api {

namespace {

using support::unicode::is_blank;
using support::unicode::trim;

std::string_view reasoning_name(bool smart) { return smart ? "smart" : "fast"; }

void append_smart_dictionary(std::span<const prompt_selection::SmartDictionaryTerm> terms, Json& object) {
  if (terms.empty()) return;
  Json list = Json::array();
  for (const auto& term : terms) list.push_back(term.payload());
  object["smart_dictionary"] = std::move(list);
}

// One entry of "auto_prompts". "only_when_asked" is written only when true, so its absence stands
// for false.
Json candidate(const models::PromptOption& option) {
  Json out = Json::object();
  out["id"] = option.id;
  out["name"] = trim(option.name);
  out["instructions"] = trim(option.instructions);
  out["prompt"] = trim(option.prompt);
  out["reasoning"] = option.reasoning.as_str();
  if (option.onlyWhenAsked) out["only_when_asked"] = true;
  return out;
}

// The comparison is exact: "ON", "" and a JSON true all give nullopt, the same as a missing
// member.
std::optional<bool> toggle_member(const nlohmann::json& object, const char* key) {
  auto value = string_member(object, key);
  if (value == "on") return true;
  if (value == "off") return false;
  return std::nullopt;
}

}  // namespace

// find gives end() for a value that is not an object, so an array or a number also yields nullopt
// instead of throwing.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<double> number_member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

// Json keeps insertion order, so the order of these statements is the order of the members in the
// serialized payload. Optional parts are left out entirely, not written as null or false.
Json ProcessingConfiguration::proof_payload() const {
  Json out = Json::object();
  out["instructions"] = trim(instructions);
  out["prompt"] = trim(prompt);
  out["language"] = trim(language);
  out["reasoning"] = reasoning_name(smart_reasoning);
  append_smart_dictionary(smart_dictionary, out);
  if (voice_commands) out["voice_commands"] = true;
  append_prompt_guidance(prompt_guidance, out);
  // With no option or just one there is nothing to choose, so the candidates and the app's name
  // and bundle id are all left out.
  if (auto_prompts.size() > 1) {
    out["prompt_id"] = models::PromptOption::clean().id;
    Json candidates = Json::array();
    for (const auto& option : auto_prompts) candidates.push_back(candidate(option));
    out["auto_prompts"] = std::move(candidates);
    // Written whenever candidates are, as an empty string if the app is unknown; the bundle id is
    // instead left out when missing or blank.
    out["app_name"] = app_name ? trim(*app_name) : std::string_view{};
    if (app_bundle_id && !is_blank(*app_bundle_id)) out["app_bundle_id"] = trim(*app_bundle_id);
  }
  // The surrounding text is sent untrimmed, so spaces and line breaks next to it are kept; a
  // single space counts as text and is sent.
  if (preceding_text && !preceding_text->empty()) out["preceding_text"] = *preceding_text;
  if (following_text && !following_text->empty()) out["following_text"] = *following_text;
  return out;
}

VoiceCommands VoiceCommands::from_payload(const nlohmann::json* value) {
  VoiceCommands commands;
  if (value == nullptr || !value->is_object()) return commands;
  commands.paste = toggle_member(*value, "paste");
  commands.send = toggle_member(*value, "send");
  auto pause = value->find("pause");
  // The type is checked before get<bool>, which would throw on a string such as "on".
  commands.pause = pause != value->end() && pause->is_boolean() && pause->get<bool>();
  return commands;
}

void append_prompt_guidance(std::span<const settings::PromptGuidanceRule> rules, Json& object) {
  if (rules.empty()) return;
  Json names = Json::array();
  for (auto rule : rules) names.push_back(settings::spelling(rule));
  object["prompt_guidance"] = std::move(names);
}

Json reprocess_proof_payload(std::string_view transcription, std::string_view instructions,
                             std::string_view prompt, bool smart_reasoning,
                             std::span<const prompt_selection::SmartDictionaryTerm> terms,
                             std::span<const settings::PromptGuidanceRule> rules) {
  Json out = Json::object();
  out["transcription"] = transcription;
  out["instructions"] = instructions;
  out["prompt"] = prompt;
  out["reasoning"] = reasoning_name(smart_reasoning);
  // Fixed to true here, whereas ProcessingConfiguration writes this member only when its own flag
  // is set.
  out["voice_commands"] = true;
  append_smart_dictionary(terms, out);
  append_prompt_guidance(rules, out);
  return out;
}

std::expected<ReprocessFinal, ApiError> final_from_reply(const nlohmann::json& reply) {
  // A reply that is not an object takes the same way out as one without a string "text". Past the
  // check below, reply is known to be an object.
  auto text = reply.is_object() ? string_member(reply, "text") : std::nullopt;
  if (!text) return std::unexpected(ApiError::invalid_response());
  ReprocessFinal result;
  result.text = std::move(*text);
  auto commands = reply.find("commands");
  result.commands = VoiceCommands::from_payload(commands == reply.end() ? nullptr : &*commands);
  // A wrong type in an optional member does not fail the reply: with "prompt_id": 7 the text is
  // still returned and prompt_id stays empty. A "prompt_probability" of 1 is read as 1.0.
  result.prompt_id = string_member(reply, "prompt_id");
  result.prompt_probability = number_member(reply, "prompt_probability");
  return result;
}

std::expected<std::string, ApiError> text_from_reply(const nlohmann::json& reply) {
  auto text = reply.is_object() ? string_member(reply, "text") : std::nullopt;
  if (!text) return std::unexpected(ApiError::invalid_response());
  return std::move(*text);
}

}  // namespace tavrin_core::api
