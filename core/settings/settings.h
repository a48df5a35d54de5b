#pragma once
// The user's settings record, its JSON object and the change record that
// the settings pages send.

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_repeated_keys.h"
#include "core/shortcut.h"

namespace tavrin_core::settings {

using Json = nlohmann::ordered_json;

// What other applications' sound does while the microphone records.
enum class RecordingAudioBehavior : uint8_t { keepPlaying, lowerVolume, pauseMedia };
// The screen edge where the anchored dictation panel starts.
enum class AnchoredDictationDock : uint8_t { bottom, left, right, top };
// Rules the speech service applies when it rewrites a transcript; the
// spelling is also what the service receives.
enum class PromptGuidanceRule : uint8_t {
  keep_constraints,
  final_corrections,
  drop_tangents,
  exact_names,
  no_invention,
  variations,
  no_swearing,
  version_numbers,
};

inline constexpr RecordingAudioBehavior all_recording_audio_behaviors[] = {
    RecordingAudioBehavior::keepPlaying, RecordingAudioBehavior::lowerVolume,
    RecordingAudioBehavior::pauseMedia};
inline constexpr AnchoredDictationDock all_anchored_dictation_docks[] = {
    AnchoredDictationDock::bottom, AnchoredDictationDock::left, AnchoredDictationDock::right,
    AnchoredDictationDock::top};
inline constexpr PromptGuidanceRule all_prompt_guidance_rules[] = {
    PromptGuidanceRule::keep_constraints, PromptGuidanceRule::final_corrections,
    PromptGuidanceRule::drop_tangents,    PromptGuidanceRule::exact_names,
    PromptGuidanceRule::no_invention,     PromptGuidanceRule::variations,
    PromptGuidanceRule::no_swearing,      PromptGuidanceRule::version_numbers};

// JSON spellings ("lowerVolume", "exact_names") and back, matched exactly.
std::string_view spelling(RecordingAudioBehavior value);
std::string_view spelling(AnchoredDictationDock value);
std::string_view spelling(PromptGuidanceRule value);
std::optional<RecordingAudioBehavior> recording_audio_behavior_from(std::string_view text);
std::optional<AnchoredDictationDock> anchored_dictation_dock_from(std::string_view text);
std::optional<PromptGuidanceRule> prompt_guidance_rule_from(std::string_view text);

// Texts the settings dialog shows ("Lower volume", "Write names exactly").
std::string_view title(RecordingAudioBehavior value);
std::string_view title(AnchoredDictationDock value);
std::string_view title(PromptGuidanceRule value);

// A behaviour from its JSON value: a spelling, or an object whose one member
// is a spelling with the value null.
std::expected<RecordingAudioBehavior, std::string> recording_audio_behavior_from_json(const Json& value);

// An output on which other sound is left alone while recording.
struct AudioOutput {
  std::string id;  // the sound server's sink name
  std::string name;

  bool operator==(const AudioOutput&) const = default;
};

// A change of some settings; absent members stay as they are.
struct SettingsPatch {
  std::optional<std::string> selectedLanguageCode{};
  std::optional<RecordingAudioBehavior> recordingAudioBehavior{};
  std::optional<std::vector<AudioOutput>> audioOutputsLeftAlone{};
  std::optional<bool> shouldShowPanelForDictation{};
  std::optional<bool> shouldPlayAudioCueForDictation{};
  std::optional<bool> shouldPlayAudioCueForDictationSessions{};
  std::optional<bool> isTranscriptionsEnabled{};
  std::optional<bool> isSourceTrackingEnabled{};
  std::optional<std::vector<PromptGuidanceRule>> disabledPromptGuidanceRules{};
  std::optional<bool> isIntelligentPasteEnabled{};
  std::optional<bool> continuesExistingText{};
  std::optional<bool> shouldSubmitAfterTranscription{};
  // Absent: unchanged; present and empty: the system's default input.
  std::optional<std::optional<std::string>> selectedMicrophoneId{};
  std::optional<AnchoredDictationDock> anchoredDictationDock{};
};

struct Settings {
  std::string selectedLanguageCode = "en";
  RecordingAudioBehavior recordingAudioBehavior = RecordingAudioBehavior::lowerVolume;
  std::vector<AudioOutput> audioOutputsLeftAlone;
  bool shouldShowPanelForDictation = true;
  bool shouldPlayAudioCueForDictation = true;
  bool shouldPlayAudioCueForDictationSessions = true;
  bool isTranscriptionsEnabled = true;
  bool isSourceTrackingEnabled = true;
  std::vector<PromptGuidanceRule> disabledPromptGuidanceRules;
  bool isIntelligentPasteEnabled = true;
  bool continuesExistingText = true;
  bool shouldSubmitAfterTranscription = false;
  std::optional<std::string> selectedMicrophoneId;
  AnchoredDictationDock anchoredDictationDock = AnchoredDictationDock::bottom;
  shortcut::Shortcuts shortcuts = shortcut::Shortcuts::defaults();

  static Settings defaults() { return Settings{}; }

  // Replaces every member the patch carries; the disabled rules are stored
  // in rule order without repeats. Shortcuts are never touched.
  void apply(SettingsPatch patch);

  // The rules not disabled, in rule order.
  std::vector<PromptGuidanceRule> enabled_prompt_guidance_rules() const;

  // All fifteen members in order; selectedMicrophoneId null when none.
  Json to_json() const;
  // An object by its keys or an array by position; missing members take
  // their defaults, unknown keys are skipped, anything else of the wrong
  // type rejects the whole record with a message naming the problem.
  // `repeats` tells the readers that care which keys the text repeated.
  static std::expected<Settings, std::string> from_json(const Json& value,
                                                        const json_text::RepeatedKeys& repeats = {});

  bool operator==(const Settings&) const = default;
};

}  // namespace tavrin_core::settings
