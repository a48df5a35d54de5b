/*
 * Checks the user settings record: its defaults, its JSON form and the patches applied to it.
 * Reading starts from the defaults and overlays what the JSON holds, so the tests build the
 * expected record by applying a small change to a known one. Writing gives the members in a fixed
 * order, which matters because the record can also be read from an array by position. A value of
 * the wrong kind makes the whole read fail with a message. Patches follow rules of their own: they
 * sort the disabled rules, while reading keeps them as written.
 */
#include "core/settings/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace tavrin_core::settings {
namespace {

using shortcut::Shortcuts;
using R = PromptGuidanceRule;

// Throws on malformed text, so a typing error in a case ends the test instead of counting as an
// unreadable record.
Json parse(const std::string& text) { return Json::parse(text); }

// These values are also what a file with missing keys falls back to, so changing one changes how
// existing files are read.
TEST(Settings, Defaults) {
  Settings d = Settings::defaults();
  EXPECT_EQ(d.selectedLanguageCode, "en");
  EXPECT_EQ(d.recordingAudioBehavior, RecordingAudioBehavior::lowerVolume);
  EXPECT_TRUE(d.audioOutputsLeftAlone.empty());
  EXPECT_TRUE(d.shouldShowPanelForDictation);
  EXPECT_TRUE(d.shouldPlayAudioCueForDictation);
  EXPECT_TRUE(d.shouldPlayAudioCueForDictationSessions);
  EXPECT_TRUE(d.isTranscriptionsEnabled);
  EXPECT_TRUE(d.isSourceTrackingEnabled);
  EXPECT_TRUE(d.disabledPromptGuidanceRules.empty());
  EXPECT_TRUE(d.isIntelligentPasteEnabled);
  EXPECT_TRUE(d.continuesExistingText);
  EXPECT_FALSE(d.shouldSubmitAfterTranscription);
  EXPECT_EQ(d.selectedMicrophoneId, std::nullopt);
  EXPECT_EQ(d.anchoredDictationDock, AnchoredDictationDock::bottom);
  EXPECT_EQ(d.shortcuts, Shortcuts::defaults());
}

TEST(Settings, EnumerationSpellingsAndTitles) {
  // Each row pairs the produced spelling and title with the expected ones. The spellings are what
  // stands in the JSON, so changing one would make stored files unreadable.
  struct Row {
    std::string_view spelling, expected_spelling, title, expected_title;
  };
  std::vector<Row> rows{
      {spelling(RecordingAudioBehavior::keepPlaying), "keepPlaying",
       title(RecordingAudioBehavior::keepPlaying), "Keep playing"},
      {spelling(RecordingAudioBehavior::lowerVolume), "lowerVolume",
       title(RecordingAudioBehavior::lowerVolume), "Lower volume"},
      {spelling(RecordingAudioBehavior::pauseMedia), "pauseMedia", title(RecordingAudioBehavior::pauseMedia),
       "Pause media"},
      {spelling(AnchoredDictationDock::bottom), "bottom", title(AnchoredDictationDock::bottom), "Bottom"},
      {spelling(AnchoredDictationDock::left), "left", title(AnchoredDictationDock::left), "Left"},
      {spelling(AnchoredDictationDock::right), "right", title(AnchoredDictationDock::right), "Right"},
      {spelling(AnchoredDictationDock::top), "top", title(AnchoredDictationDock::top), "Top"},
      {spelling(R::keep_constraints), "keep_constraints", title(R::keep_constraints),
       "Keep every constraint"},
      {spelling(R::final_corrections), "final_corrections", title(R::final_corrections),
       "Use your final answer"},
      {spelling(R::drop_tangents), "drop_tangents", title(R::drop_tangents), "Drop tangents"},
      {spelling(R::exact_names), "exact_names", title(R::exact_names), "Write names exactly"},
      {spelling(R::no_invention), "no_invention", title(R::no_invention), "Never invent details"},
      {spelling(R::variations), "variations", title(R::variations), "Ask for variations"},
      {spelling(R::no_swearing), "no_swearing", title(R::no_swearing), "Remove swearing"},
      {spelling(R::version_numbers), "version_numbers", title(R::version_numbers), "Write version numbers"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.spelling, row.expected_spelling);
    EXPECT_EQ(row.title, row.expected_title);
  }
  // Runs over the lists of values and not over the rows, so a value added to a list is checked for
  // its way back from the spelling.
  for (auto v : all_recording_audio_behaviors) EXPECT_EQ(recording_audio_behavior_from(spelling(v)), v);
  for (auto v : all_anchored_dictation_docks) EXPECT_EQ(anchored_dictation_dock_from(spelling(v)), v);
  for (auto v : all_prompt_guidance_rules) EXPECT_EQ(prompt_guidance_rule_from(spelling(v)), v);
  // Matching is exact: a different letter case or word style finds nothing.
  EXPECT_EQ(recording_audio_behavior_from("LowerVolume"), std::nullopt);
  EXPECT_EQ(anchored_dictation_dock_from("Bottom"), std::nullopt);
  EXPECT_EQ(prompt_guidance_rule_from("keepConstraints"), std::nullopt);
}

// Unknown keys are skipped before their type matters: SelectedLanguageCode with a capital S holds
// a number and still does no harm. An absent key keeps its default.
TEST(SettingsJson, ReadableRecords) {
  struct Case {
    const char* what;
    std::string json;
    // Applied to the defaults to build the expected record, so members the case does not name are
    // checked to be unchanged too.
    std::function<void(Settings&)> expected_change;
  } cases[] = {
      {"empty object", "{}", [](Settings&) {}},
      {"empty array", "[]", [](Settings&) {}},
      {"null microphone is none", R"({"selectedMicrophoneId": null})", [](Settings&) {}},
      {"microphone id", R"({"selectedMicrophoneId": "hw:1,0"})",
       [](Settings& s) { s.selectedMicrophoneId = "hw:1,0"; }},
      {"unknown keys are skipped", R"({"somethingNew": {"a": [1]}, "version": 3, "SelectedLanguageCode": 5})",
       [](Settings&) {}},
      {"a repeated key keeps the later value",
       R"({"selectedLanguageCode": "de", "selectedLanguageCode": "fr"})",
       [](Settings& s) { s.selectedLanguageCode = "fr"; }},
      {"enumerations by spelling",
       R"({"recordingAudioBehavior": "pauseMedia", "anchoredDictationDock": "top"})",
       [](Settings& s) {
         s.recordingAudioBehavior = RecordingAudioBehavior::pauseMedia;
         s.anchoredDictationDock = AnchoredDictationDock::top;
       }},
      {"enumerations as a one-member object with null",
       R"({"recordingAudioBehavior": {"keepPlaying": null}, "anchoredDictationDock": {"left": null}})",
       [](Settings& s) {
         // An enumeration may also be written as an object whose only key is the spelling and
         // whose value is null.
         s.recordingAudioBehavior = RecordingAudioBehavior::keepPlaying;
         s.anchoredDictationDock = AnchoredDictationDock::left;
       }},
      {"outputs as objects and as pairs",
       R"({"audioOutputsLeftAlone": [{"name": "Headphones", "id": "sink.a", "extra": 1}, ["sink.b", "Speakers"]]})",
       [](Settings& s) {
         // As a pair, the id comes before the name. As an object, the order of the keys is free
         // and an extra key is ignored.
         s.audioOutputsLeftAlone = {{"sink.a", "Headphones"}, {"sink.b", "Speakers"}};
       }},
      {"disabled rules keep the file's order and repeats",
       R"({"disabledPromptGuidanceRules": ["variations", "keep_constraints", "variations"]})",
       [](Settings& s) {
         // Reading neither sorts nor removes repeats; only a patch does.
         s.disabledPromptGuidanceRules = {R::variations, R::keep_constraints, R::variations};
       }},
      {"switches", R"({"shouldSubmitAfterTranscription": true, "isTranscriptionsEnabled": false})",
       [](Settings& s) {
         s.shouldSubmitAfterTranscription = true;
         s.isTranscriptionsEnabled = false;
       }},
      {"array of three sets the first three members", R"(["de", "keepPlaying", [["x", "X"]]])",
       [](Settings& s) {
         // Elements fill the members in the order in which they are written out, and the members
         // past the end of the array keep their defaults.
         s.selectedLanguageCode = "de";
         s.recordingAudioBehavior = RecordingAudioBehavior::keepPlaying;
         s.audioOutputsLeftAlone = {{"x", "X"}};
       }},
  };
  for (const Case& c : cases) {
    auto read = Settings::from_json(parse(c.json));
    ASSERT_TRUE(read) << c.what << ": " << read.error();
    Settings expected = Settings::defaults();
    c.expected_change(expected);
    EXPECT_EQ(*read, expected) << c.what;
  }
}

TEST(SettingsJson, UnreadableRecords) {
  // A complete, valid record from which the damaged ones below are derived.
  Json full = Settings::defaults().to_json();
  Json sixteen = Json::array();
  // Collects the 15 values in written order, which gives the array form of the record. The extra
  // true makes it one too long.
  for (auto& [key, value] : full.items()) sixteen.push_back(value);
  sixteen.push_back(true);
  Json fifteen = sixteen;
  fifteen.erase(fifteen.size() - 1);
  // Shows that the 15 values alone are readable, so the refusal of 16 below can only come from the
  // count.
  ASSERT_TRUE(Settings::from_json(fifteen));

  struct Case {
    const char* what;
    Json value;
    const char* names;  // a word the message must hold
  } cases[] = {
      {"null switch", parse(R"({"shouldShowPanelForDictation": null})"), "shouldShowPanelForDictation"},
      {"number for a switch", parse(R"({"isSourceTrackingEnabled": 1})"), "isSourceTrackingEnabled"},
      {"null language", parse(R"({"selectedLanguageCode": null})"), "selectedLanguageCode"},
      {"microphone as a number", parse(R"({"selectedMicrophoneId": 3})"), "selectedMicrophoneId"},
      {"dock with a capital", parse(R"({"anchoredDictationDock": "Bottom"})"), "Bottom"},
      {"behaviour object with a value", parse(R"({"recordingAudioBehavior": {"keepPlaying": 1}})"),
       "recordingAudioBehavior"},
      {"behaviour object with two members",
       parse(R"({"recordingAudioBehavior": {"keepPlaying": null, "pauseMedia": null}})"),
       "recordingAudioBehavior"},
      {"unknown rule", parse(R"({"disabledPromptGuidanceRules": ["no_invention", "be_nice"]})"), "be_nice"},
      {"rules not a list", parse(R"({"disabledPromptGuidanceRules": "variations"})"),
       "disabledPromptGuidanceRules"},
      {"output without name", parse(R"({"audioOutputsLeftAlone": [{"id": "a"}]})"), "name"},
      {"output name not text", parse(R"({"audioOutputsLeftAlone": [{"id": "a", "name": null}]})"), "name"},
      {"output pair of three", parse(R"({"audioOutputsLeftAlone": [["a", "b", "c"]]})"),
       "audioOutputsLeftAlone"},
      {"outputs not a list", parse(R"({"audioOutputsLeftAlone": {}})"), "audioOutputsLeftAlone"},
      {"shortcuts missing one",
       [&] {
         // Removes one shortcut from a valid record. Unlike a missing key at the top level, a
         // missing shortcut is an error and gets no default.
         Json v = full;
         v["shortcuts"].erase("sessionSettings");
         return v;
       }(),
       "sessionSettings"},
      {"shortcuts null", parse(R"({"shortcuts": null})"), "shortcuts"},
      {"array of sixteen", sixteen, "16"},
      {"array with a bad element", parse(R"(["de", "loud"])"), "loud"},
      {"a string", Json("settings"), "settings"},
      {"null", Json(nullptr), "null"},
  };
  for (const Case& c : cases) {
    auto read = Settings::from_json(c.value);
    ASSERT_FALSE(read) << c.what;
    // Looks for one word only, so the wording may change as long as the message still names the
    // key or value at fault.
    EXPECT_NE(read.error().find(c.names), std::string::npos) << c.what << ": " << read.error();
  }
}

TEST(SettingsJson, WritesEveryMemberInOrder) {
  Settings s = Settings::defaults();
  // Deliberately not sorted by id, to show that writing keeps the given order.
  s.audioOutputsLeftAlone = {{"sink.b", "B"}, {"sink.a", "A"}};
  s.disabledPromptGuidanceRules = {R::variations, R::keep_constraints, R::variations};
  s.selectedMicrophoneId = "USB Mic";
  s.shortcuts.dictation = shortcut::HotkeyShortcut{"F9", {shortcut::ShortcutModifier::Meta}};
  Json written = s.to_json();
  // The expected order is not alphabetical, so the Json type has to keep the order of insertion.
  std::vector<std::string> keys;
  for (auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "selectedLanguageCode", "recordingAudioBehavior", "audioOutputsLeftAlone",
                      "shouldShowPanelForDictation", "shouldPlayAudioCueForDictation",
                      "shouldPlayAudioCueForDictationSessions", "isTranscriptionsEnabled",
                      "isSourceTrackingEnabled", "disabledPromptGuidanceRules", "isIntelligentPasteEnabled",
                      "continuesExistingText", "shouldSubmitAfterTranscription", "selectedMicrophoneId",
                      "anchoredDictationDock", "shortcuts"}));
  EXPECT_EQ(written["audioOutputsLeftAlone"].dump(),
            R"([{"id":"sink.b","name":"B"},{"id":"sink.a","name":"A"}])");
  EXPECT_EQ(written["disabledPromptGuidanceRules"].dump(),
            R"(["variations","keep_constraints","variations"])");
  // Reading the written record back must give an equal one, including the repeated rule and the
  // changed shortcut.
  EXPECT_EQ(Settings::from_json(written), s);

  // A missing microphone is written as null and not left out, so the written record has all its
  // keys.
  EXPECT_TRUE(Settings::defaults().to_json()["selectedMicrophoneId"].is_null());
  // An unknown key read in is gone from the next write.
  auto read = Settings::from_json(parse(R"({"futureKey": 1})"));
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->to_json().contains("futureKey"));
}

TEST(SettingsPatch, Apply) {
  Settings base = Settings::defaults();
  // Set to a value so that the case that clears it makes a visible difference and the others show
  // that it is kept.
  base.selectedMicrophoneId = "USB Mic";
  struct Case {
    const char* what;
    // Members not named are empty optionals and leave the setting alone. The microphone has two
    // layers: an empty outer one means no change, while a present outer one with nothing inside
    // clears the setting.
    SettingsPatch patch;
    std::function<void(Settings&)> expected_change;
  } cases[] = {
      {"empty patch changes nothing", {}, [](Settings&) {}},
      {"language is stored unchecked",
       {.selectedLanguageCode = "xx-not-a-code"},
       [](Settings& s) { s.selectedLanguageCode = "xx-not-a-code"; }},
      {"one cue switch leaves the other",
       {.shouldPlayAudioCueForDictation = false},
       [](Settings& s) { s.shouldPlayAudioCueForDictation = false; }},
      {"microphone present without value clears it",
       {.selectedMicrophoneId = std::optional<std::string>()},
       [](Settings& s) { s.selectedMicrophoneId.reset(); }},
      {"microphone present with value",
       {.selectedMicrophoneId = std::optional<std::string>("Other")},
       [](Settings& s) { s.selectedMicrophoneId = "Other"; }},
      {"outputs replaced as given, repeats kept",
       {.audioOutputsLeftAlone = std::vector<AudioOutput>{{"b", "B"}, {"a", "A"}, {"b", "B"}}},
       [](Settings& s) {
         // Outputs are stored as given, with the repeated b still in third place.
         s.audioOutputsLeftAlone = {{"b", "B"}, {"a", "A"}, {"b", "B"}};
       }},
      {"rules sorted and repeats removed",
       {.disabledPromptGuidanceRules = std::vector<R>{R::variations, R::keep_constraints, R::variations}},
       [](Settings& s) {
         // Rules are treated as a set: variations, keep_constraints, variations becomes
         // keep_constraints, variations.
         s.disabledPromptGuidanceRules = {R::keep_constraints, R::variations};
       }},
      {"every switch and enumeration",
       {.recordingAudioBehavior = RecordingAudioBehavior::pauseMedia,
        .shouldShowPanelForDictation = false,
        .shouldPlayAudioCueForDictationSessions = false,
        .isTranscriptionsEnabled = false,
        .isSourceTrackingEnabled = false,
        .isIntelligentPasteEnabled = false,
        .continuesExistingText = false,
        .shouldSubmitAfterTranscription = true,
        .anchoredDictationDock = AnchoredDictationDock::right},
       [](Settings& s) {
         // Covers the switches and enumerations in one patch, with values that differ from the
         // defaults, so a member that apply forgot would show. The cue switch for dictation is
         // left to its own case above.
         s.recordingAudioBehavior = RecordingAudioBehavior::pauseMedia;
         s.shouldShowPanelForDictation = false;
         s.shouldPlayAudioCueForDictationSessions = false;
         s.isTranscriptionsEnabled = false;
         s.isSourceTrackingEnabled = false;
         s.isIntelligentPasteEnabled = false;
         s.continuesExistingText = false;
         s.shouldSubmitAfterTranscription = true;
         s.anchoredDictationDock = AnchoredDictationDock::right;
       }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so no patch builds on an earlier one.
    Settings changed = base;
    changed.apply(c.patch);
    Settings expected = base;
    c.expected_change(expected);
    EXPECT_EQ(changed, expected) << c.what;
  }
}

TEST(Settings, EnabledPromptGuidanceRules) {
  Settings s = Settings::defaults();
  // With nothing disabled the result is the full list in its own order.
  EXPECT_EQ(s.enabled_prompt_guidance_rules(),
            std::vector<R>(std::begin(all_prompt_guidance_rules), std::end(all_prompt_guidance_rules)));
  // Order and repeats in the disabled list must not matter: three entries name two rules, so six
  // of the eight remain.
  s.disabledPromptGuidanceRules = {R::variations, R::keep_constraints, R::variations};
  EXPECT_EQ(s.enabled_prompt_guidance_rules(),
            (std::vector<R>{R::final_corrections, R::drop_tangents, R::exact_names, R::no_invention,
                            R::no_swearing, R::version_numbers}));
  // Disables each rule in reverse order, which must leave an empty list whatever the order.
  s.disabledPromptGuidanceRules.assign(std::rbegin(all_prompt_guidance_rules),
                                       std::rend(all_prompt_guidance_rules));
  EXPECT_TRUE(s.enabled_prompt_guidance_rules().empty());
}

}  // namespace
}  // namespace tavrin_core::settings
