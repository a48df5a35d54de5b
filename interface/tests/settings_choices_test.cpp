// What the settings pages compute from the stored settings: rule toggling,
// the outputs and microphone shown and offered, the language search and the
// picker's opening scroll, the dialog's size and the middle-cut path.

#include <gtest/gtest.h>

#include "interface/features/kit/list_controls/selection.h"
#include "interface/features/settings/audio/devices.h"
#include "interface/features/settings/audio/languages.h"
#include "interface/features/settings/choices.h"
#include "interface/features/settings/middle_elided.h"
#include "interface/features/settings/rows.h"
#include "interface/features/settings/settings_view.h"
#include "interface/tests/controls_fixture.h"

namespace tavrin::features::settings {
namespace {

using tavrin_core::settings::PromptGuidanceRule;
using enum PromptGuidanceRule;

// The list holds the rules that are off. Turning a rule on takes out each copy of it; turning it
// off leaves one copy, at the end.
TEST(DisabledRulesAfterToggle, RemovesEveryOccurrenceAndAppendsOnceWhenOff) {
  struct Case {
    std::vector<PromptGuidanceRule> disabled;
    PromptGuidanceRule rule;
    bool now_on;
    std::vector<PromptGuidanceRule> want;
  };
  // In the fourth case both copies of variations go. In the fifth the rule is already listed and
  // is turned off again, so it moves behind drop_tangents instead of appearing twice. In the last
  // a rule that was not listed is turned on, and nothing changes.
  const std::vector<Case> cases = {
      {{}, exact_names, false, {exact_names}},
      {{exact_names}, no_invention, false, {exact_names, no_invention}},
      {{keep_constraints, drop_tangents}, keep_constraints, true, {drop_tangents}},
      {{variations, drop_tangents, variations}, variations, true, {drop_tangents}},
      {{variations, drop_tangents}, variations, false, {drop_tangents, variations}},
      {{drop_tangents}, no_swearing, true, {drop_tangents}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choices::disabled_rules_after_toggle(c.disabled, c.rule, c.now_on), c.want);
}

using audio::AudioDevice;
using audio::AudioOutput;

TEST(OutputsLeftAlone, OfferedCurrentFirstThenStoredButGoneAndToggledById) {
  const std::vector<AudioDevice> outputs = {{"sink_a", "Speakers", true}, {"sink_b", "Headphones", false}};
  const std::vector<AudioOutput> stored = {{"sink_gone", "Dock"}, {"sink_b", "Old name"}};
  // sink_b is in both lists and comes out once, under its current name and not the stored "Old
  // name". sink_gone is not connected but stays on offer, so it can still be taken off the list.
  EXPECT_EQ(
      audio::selectable_outputs(outputs, stored),
      (std::vector<AudioOutput>{{"sink_a", "Speakers"}, {"sink_b", "Headphones"}, {"sink_gone", "Dock"}}));
  // Removing drops every entry of the id; adding appends.
  const std::vector<AudioOutput> twice = {{"x", "X"}, {"y", "Y"}, {"x", "X again"}};
  // Only the id decides: "X again" goes too, although its name differs from the one passed in.
  EXPECT_EQ(audio::toggled_output(twice, {"x", "X"}), (std::vector<AudioOutput>{{"y", "Y"}}));
  EXPECT_EQ(audio::toggled_output(twice, {"z", "Z"}).back(), (AudioOutput{"z", "Z"}));
  // Ids compare exactly, case included.
  EXPECT_EQ(audio::toggled_output({{"Sink", "S"}}, {"sink", "s"}).size(), 2u);

  EXPECT_EQ(audio::outputs_label({}), "None");
  EXPECT_EQ(audio::outputs_label({{"a", "Headphones"}}), "Headphones");
  EXPECT_EQ(audio::outputs_label({{"a", "A"}, {"b", "B"}, {"c", "C"}}), "3 outputs");
}

TEST(MicrophoneShown, StoredWhenConnectedElseDefaultElseFirst) {
  // The default is second in this list, so showing it cannot be mistaken for falling back to the
  // first device.
  const std::vector<AudioDevice> mics = {{"usb", "USB Mic", false}, {"built_in", "Built-in", true}};
  const std::vector<AudioDevice> no_default = {{"one", "One", false}, {"two", "Two", false}};
  struct Case {
    std::vector<AudioDevice> devices;
    std::optional<std::string> selected;
    std::optional<std::string> shown;
    std::vector<bool> checked;
  };
  // Shown and checked are separate answers. With "unplugged" stored, the default is shown but no
  // row is checked, since the stored choice is neither of them. With nothing stored and no
  // default, the first device is shown, again unchecked.
  const std::vector<Case> cases = {
      {mics, std::nullopt, "built_in", {false, true}},
      {mics, "usb", "usb", {true, false}},
      {mics, "unplugged", "built_in", {false, false}},
      {no_default, std::nullopt, "one", {false, false}},
      {{}, "usb", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const AudioDevice* shown = audio::shown_microphone(c.devices, c.selected);
    // The pointer is null when there are no devices, and is turned into an empty optional so that
    // the two compare.
    EXPECT_EQ(shown ? std::optional(shown->id) : std::nullopt, c.shown);
    std::vector<bool> checked;
    for (const auto& d : c.devices) checked.push_back(audio::microphone_checked(d, c.selected));
    EXPECT_EQ(checked, c.checked);
  }
}

// Copies the names into strings, so that a whole result can be compared with a literal list in one
// check.
std::vector<std::string> names(const std::vector<audio::SupportedLanguage>& languages) {
  std::vector<std::string> out;
  for (const auto& l : languages) out.emplace_back(l.name);
  return out;
}

TEST(MatchingLanguages, TrimsFoldsAndKeepsTableOrder) {
  // An empty search matches the full table of 57, and one of blanks alone counts as empty once
  // trimmed.
  EXPECT_EQ(audio::matching_languages("").size(), 57u);
  EXPECT_EQ(audio::matching_languages("   ").size(), 57u);
  // " EN " is "en": Armenian holds it before English does.
  const auto en = audio::matching_languages(" EN ");
  ASSERT_FALSE(en.empty());
  EXPECT_EQ(en.front().name, "Armenian");
  const auto en_names = names(en);
  EXPECT_NE(std::ranges::find(en_names, "English"), en_names.end());
  // "zh" is not in the name "Chinese", so this match comes from the code.
  EXPECT_EQ(names(audio::matching_languages("zh")), std::vector<std::string>{"Chinese"});
  EXPECT_TRUE(audio::matching_languages("qqq").empty());
  EXPECT_EQ(names(audio::matching_languages("MAORI")), std::vector<std::string>{"Maori"});
}

TEST(LanguagePickerScroll, CentresTheStoredLanguageWithinTheList) {
  // The middle of a first row would ask for 15 + 6 - 130 = -109, and the offset is held at 0.
  EXPECT_EQ(audio::initial_scroll_offset("af"), 0.0f);
  EXPECT_EQ(audio::initial_scroll_offset("en"), 281.0f);
  // The far end: 57 rows of 30 with 6 above and below make 1722, and less twice 130 that leaves
  // 1462 as the furthest offset.
  EXPECT_EQ(audio::initial_scroll_offset("cy"), 1462.0f);
  EXPECT_EQ(audio::initial_scroll_offset("EN"), std::nullopt);  // codes compare exactly
  EXPECT_EQ(audio::language_name("de"), "German");
  // An unknown code is named as English, while the scroll offset for one is empty.
  EXPECT_EQ(audio::language_name("xx"), "English");
}

TEST(DialogSize, FollowsTheViewportWithinItsLimits) {
  struct Case {
    framework::Size viewport;
    float width, height;
  };
  // The dialog takes the viewport less 64 in width and 104 in height, between 0 and 1000 by 720.
  // So 600 by 500 gives 536 by 396, 40 by 60 would be negative and gives 0, and 1064 by 824 lands
  // exactly on the upper limits.
  for (const auto& c : std::vector<Case>{
           {{600, 500}, 536, 396}, {{1400, 900}, 1000, 720}, {{40, 60}, 0, 0}, {{1064, 824}, 1000, 720}}) {
    const auto size = DialogSize::for_viewport(c.viewport);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
  }
}

TEST(MiddleElided, KeepsBothEndsAndCutsOnCharacters) {
  // One unit per byte: the ellipsis counts three.
  auto width = [](const std::string& s) { return static_cast<float>(s.size()); };
  // Six units fit in ten, so the path comes back whole.
  EXPECT_EQ(middle_elided("/short", 10, width), "/short");
  // Of 13 units the ellipsis takes three, and the other ten are split into five at each end.
  EXPECT_EQ(middle_elided("/home/me/Backups/Tavrin Backup.json", 13, width), "/home\u2026.json");
  // Never splits a character: "é" is two bytes.
  const std::string cut = middle_elided("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 9, width);
  // Six units remain beside the ellipsis, room for three characters of two bytes; the odd one goes
  // to the end part.
  EXPECT_EQ(cut, "\u00e9\u2026\u00e9\u00e9");
  // Even with no room the ellipsis itself is returned, wider than the limit.
  EXPECT_EQ(middle_elided("abcdef", 0, width), "\u2026");
}

TEST(SettingsGroupTitle, IsUpperCasedWithFullUnicodeMappings) {
  struct Case {
    const char* title;
    const char* shown;
  };
  // The last two need more than ASCII rules: "ß" becomes two letters, so the text grows, and the
  // single character "ǆ" has its own capital.
  for (const auto& c : {Case{"Prompt guidance", "PROMPT GUIDANCE"}, Case{"Übersicht", "ÜBERSICHT"},
                        Case{"Straße", "STRASSE"}, Case{"ǆemal", "ǄEMAL"}}) {
    tavrin::testing::ControlsHarness h;
    h.open({400, 200}, [&](framework::Window&, framework::App&) -> framework::AnyElement {
      return SettingsGroup("group", c.title).child(framework::div().h(framework::px(20)));
    });
    h.frame();
    bool shown = false;
    // The title is looked up by the value the accessibility nodes carry, which must be the
    // upper-cased text.
    for (const auto& n : h.w->accessibility_nodes()) shown |= n.props.value == c.shown;
    EXPECT_TRUE(shown) << c.title;
  }
}

// The form check box is the lists' selection toggle: the same box at every
// step of its spring, and one accessible check box, the labelled control.
TEST(SettingsCheckbox, IsTheSelectionToggleBesideItsLabel) {
  tavrin::testing::ControlsHarness c;
  // The build callback captures this by reference and reads it again at each draw, so both boxes
  // change together.
  bool checked = false;
  auto& w = c.open({200, 60}, [&](framework::Window&, framework::App&) -> framework::AnyElement {
    return framework::div()
        .flex_row()
        .items_start()
        .child(framework::div().id("form").child(SettingsCheckbox{"keep", "Keep it", checked, {}}))
        .child(framework::div()
                   .id("list")
                   .ml(framework::px(40))
                   .child(list_controls::SelectionToggle{checked}.into_element()));
  });
  // Draws both boxes unchecked first, so that the change below has a state to spring from.
  c.frame();
  const auto form = c.of("form"), list = c.of("list");
  // Cuts 22 by 22 pixels from the top left corner, which keeps the comparison to the box and
  // leaves the label out.
  auto crop = [&](framework::Bounds b) {
    return c.h.image(w).copy(static_cast<int>(b.left()), static_cast<int>(b.top()), 22, 22);
  };
  checked = true;
  // Setting a plain bool tells the framework nothing, so the redraw has to be asked for.
  c.app().refresh_all_windows();
  for (double t : {0.0, 0.02, 0.05, 0.1, 0.4}) {
    c.advance(t);
    EXPECT_EQ(crop(form), crop(list)) << "after " << t << " s";
  }
  // Gathers each check box in the window. Two in all means that the form's label adds no second
  // control to its box.
  std::vector<std::pair<std::string, std::optional<bool>>> boxes;
  for (const auto& n : w.accessibility_nodes())
    if (n.props.role == framework::Role::CheckBox) boxes.emplace_back(n.props.label, n.props.toggled);
  using Box = std::pair<std::string, std::optional<bool>>;
  EXPECT_EQ(boxes, (std::vector<Box>{{"Keep it", true}, {"Selected", true}}));
}

}  // namespace
}  // namespace tavrin::features::settings
