// The settings dialog on a real core: its tabs and sizes, the App and
// Preferences pages saving every switch through the core (and keeping the
// value in force when the write fails), the permission rows per display
// server, and gallery pictures of every tab.

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/support/log.h"
#include "interface/features/settings/settings_tab.h"
#include "interface/tests/keyboard_walk.h"
#include "interface/tests/settings_fixture.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;
using features::settings::all_tabs;
using features::settings::label;
using tavrin_core::models::PermissionKind;
using tavrin_core::models::PermissionState;
using tavrin_core::settings::Settings;
using tavrin_core::support::log::Capture;

// Reads the file from disk on every call, so a check against it shows that a value was stored and
// not merely held in memory. Parsing throws when the file can't be read or isn't valid JSON, and
// at() throws without a "settings" object, so call it once a save has gone through.
nlohmann::json preferences_file(const tavrin_testing::CoreHome& home) {
  std::ifstream in(home.data_folder() / "preferences.json");
  return nlohmann::json::parse(in).at("settings");
}

TEST(SettingsDialog, OpensOnAudioAndMakesEachPageAfreshButFeedback) {
  tavrin_testing::CoreHome home;
  SettingsHost host(home);
  EXPECT_EQ(host.view().current_tab(), SettingsTab::Audio);
  EXPECT_TRUE(host.find("settings-heading"));
  EXPECT_TRUE(host.shows("Microphone"));

  for (auto tab : all_tabs) EXPECT_TRUE(host.find("settings-tab-" + std::string(label(tab)))) << label(tab);

  // Leaving for Audio and coming back is what makes a new page; a click on the tab already open
  // would not. A new entity id is the proof.
  host.select_tab(SettingsTab::Sync);
  const auto sync = host.view().current_page().id;
  host.select_tab(SettingsTab::Audio);
  host.select_tab(SettingsTab::Sync);
  EXPECT_NE(host.view().current_page().id, sync);
  // This core runs without sync: the page says so.
  EXPECT_TRUE(host.shows("Sync isn't available"));

  // The same round trip must keep the id here: the form's text and a report under way live in this
  // page.
  host.select_tab(SettingsTab::Feedback);
  const auto feedback = host.view().current_page().id;
  host.select_tab(SettingsTab::Audio);
  host.select_tab(SettingsTab::Feedback);
  EXPECT_EQ(host.view().current_page().id, feedback);

  // The selected tab again: the same page, and the dialog is not drawn anew.
  const auto frames = host.window->frame_count();
  // click() and not select_tab(), whose settle() draws 40 frames whether needed or not and would
  // swamp the count. The 3 allowed below are the frames click_at() draws itself, one each for
  // move, press and release.
  host.click("settings-tab-Feedback");
  EXPECT_EQ(host.view().current_page().id, feedback);
  // Runs the queue without drawing, so a redraw asked for by the click would still be pending at
  // the next check.
  host.app().run_until_idle();
  EXPECT_FALSE(host.window->needs_draw());
  EXPECT_LE(host.window->frame_count(), frames + 3);

  // A dialog made afresh opens on Audio again.
  host.dialog = SettingsView::create(host.state, *host.window, host.app());
  EXPECT_EQ(host.view().current_tab(), SettingsTab::Audio);
}

TEST(SettingsDialog, SizesFollowTheWindowAndTheSidebarStays220) {
  tavrin_testing::CoreHome home;
  SettingsHost host(home, {600, 500});
  struct Case {
    fw::Size viewport;
    float width, height;
  };
  // At 600 by 500 the dialog leaves 64 across and 104 down. The same margins at 1400 by 900 would
  // give 1336 by 796, but the size expected there is 1000 by 720, so the dialog stops growing.
  for (const auto& c : std::vector<Case>{{{600, 500}, 536, 396}, {{1400, 900}, 1000, 720}}) {
    // One host serves both cases, so the second also checks that an open dialog follows a resize.
    host.window->resize(c.viewport, 1);
    host.settle();
    const auto dialog = host.of("settings-dialog");
    EXPECT_FLOAT_EQ(dialog.size.width, c.width);
    EXPECT_FLOAT_EQ(dialog.size.height, c.height);
    const auto page = host.of("settings-page");
    // The page gets what the sidebar's 220 and one more unit leave: 536 - 221 = 315 in the small
    // window, 1000 - 221 = 779 in the large one. It therefore starts 221 from the dialog's left
    // edge.
    EXPECT_FLOAT_EQ(page.size.width, c.width - 220 - 1);
    EXPECT_FLOAT_EQ(page.left() - dialog.left(), 221);
    // The surface's strip lies exactly under the sidebar.
    const auto strip = host.of("settings-surface-strip");
    // The host hands the surface to the overlay separately from the dialog, so the strip's width
    // could drift from the sidebar's without any other check here noticing.
    EXPECT_NEAR(strip.size.width, 220, 0.5);
  }
}

TEST(SettingsDialog, SelectedRowIsTintedOverTheStripInBothAppearances) {
  for (bool dark : {false, true}) {
    tavrin_testing::CoreHome home;
    SettingsHost host(home, {1100, 820}, dark);
    const QImage image = host.h.image(*host.window);
    const auto row = host.of("settings-tab-Audio");
    // The dialog opens on Audio, so this row is not selected and shows the bare strip.
    const auto other = host.of("settings-tab-Preferences");
    // Sampled 6 in from the right edge, since a point in the middle could hit the label's glyphs.
    // The host's scale is 1, so layout positions serve as pixel positions.
    const QColor selected = image.pixelColor(int(row.right() - 6), int(row.center().y));
    const QColor strip = image.pixelColor(int(other.right() - 6), int(other.center().y));
    const QColor want_strip = dark ? QColor(0x0E, 0x0F, 0x0B) : QColor(0xEB, 0xE8, 0xDF);
    EXPECT_NEAR(strip.red(), want_strip.red(), 2) << dark;
    EXPECT_NEAR(strip.green(), want_strip.green(), 2) << dark;
    // The tint is white at this opacity over the strip. In light, red goes from 235 to 235 + 20 *
    // 0.75 = 250; in dark, from 14 to 14 + 241 * 0.07, about 31. The tolerance of 3 takes up
    // rounding.
    const float a = dark ? 0.07f : 0.75f;
    EXPECT_NEAR(selected.red(), want_strip.red() + (255 - want_strip.red()) * a, 3) << dark;
    EXPECT_NEAR(selected.blue(), want_strip.blue() + (255 - want_strip.blue()) * a, 3) << dark;
  }
}

// Every switch of the App page, by its switch and by its title.
TEST(SettingsAppPage, EverySwitchSavesItsOneSettingThroughTheCore) {
  tavrin_testing::CoreHome home;
  SettingsHost host(home);
  host.select_tab(SettingsTab::App);
  // The member pointer lets one loop read and flip each setting, while the key finds the same
  // setting in the stored file.
  struct Row {
    std::string title, key;
    bool Settings::*field;
  };
  const std::vector<Row> rows = {
      {"Intelligent paste", "isIntelligentPasteEnabled", &Settings::isIntelligentPasteEnabled},
      {"Submit after each transcription", "shouldSubmitAfterTranscription",
       &Settings::shouldSubmitAfterTranscription},
      {"Keep transcription history", "isTranscriptionsEnabled", &Settings::isTranscriptionsEnabled},
      {"Track source apps", "isSourceTrackingEnabled", &Settings::isSourceTrackingEnabled},
  };
  for (const auto& r : rows) {
    const bool before = host.s().settings.*r.field;
    // A copy of all settings before the click. The failed write must leave the core equal to it,
    // and the good write may differ from it in this one field only.
    const Settings others = host.s().settings;
    ASSERT_EQ(switch_state(*host.window, r.title), before) << r.title;
    {
      // A write that fails changes nothing, on screen or in the core.
      FailingWrites failing(home);
      host.click(r.title + " switch");
      // There is no change to wait for, so everything queued is run instead; a switch that flipped
      // by mistake would show by now.
      host.settle();
      EXPECT_EQ(switch_state(*host.window, r.title), before) << r.title;
      EXPECT_EQ(host.core->get_settings(), others) << r.title;
    }
    // The failing scope has ended and its destructor removed the blocking folder, so this same
    // click can save.
    host.click(r.title + " switch");
    // AppState learns of the save through the core's events, so the new value has to be waited
    // for.
    ASSERT_TRUE(host.pump([&] { return host.s().settings.*r.field == !before; })) << r.title;
    EXPECT_EQ(switch_state(*host.window, r.title), !before);
    EXPECT_EQ(preferences_file(home).at(r.key).get<bool>(), !before) << r.title;
    // Nothing else changed.
    Settings expected = others;
    expected.*r.field = !before;
    EXPECT_EQ(host.s().settings, expected) << r.title;
    // A click on the title asks for the opposite of what is shown.
    host.click(r.title + " label");
    // Each row ends at the value it began with, so the next one starts from the same settings.
    ASSERT_TRUE(host.pump([&] { return host.s().settings.*r.field == before; })) << r.title;
    EXPECT_EQ(preferences_file(home).at(r.key).get<bool>(), before);
  }
  // Leaves one setting changed, so the restart below has something to read back that a fresh home
  // would not give.
  host.click("Submit after each transcription switch");
  ASSERT_TRUE(host.pump([&] { return host.s().settings.shouldSubmitAfterTranscription; }));

  // In force after a restart: a new core on the same folder reads it back.
  SettingsHost again(home);
  again.select_tab(SettingsTab::App);
  // The first switch was changed and left so; the second was flipped twice by the loop and must be
  // back at its starting value.
  EXPECT_EQ(switch_state(*again.window, "Submit after each transcription"), true);
  EXPECT_EQ(switch_state(*again.window, "Intelligent paste"), true);
}

// Keys alone: Tab to the App tab, Return opens it; Tab to a switch, Space
// and Return each toggle it through the core.
TEST(SettingsAppPage, TheKeyboardAloneOpensTheTabAndTogglesASwitch) {
  tavrin_testing::CoreHome home;
  SettingsHost host(home);
  fw::Window& w = *host.window;
  const std::function<void()> settle = [&] { host.settle(); };
  auto focused = [&] { return tavrin::testing::focused_label(w); };
  auto press = [&](const char* keys) { tavrin::testing::press_key(w, keys, settle); };
  auto walk_to = [&](const std::string& label) { return tavrin::testing::tab_to(w, label, 80, settle); };
  ASSERT_TRUE(walk_to("App"));
  press("enter");
  ASSERT_EQ(host.view().current_tab(), SettingsTab::App);
  const std::string title = "Keep transcription history";
  ASSERT_TRUE(walk_to(title));
  const bool before = host.s().settings.isTranscriptionsEnabled;
  // Space comes first and flips the value, then Return brings it back, so each key has a change of
  // its own to prove.
  for (const char* keys : {"space", "enter"}) {
    // The string_view makes this compare the text; two const char pointers would compare
    // addresses.
    const bool want = keys == std::string_view("space") ? !before : before;
    press(keys);
    ASSERT_TRUE(host.pump([&] { return host.s().settings.isTranscriptionsEnabled == want; })) << keys;
    EXPECT_EQ(switch_state(w, title), want) << keys;
    EXPECT_EQ(preferences_file(home).at("isTranscriptionsEnabled").get<bool>(), want) << keys;
    // Focus must stay on the switch after the toggle, or the next key would go to something else.
    EXPECT_EQ(focused(), title);
  }
}

// A switch row is one Tab stop, its switch: the clickable title beside it
// is not a second one.
TEST(SettingsAppPage, EachSwitchRowIsOneTabStop) {
  tavrin_testing::CoreHome home;
  SettingsHost host(home);
  host.select_tab(SettingsTab::App);
  fw::Window& w = *host.window;
  const std::function<void()> settle = [&] { host.settle(); };
  // The titles come from the accessibility nodes of the last frame, so a switch added to the page
  // is covered without a change here.
  std::vector<std::string> switches;
  for (const auto& n : w.accessibility_nodes())
    if (n.props.role == fw::Role::Switch) switches.push_back(n.props.label);
  // With no switches found, the final loop would check nothing and pass.
  ASSERT_GE(switches.size(), 3u);
  // Once round the window from the App tab, noting every stop.
  ASSERT_TRUE(tavrin::testing::tab_to(w, "App", 80, settle));
  const auto start = *w.accessibility().focused();
  // Copied, because every Tab below draws new frames. The round is over when a stop has this label
  // and role again.
  const auto first = w.accessibility().node(start)->props;
  std::vector<std::pair<fw::Role, std::string>> stops;
  // The limit ends the walk if focus never gets back to the App tab. A switch passed more than
  // once in that time fails its count.
  for (int i = 0; i < 120; ++i) {
    tavrin::testing::press_key(w, "tab", settle);
    const auto at = w.accessibility().focused();
    ASSERT_TRUE(at);
    const auto& props = w.accessibility().node(*at)->props;
    if (props.label == first.label && props.role == first.role) break;
    stops.emplace_back(props.role, props.label);
  }
  for (const auto& title : switches) {
    SCOPED_TRACE(title);
    // Counts stops of any role under this title, so a focusable title beside its switch would make
    // 2. The check after it makes sure that the single stop is the switch.
    const auto on_it =
        std::count_if(stops.begin(), stops.end(), [&](const auto& s) { return s.second == title; });
    EXPECT_EQ(on_it, 1);
    EXPECT_TRUE(std::count(stops.begin(), stops.end(), std::pair{fw::Role::Switch, title}) == 1);
  }
}

TEST(SettingsAppPage, AFailedWriteIsLoggedAndTheSwitchKeepsTheValueInForce) {
  tavrin_testing::CoreHome home;
  SettingsHost host(home);
  host.select_tab(SettingsTab::App);
  // Made after the page is open, so the count below is about the failed write.
  Capture capture;
  {
    FailingWrites failing(home);
    host.click("Keep transcription history switch");
    host.settle();
    // The click asked for off. The core, AppState and the drawn switch are checked one by one, as
    // each could take the new value without the others.
    EXPECT_TRUE(host.core->get_settings().isTranscriptionsEnabled);
    EXPECT_TRUE(host.s().settings.isTranscriptionsEnabled);
    EXPECT_EQ(switch_state(*host.window, "Keep transcription history"), true);
    const auto records = capture.records_for("tavrin::features::settings");
    // An assert, because records[0] is read next.
    ASSERT_EQ(records.size(), 1u);
    // rfind with position 0 is a starts-with test; the size check after it requires a reason
    // behind the prefix.
    EXPECT_EQ(records[0].message.rfind("could not save settings: ", 0), 0u) << records[0].message;
    EXPECT_GT(records[0].message.size(), std::string("could not save settings: ").size());
  }
  // Writable again: the same click now saves.
  host.click("Keep transcription history switch");
  ASSERT_TRUE(host.pump([&] { return !host.s().settings.isTranscriptionsEnabled; }));
  EXPECT_FALSE(preferences_file(home).at("isTranscriptionsEnabled").get<bool>());
}

TEST(SettingsAppPage, PermissionRowsFollowTheDisplayServer) {
  {
    tavrin_testing::CoreHome home;  // X11
    SettingsHost host(home);
    host.select_tab(SettingsTab::App);
    EXPECT_TRUE(host.find("Microphone"));
    EXPECT_FALSE(host.find("Text insertion"));
    EXPECT_FALSE(host.find("Global shortcuts"));
    EXPECT_TRUE(host.shows("Allowed"));
    EXPECT_FALSE(host.shows("Not available"));
  }
  {
    tavrin_testing::CoreHome home;  // another Wayland compositor
    // Set before the host opens the core, so the page's first drawing already rests on these
    // values.
    home.desktop().set_display_server("wayland");
    home.desktop().set_permissions(
        {PermissionState::Granted, PermissionState::Unavailable, PermissionState::Unavailable});
    SettingsHost host(home);
    host.select_tab(SettingsTab::App);
    for (auto id : {"Microphone", "Text insertion", "Global shortcuts"}) EXPECT_TRUE(host.find(id)) << id;
    int allowed = 0, unavailable = 0;
    for (const auto& t : host.texts()) {
      // Each comparison adds 0 or 1. One granted and two unavailable permissions must give exactly
      // 1 and 2.
      allowed += t.text == "Allowed";
      unavailable += t.text == "Not available";
    }
    EXPECT_EQ(allowed, 1);
    EXPECT_EQ(unavailable, 2);
    // A permission granted later shows on the next poll.
    home.desktop().set_permissions(
        {PermissionState::Granted, PermissionState::Granted, PermissionState::Granted});
    // Nothing is clicked and no tab is reopened: the page has to pick up the change by itself
    // within pump's 5 seconds.
    ASSERT_TRUE(host.pump([&] { return !host.shows("Not available"); }));
  }
  {
    tavrin_testing::CoreHome home;
    home.desktop().set_display_server("wayland");
    // Only text insertion gets an address, so only its row may offer the button that opens the
    // settings.
    home.desktop().set_permission_settings_url(PermissionKind::TextInsertion,
                                               "https://example.test/permissions");
    SettingsHost host(home);
    host.select_tab(SettingsTab::App);
    ASSERT_TRUE(host.find("open-Text insertion-settings"));
    EXPECT_FALSE(host.find("open-Microphone-settings"));
    host.click("open-Text insertion-settings");
    ASSERT_TRUE(host.pump([&] { return !host.urls.empty(); }));
    // The host's open_url hook collects addresses instead of opening them. A single entry shows
    // that one click opens the page once.
    EXPECT_EQ(host.urls, std::vector<std::string>{"https://example.test/permissions"});
  }
}

TEST(SettingsPreferencesPage, RulesSwitchOffAndOnThroughTheCoreAndAFailedWriteChangesNothing) {
  tavrin_testing::CoreHome home;
  SettingsHost host(home);
  host.select_tab(SettingsTab::Preferences);
  using enum tavrin_core::settings::PromptGuidanceRule;
  for (auto title :
       {"Keep every constraint", "Use your final answer", "Drop tangents", "Write names exactly",
        "Never invent details", "Ask for variations", "Remove swearing", "Write version numbers"})
    EXPECT_EQ(switch_state(*host.window, title), true) << title;

  // Every rule keeps its value when the write fails.
  for (auto title :
       {"Keep every constraint", "Use your final answer", "Drop tangents", "Write names exactly",
        "Never invent details", "Ask for variations", "Remove swearing", "Write version numbers"}) {
    // Made anew for each rule, so every click meets a blocked write of its own.
    FailingWrites failing(home);
    host.click(std::string(title) + " switch");
    host.settle();
    EXPECT_EQ(switch_state(*host.window, title), true) << title;
  }
  // The settings store the rules that are off, so an empty list means that all of them are still
  // on.
  EXPECT_TRUE(host.core->get_settings().disabledPromptGuidanceRules.empty());

  host.click("Write names exactly switch");
  // Each click is waited for before the next, so every change builds on the list the one before it
  // left.
  ASSERT_TRUE(host.pump([&] { return !host.s().settings.disabledPromptGuidanceRules.empty(); }));
  host.click("Never invent details label");
  ASSERT_TRUE(host.pump([&] { return host.s().settings.disabledPromptGuidanceRules.size() == 2; }));
  // Clicked last, yet expected first in the file: the order of the clicks must not decide the
  // stored order.
  host.click("Drop tangents switch");
  ASSERT_TRUE(host.pump([&] { return host.s().settings.disabledPromptGuidanceRules.size() == 3; }));
  // Stored in the rules' order.
  EXPECT_EQ(preferences_file(home).at("disabledPromptGuidanceRules"),
            nlohmann::json::array({"drop_tangents", "exact_names", "no_invention"}));
  EXPECT_EQ(switch_state(*host.window, "Write names exactly"), false);

  {
    FailingWrites failing(home);
    Capture capture;
    // Asks to turn the rule back on. As the write fails, all three rules must stay in the list,
    // and one failed click must log one record.
    host.click("Write names exactly label");
    host.settle();
    EXPECT_EQ(switch_state(*host.window, "Write names exactly"), false);
    EXPECT_EQ(host.core->get_settings().disabledPromptGuidanceRules,
              (std::vector{drop_tangents, exact_names, no_invention}));
    EXPECT_EQ(capture.records_for("tavrin::features::settings").size(), 1u);
  }
  // Now the write succeeds: only this rule leaves the list, and the other two keep their order.
  host.click("Write names exactly label");
  ASSERT_TRUE(host.pump([&] { return host.s().settings.disabledPromptGuidanceRules.size() == 2; }));
  EXPECT_EQ(host.s().settings.disabledPromptGuidanceRules, (std::vector{drop_tangents, no_invention}));

  SettingsHost again(home);
  again.select_tab(SettingsTab::Preferences);
  EXPECT_EQ(switch_state(*again.window, "Drop tangents"), false);
  EXPECT_EQ(switch_state(*again.window, "Write names exactly"), true);
}

TEST(SettingsGallery, EveryTabLightAndDarkAtScalesOneAndTwo) {
  tavrin_testing::CoreHome home;
  SettingsHost host(home, {1100, 820});
  const fs::path dir = fs::path(kBuildDir) / "gallery";
  // Saving a picture does not create its folder, so it has to exist first.
  fs::create_directories(dir);
  for (bool dark : {false, true})
    for (int scale : {1, 2}) {
      // Theme and scale change under a window that is already open; one host serves all four
      // passes.
      host.app().set_global(theme::Theme::for_appearance(dark));
      host.window->resize({1100, 820}, static_cast<float>(scale));
      auto save = [&](const std::string& name) {
        // Refreshed and settled first, so the picture shows the new theme and scale with no
        // animation half done.
        host.window->refresh();
        host.settle();
        const auto file = dir / fmt::format("settings-{}-{}@{}x.png", name, dark ? "dark" : "light", scale);
        EXPECT_TRUE(host.h.image(*host.window).save(QString::fromStdString(file.string()), "PNG")) << file;
      };
      for (auto tab : all_tabs) {
        host.select_tab(tab);
        save(std::string(label(tab)));
      }
      // The open states: the language picker, a menu, the export form.
      host.select_tab(SettingsTab::Audio);
      host.click("language-field");
      save("Audio-language-picker");
      // Closes the picker, so the click on the next field does not meet it still open.
      host.press("escape");
      host.click("other-audio-field");
      save("Audio-menu");
      host.press("escape");
      host.select_tab(SettingsTab::App);
      host.click("export-backup-button");
      host.click("include-app-settings");
      host.click("save-backup");
      save("App-export-form");
    }
}

}  // namespace
}  // namespace tavrin::testing
