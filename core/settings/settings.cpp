/*
 * Converts the settings to and from JSON and merges partial changes into them. Reading goes
 * through one table that pairs each key with a function storing its value; the table serves both
 * the object form, looked up by key, and the array form, taken by position. Enumerations go
 * through tables of spellings indexed by the enumerator's value, which serve reading, writing and
 * display alike. Readers return an error text instead of throwing, and callers put the key in
 * front of it on the way out.
 */
#include "core/settings/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

namespace tavrin_core::settings {
namespace {

// `spelling` is the text in the file, `title` the one for display. A row's index is the
// enumerator's numeric value, so rows must stand in the order of the enumerators.
struct EnumRow {
  std::string_view spelling;
  std::string_view title;
};

// Reordering these rows alone would change the meaning of every stored and displayed behavior,
// since both directions rely on the index.
constexpr std::array<EnumRow, 3> kBehaviors{{
    {"keepPlaying", "Keep playing"},
    {"lowerVolume", "Lower volume"},
    {"pauseMedia", "Pause media"},
}};
// A changed spelling makes files holding the old one fail with an unknown variant.
constexpr std::array<EnumRow, 4> kDocks{{
    {"bottom", "Bottom"},
    {"left", "Left"},
    {"right", "Right"},
    {"top", "Top"},
}};
// The row order also decides how Settings::apply sorts the disabled rules, because it compares
// enumerator values.
constexpr std::array<EnumRow, 8> kRules{{
    {"keep_constraints", "Keep every constraint"},
    {"final_corrections", "Use your final answer"},
    {"drop_tangents", "Drop tangents"},
    {"exact_names", "Write names exactly"},
    {"no_invention", "Never invent details"},
    {"variations", "Ask for variations"},
    {"no_swearing", "Remove swearing"},
    {"version_numbers", "Write version numbers"},
}};

// The match is exact, including case, and the index found becomes the enumerator: "left" among the
// docks is row 1, so the result has the value 1.
template <typename E, size_t N>
std::optional<E> from_spelling(const std::array<EnumRow, N>& rows, std::string_view text) {
  for (size_t i = 0; i < N; ++i) {
    if (rows[i].spelling == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Scalars are shown with their value, as in "number 3"; null, arrays and objects give only their
// type name, which keeps a large value out of the message.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
    case Json::value_t::boolean: return fmt::format("{} {}", value.type_name(), value.dump());
    default: return std::string(value.type_name());
  }
}

// For the number 3 where a flag belongs this gives "invalid type: number 3, expected a boolean".
std::string unexpected_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// A spelling, or {"spelling": null}.
template <typename E, size_t N>
std::expected<E, std::string> enum_from_json(const std::array<EnumRow, N>& rows, const Json& value,
                                             std::string_view what) {
  // The view points into `value`, into its string or its only key, so it is used only while that
  // value lives.
  std::optional<std::string_view> text;
  if (value.is_string()) {
    // {"left": null} reads the same as "left"; {"left": 1}, or an object with two keys, is an
    // invalid type.
    text = value.get_ref<const std::string&>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    text = value.begin().key();
  } else {
    return std::unexpected(unexpected_value(value, what));
  }
  if (auto found = from_spelling<E>(rows, *text)) return *found;
  // The message lists the accepted spellings, for example "unknown variant `up`, expected one of
  // `bottom`, `left`, `right`, `top`".
  std::string variants;
  for (const EnumRow& row : rows)
    variants += fmt::format("{}`{}`", variants.empty() ? "" : ", ", row.spelling);
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", *text, variants));
}

// Strict: 0, 1 and "true" are errors, not flags.
std::expected<bool, std::string> bool_from_json(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(unexpected_value(value, "a boolean"));
  return value.get<bool>();
}

// Accepts an object with `id` and `name`, both required strings, or an array of exactly two
// strings. Other keys in the object are ignored.
std::expected<AudioOutput, std::string> output_from_json(const Json& value) {
  if (value.is_object()) {
    AudioOutput out;
    // `id` is checked first, so an empty object reports the missing `id`.
    for (auto [key, member] : {std::pair{"id", &AudioOutput::id}, std::pair{"name", &AudioOutput::name}}) {
      auto found = value.find(key);
      if (found == value.end()) return std::unexpected(fmt::format("missing field `{}`", key));
      if (!found->is_string())
        return std::unexpected(fmt::format("{}: {}", key, unexpected_value(*found, "a string")));
      out.*member = found->get<std::string>();
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() != 2)
      return std::unexpected(fmt::format("invalid length {}, expected 2 elements", value.size()));
    // Both elements are checked before either is taken, because get<std::string> throws on another
    // type.
    for (const Json& element : value) {
      if (!element.is_string()) return std::unexpected(unexpected_value(element, "a string"));
    }
    return AudioOutput{value[0].get<std::string>(), value[1].get<std::string>()};
  }
  return std::unexpected(unexpected_value(value, "an audio output"));
}

using Reader =
    std::function<std::expected<void, std::string>(const Json&, const json_text::RepeatedKeys&, Settings&)>;

// Joins a reader's result to its destination: on an error the target keeps its value and the text
// is passed on.
template <typename T>
std::expected<void, std::string> assign(std::expected<T, std::string> read, T& target) {
  if (!read) return std::unexpected(std::move(read.error()));
  target = std::move(*read);
  return {};
}

// Builds the reader for one flag. The pointer to member is captured by value, so the reader can be
// stored in the table and used on whichever Settings it is given.
Reader boolean(bool Settings::*member) {
  return [member](const Json& v, const json_text::RepeatedKeys&, Settings& s) {
    return assign(bool_from_json(v), s.*member);
  };
}

// One entry of the reading table; the key also serves as the prefix of error messages.
struct Member {
  std::string_view key;
  Reader read;
};

// The fifteen members in file order.
const std::vector<Member>& members() {
  // Built once, at the first call. The order is part of the format, since an array gives its
  // values by position: a new member belongs at the end, or existing arrays would be read into the
  // wrong members.
  static const std::vector<Member> table{
      {"selectedLanguageCode",
       [](const Json& v, const json_text::RepeatedKeys&, Settings& s) -> std::expected<void, std::string> {
         if (!v.is_string()) return std::unexpected(unexpected_value(v, "a string"));
         s.selectedLanguageCode = v.get<std::string>();
         return {};
       }},
      {"recordingAudioBehavior",
       [](const Json& v, const json_text::RepeatedKeys&, Settings& s) {
         return assign(recording_audio_behavior_from_json(v), s.recordingAudioBehavior);
       }},
      {"audioOutputsLeftAlone",
       [](const Json& v, const json_text::RepeatedKeys&, Settings& s) -> std::expected<void, std::string> {
         if (!v.is_array()) return std::unexpected(unexpected_value(v, "a list of audio outputs"));
         // Collected apart and stored only when every element has been read, so an error leaves
         // the member as it was.
         std::vector<AudioOutput> outputs;
         for (const Json& element : v) {
           auto output = output_from_json(element);
           if (!output) return std::unexpected(std::move(output.error()));
           outputs.push_back(std::move(*output));
         }
         s.audioOutputsLeftAlone = std::move(outputs);
         return {};
       }},
      {"shouldShowPanelForDictation", boolean(&Settings::shouldShowPanelForDictation)},
      {"shouldPlayAudioCueForDictation", boolean(&Settings::shouldPlayAudioCueForDictation)},
      {"shouldPlayAudioCueForDictationSessions", boolean(&Settings::shouldPlayAudioCueForDictationSessions)},
      {"isTranscriptionsEnabled", boolean(&Settings::isTranscriptionsEnabled)},
      {"isSourceTrackingEnabled", boolean(&Settings::isSourceTrackingEnabled)},
      {"disabledPromptGuidanceRules",
       [](const Json& v, const json_text::RepeatedKeys&, Settings& s) -> std::expected<void, std::string> {
         if (!v.is_array()) return std::unexpected(unexpected_value(v, "a list of prompt guidance rules"));
         // Kept in the order of the file and with repeats; sorting and removing repeats happens
         // only in apply.
         std::vector<PromptGuidanceRule> rules;
         for (const Json& element : v) {
           auto rule = enum_from_json<PromptGuidanceRule>(kRules, element, "a prompt guidance rule");
           if (!rule) return std::unexpected(std::move(rule.error()));
           rules.push_back(*rule);
         }
         s.disabledPromptGuidanceRules = std::move(rules);
         return {};
       }},
      {"isIntelligentPasteEnabled", boolean(&Settings::isIntelligentPasteEnabled)},
      {"continuesExistingText", boolean(&Settings::continuesExistingText)},
      {"shouldSubmitAfterTranscription", boolean(&Settings::shouldSubmitAfterTranscription)},
      {"selectedMicrophoneId",
       [](const Json& v, const json_text::RepeatedKeys&, Settings& s) -> std::expected<void, std::string> {
         // Null clears the choice explicitly, whereas a missing key leaves the default.
         if (v.is_null()) {
           s.selectedMicrophoneId.reset();
         } else if (v.is_string()) {
           s.selectedMicrophoneId = v.get<std::string>();
         } else {
           return std::unexpected(unexpected_value(v, "a string or null"));
         }
         return {};
       }},
      {"anchoredDictationDock",
       [](const Json& v, const json_text::RepeatedKeys&, Settings& s) {
         return assign(enum_from_json<AnchoredDictationDock>(kDocks, v, "an anchored dictation dock"),
                       s.anchoredDictationDock);
       }},
      {"shortcuts",
       [](const Json& v, const json_text::RepeatedKeys& repeats, Settings& s) {
         // The only reader that uses the record of repeated keys; the others ignore that argument.
         return assign(shortcut::shortcuts_from_json(v, repeats), s.shortcuts);
       }},
  };
  return table;
}

}  // namespace

// The value indexes the table unchecked, here and in the functions below, so it must be a declared
// enumerator with a row of its own.
std::string_view spelling(RecordingAudioBehavior value) {
  return kBehaviors[static_cast<size_t>(value)].spelling;
}
std::string_view spelling(AnchoredDictationDock value) { return kDocks[static_cast<size_t>(value)].spelling; }
std::string_view spelling(PromptGuidanceRule value) { return kRules[static_cast<size_t>(value)].spelling; }
std::string_view title(RecordingAudioBehavior value) { return kBehaviors[static_cast<size_t>(value)].title; }
std::string_view title(AnchoredDictationDock value) { return kDocks[static_cast<size_t>(value)].title; }
std::string_view title(PromptGuidanceRule value) { return kRules[static_cast<size_t>(value)].title; }

// Unlike the JSON readers, these three take only the bare spelling and give nothing, rather than a
// message, when it is unknown.
std::optional<RecordingAudioBehavior> recording_audio_behavior_from(std::string_view text) {
  return from_spelling<RecordingAudioBehavior>(kBehaviors, text);
}
std::optional<AnchoredDictationDock> anchored_dictation_dock_from(std::string_view text) {
  return from_spelling<AnchoredDictationDock>(kDocks, text);
}
std::optional<PromptGuidanceRule> prompt_guidance_rule_from(std::string_view text) {
  return from_spelling<PromptGuidanceRule>(kRules, text);
}

// Public because the preferences reader also needs it to decide whether a stored behavior is
// usable, so both accept the same forms.
std::expected<RecordingAudioBehavior, std::string> recording_audio_behavior_from_json(const Json& value) {
  return enum_from_json<RecordingAudioBehavior>(kBehaviors, value, "a recording audio behavior");
}

// Only members present in the patch are changed. The patch is taken by value so that its strings
// and lists can be moved out.
void Settings::apply(SettingsPatch patch) {
  if (patch.selectedLanguageCode) selectedLanguageCode = std::move(*patch.selectedLanguageCode);
  if (patch.recordingAudioBehavior) recordingAudioBehavior = *patch.recordingAudioBehavior;
  if (patch.audioOutputsLeftAlone) audioOutputsLeftAlone = std::move(*patch.audioOutputsLeftAlone);
  // Each flag of the patch is paired with its counterpart here; a new flag without a pair would be
  // silently ignored.
  for (auto [from, to] : {
           std::pair{&SettingsPatch::shouldShowPanelForDictation, &Settings::shouldShowPanelForDictation},
           std::pair{&SettingsPatch::shouldPlayAudioCueForDictation,
                     &Settings::shouldPlayAudioCueForDictation},
           std::pair{&SettingsPatch::shouldPlayAudioCueForDictationSessions,
                     &Settings::shouldPlayAudioCueForDictationSessions},
           std::pair{&SettingsPatch::isTranscriptionsEnabled, &Settings::isTranscriptionsEnabled},
           std::pair{&SettingsPatch::isSourceTrackingEnabled, &Settings::isSourceTrackingEnabled},
           std::pair{&SettingsPatch::isIntelligentPasteEnabled, &Settings::isIntelligentPasteEnabled},
           std::pair{&SettingsPatch::continuesExistingText, &Settings::continuesExistingText},
           std::pair{&SettingsPatch::shouldSubmitAfterTranscription,
                     &Settings::shouldSubmitAfterTranscription},
       }) {
    // The condition tests presence, not the value, so a present false does switch the setting off.
    if (patch.*from) this->*to = *(patch.*from);
  }
  if (patch.selectedMicrophoneId) selectedMicrophoneId = std::move(*patch.selectedMicrophoneId);
  if (patch.anchoredDictationDock) anchoredDictationDock = *patch.anchoredDictationDock;
  if (patch.disabledPromptGuidanceRules) {
    auto rules = std::move(*patch.disabledPromptGuidanceRules);
    // unique drops only equal neighbours, so the sort must come first. Variations, drop_tangents,
    // variations have the values 5, 2, 5; they sort to 2, 5, 5 and end as 2, 5.
    std::ranges::stable_sort(rules);
    auto repeats = std::ranges::unique(rules);
    // unique only shifts the kept rules forward and returns the leftover tail, which has to be
    // erased.
    rules.erase(repeats.begin(), repeats.end());
    disabledPromptGuidanceRules = std::move(rules);
  }
}

// The result follows the order of all_prompt_guidance_rules, whatever the order or repeats in the
// disabled list; with nothing disabled it holds all of them.
std::vector<PromptGuidanceRule> Settings::enabled_prompt_guidance_rules() const {
  std::vector<PromptGuidanceRule> out;
  for (PromptGuidanceRule rule : all_prompt_guidance_rules) {
    if (std::ranges::find(disabledPromptGuidanceRules, rule) == disabledPromptGuidanceRules.end())
      out.push_back(rule);
  }
  return out;
}

// Writes every member, defaults included, so a file does not depend on later defaults. The keys
// must match those in members(): a key the table lacks would be written but ignored when read.
Json Settings::to_json() const {
  Json out = Json::object();
  out["selectedLanguageCode"] = selectedLanguageCode;
  out["recordingAudioBehavior"] = spelling(recordingAudioBehavior);
  Json outputs = Json::array();
  for (const AudioOutput& output : audioOutputsLeftAlone) {
    Json entry = Json::object();
    entry["id"] = output.id;
    entry["name"] = output.name;
    outputs.push_back(std::move(entry));
  }
  out["audioOutputsLeftAlone"] = std::move(outputs);
  out["shouldShowPanelForDictation"] = shouldShowPanelForDictation;
  out["shouldPlayAudioCueForDictation"] = shouldPlayAudioCueForDictation;
  out["shouldPlayAudioCueForDictationSessions"] = shouldPlayAudioCueForDictationSessions;
  out["isTranscriptionsEnabled"] = isTranscriptionsEnabled;
  out["isSourceTrackingEnabled"] = isSourceTrackingEnabled;
  // An empty list is written as an empty array rather than null, which the reader would refuse.
  Json rules = Json::array();
  for (PromptGuidanceRule rule : disabledPromptGuidanceRules) rules.push_back(spelling(rule));
  out["disabledPromptGuidanceRules"] = std::move(rules);
  out["isIntelligentPasteEnabled"] = isIntelligentPasteEnabled;
  out["continuesExistingText"] = continuesExistingText;
  out["shouldSubmitAfterTranscription"] = shouldSubmitAfterTranscription;
  // Null records that no microphone is chosen, and the reader turns it back into an empty
  // optional.
  out["selectedMicrophoneId"] = selectedMicrophoneId ? Json(*selectedMicrophoneId) : Json(nullptr);
  out["anchoredDictationDock"] = spelling(anchoredDictationDock);
  out["shortcuts"] = shortcut::to_json(shortcuts);
  return out;
}

std::expected<Settings, std::string> Settings::from_json(const Json& value,
                                                         const json_text::RepeatedKeys& repeats) {
  const auto& table = members();
  // Members absent from the input keep these defaults. An error returns without `out`, so the
  // caller gets no half-read settings.
  Settings out = defaults();
  auto read = [&out](const Member& member, const Json& element,
                     const json_text::RepeatedKeys& inside) -> std::expected<void, std::string> {
    auto done = member.read(element, inside, out);
    // Names the member at fault, as in "isTranscriptionsEnabled: invalid type: number 1, expected
    // a boolean".
    if (!done) return std::unexpected(fmt::format("{}: {}", member.key, done.error()));
    return {};
  };
  if (value.is_object()) {
    // Goes through the table, not the input: unknown keys are ignored, and with several bad
    // members the first in table order is reported.
    for (const Member& member : table) {
      auto found = value.find(std::string(member.key));
      if (found == value.end()) continue;
      if (auto done = read(member, *found, repeats.member(member.key)); !done)
        return std::unexpected(std::move(done.error()));
    }
    return out;
  }
  if (value.is_array()) {
    // A shorter array is fine: one element sets only the language code and the rest stay default.
    // Sixteen elements against the fifteen entries are an error, and the check also keeps table[i]
    // in range.
    if (value.size() > table.size())
      return std::unexpected(
          fmt::format("invalid length {}, expected at most {} elements", value.size(), table.size()));
    for (size_t i = 0; i < value.size(); ++i) {
      // The record of repeated keys is narrowed to the same element as the value, as it is by key
      // in the object form.
      if (auto done = read(table[i], value[i], repeats.element(i)); !done)
        return std::unexpected(std::move(done.error()));
    }
    return out;
  }
  return std::unexpected(unexpected_value(value, "a settings object"));
}

}  // namespace tavrin_core::settings
