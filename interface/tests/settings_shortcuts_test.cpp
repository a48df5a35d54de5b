// The Shortcuts tab on a real core: the seven shortcuts as tiles and rows,
// recording through the application-wide interceptor (the core consumes no
// shortcuts meanwhile), refusals of a shortcut another action uses, failed
// saves, "Reset to defaults", leaving the tab while recording, and gallery
// pictures of the page at rest, recording and refusing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/support/log.h"
#include "interface/features/settings/shortcuts/components.h"
#include "interface/features/settings/shortcuts/shortcuts_page.h"
#include "interface/tests/settings_fixture.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using features::settings::shortcuts::ListeningSlot;
using features::settings::shortcuts::ShortcutsPage;
using features::settings::shortcuts::title;
using tavrin_core::shortcut::HotkeyShortcut;
using tavrin_core::shortcut::ShortcutKind;
using tavrin_core::shortcut::ShortcutModifier;
using tavrin_core::shortcut::Shortcuts;
using tavrin_core::support::log::Capture;
using M = ShortcutModifier;

constexpr ShortcutKind kAll[] = {ShortcutKind::Dictation,
                                 ShortcutKind::AnchoredDictation,
                                 ShortcutKind::DictationSession,
                                 ShortcutKind::ResumeLastSession,
                                 ShortcutKind::SessionPause,
                                 ShortcutKind::SessionSettings,
                                 ShortcutKind::CopyLatestTranscription};

std::string item(ShortcutKind kind) { return "shortcut-" + std::string(title(kind)); }

class ShortcutsTab : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<SettingsHost>(home);
    host->select_tab(SettingsTab::Shortcuts);
  }

  const tavrin_core::settings::Settings& settings() { return host->s().settings; }
  bool recording_mode() { return host->core->get_app_state().is_recording_shortcut; }
  std::size_t consumed() { return home.desktop().consumed_shortcuts().back().size(); }

  // The texts painted inside an item, in painting order.
  std::vector<std::string> texts_in(ShortcutKind kind) {
    const auto box = host->of(item(kind));
    std::vector<std::string> out;
    for (const auto& t : host->texts())
      if (box.contains(t.bounds.center())) out.push_back(t.text);
    return out;
  }
  // The key caps of an item: its texts but the title and subtitle.
  std::vector<std::string> caps(ShortcutKind kind) {
    auto out = texts_in(kind);
    std::erase_if(out, [&](const std::string& t) {
      return t == title(kind) || t == features::settings::shortcuts::subtitle(kind);
    });
    return out;
  }
  bool shows_esc(ShortcutKind kind) {
    auto esc = host->find("shortcut-esc");
    return esc && host->of(item(kind)).contains(esc->center());
  }
  std::string accessible_label(ShortcutKind kind) {
    const auto box = host->of(item(kind));
    for (const auto& n : host->window->accessibility_nodes())
      if (n.props.role == fw::Role::Button && n.bounds == box) return n.props.label;
    return {};
  }
  void press(std::string key, fw::Modifiers modifiers = {}) {
    fw::Keystroke k;
    k.key = std::move(key);
    k.modifiers = modifiers;
    host->window->dispatch_key_down({k, false});
    host->frame();
  }
  void modifiers(fw::Modifiers m) {
    host->window->dispatch_modifiers(m);
    host->frame();
  }
  void advance(std::chrono::milliseconds by) {
    host->app().advance_clock(by);
    host->frame();
  }
  bool applied(const std::function<bool(const Shortcuts&)>& done) {
    return host->pump([&] { return done(settings().shortcuts); });
  }

  tavrin_testing::CoreHome home;
  std::unique_ptr<SettingsHost> host;
};

const fw::Modifiers kCtrl{.control = true}, kAlt{.alt = true}, kCtrlShift{.control = true, .shift = true};

TEST_F(ShortcutsTab, ShowsTheSevenShortcutsAsTilesAndGroupedRows) {
  using V = std::vector<std::string>;
  EXPECT_EQ(caps(ShortcutKind::Dictation), V{"Right Ctrl"});
  EXPECT_EQ(caps(ShortcutKind::AnchoredDictation), (V{"Alt", "Space"}));
  EXPECT_EQ(caps(ShortcutKind::DictationSession), (V{"Alt", "D"}));
  EXPECT_EQ(caps(ShortcutKind::SessionPause), (V{"Alt", "P"}));
  EXPECT_EQ(caps(ShortcutKind::SessionSettings), (V{"Alt", "I"}));
  EXPECT_EQ(caps(ShortcutKind::ResumeLastSession), (V{"Alt", "Shift", "D"}));
  EXPECT_EQ(caps(ShortcutKind::CopyLatestTranscription), (V{"Alt", "C"}));
  EXPECT_EQ(texts_in(ShortcutKind::Dictation),
            (V{"Right Ctrl", "Dictation", "Hold to talk, release to paste."}));
  EXPECT_EQ(accessible_label(ShortcutKind::ResumeLastSession), "Resume last Session shortcut, Alt Shift D");
  EXPECT_EQ(accessible_label(ShortcutKind::Dictation), "Dictation shortcut, Right Ctrl");

  // Three tiles side by side, equal in width and 1 px apart; then the groups
  // "While recording" (pause, settings) and "Anytime" (resume, copy).
  const auto a = host->of(item(ShortcutKind::Dictation)), b = host->of(item(ShortcutKind::AnchoredDictation)),
             c = host->of(item(ShortcutKind::DictationSession));
  EXPECT_FLOAT_EQ(a.top(), c.top());
  EXPECT_NEAR(a.size.width, c.size.width, 0.5);
  EXPECT_NEAR(b.left() - a.right(), 1, 0.01);
  // Rows of one group lie a hairline apart; the groups lie further apart.
  auto top = [&](ShortcutKind kind) { return host->of(item(kind)).top(); };
  auto bottom = [&](ShortcutKind kind) { return host->of(item(kind)).bottom(); };
  EXPECT_GT(top(ShortcutKind::SessionPause), c.bottom() + 24);
  EXPECT_NEAR(top(ShortcutKind::SessionSettings) - bottom(ShortcutKind::SessionPause), 1, 0.01);
  EXPECT_GT(top(ShortcutKind::ResumeLastSession), bottom(ShortcutKind::SessionSettings) + 24);
  EXPECT_NEAR(top(ShortcutKind::CopyLatestTranscription) - bottom(ShortcutKind::ResumeLastSession), 1, 0.01);
  EXPECT_GE(host->of(item(ShortcutKind::SessionPause)).size.height, 52);
  EXPECT_LT(bottom(ShortcutKind::CopyLatestTranscription), host->of("reset-shortcuts").top());
  for (auto kind : kAll) EXPECT_FALSE(shows_esc(kind)) << title(kind);
}

TEST_F(ShortcutsTab, ClicksStartMoveAndStopRecordingAndTheCoreConsumesNothingMeanwhile) {
  EXPECT_FALSE(recording_mode());
  EXPECT_EQ(consumed(), 7u);
  // A point of a row's left padding, clear of its corners and texts.
  auto pixel = [&](ShortcutKind kind) {
    const auto b = host->of(item(kind));
    return host->h.image(*host->window)
        .pixelColor(static_cast<int>(b.left() + 6), static_cast<int>(b.center().y));
  };
  const auto rest = pixel(ShortcutKind::SessionPause);

  host->click(item(ShortcutKind::SessionPause));
  EXPECT_TRUE(recording_mode());
  EXPECT_EQ(consumed(), 0u);
  EXPECT_TRUE(shows_esc(ShortcutKind::SessionPause));
  EXPECT_TRUE(host->find("listening-slot"));
  EXPECT_TRUE(caps(ShortcutKind::SessionPause).empty());
  // Only the recording item is tinted.
  host->window->dispatch_mouse_move({{1, 1}, std::nullopt, {}});
  host->settle();
  EXPECT_NE(pixel(ShortcutKind::SessionPause), rest);
  EXPECT_EQ(pixel(ShortcutKind::SessionSettings), rest);

  // Another item takes the recording over; the core stays in recording mode.
  host->click(item(ShortcutKind::Dictation));
  EXPECT_TRUE(shows_esc(ShortcutKind::Dictation));
  EXPECT_FALSE(shows_esc(ShortcutKind::SessionPause));
  EXPECT_EQ((std::vector<std::string>{"Alt", "P"}), caps(ShortcutKind::SessionPause));
  EXPECT_TRUE(recording_mode());

  // The recording item again stops it.
  host->click(item(ShortcutKind::Dictation));
  EXPECT_FALSE(recording_mode());
  EXPECT_EQ(consumed(), 7u);
  EXPECT_FALSE(host->find("shortcut-esc"));
  EXPECT_EQ(caps(ShortcutKind::Dictation), std::vector<std::string>{"Right Ctrl"});
}

TEST_F(ShortcutsTab, ARecordedShortcutIsStoredThroughTheCore) {
  host->click(item(ShortcutKind::SessionSettings));
  // Held modifiers show as caps before the key.
  modifiers(kCtrlShift);
  EXPECT_EQ(caps(ShortcutKind::SessionSettings), (std::vector<std::string>{"Ctrl", "Shift"}));
  EXPECT_TRUE(host->find("listening-slot"));
  press("!", kCtrlShift);
  ASSERT_TRUE(applied([](const Shortcuts& s) {
    return s.sessionSettings == HotkeyShortcut::create("Digit1", {M::Ctrl, M::Shift});
  }));
  EXPECT_FALSE(recording_mode());
  EXPECT_EQ(home.desktop().consumed_shortcuts().back().at(5),
            HotkeyShortcut::create("Digit1", {M::Ctrl, M::Shift}));
  EXPECT_EQ(caps(ShortcutKind::SessionSettings), (std::vector<std::string>{"Ctrl", "Shift", "1"}));
  EXPECT_EQ(accessible_label(ShortcutKind::SessionSettings), "Session settings shortcut, Ctrl Shift 1");
  std::ifstream in(home.data_folder() / "preferences.json");
  EXPECT_EQ(nlohmann::json::parse(in).at("settings").at("shortcuts").at("sessionSettings"),
            nlohmann::json::parse(R"({"key": "Digit1", "modifiers": ["ctrl", "shift"]})"));

  // A combination equal to the item's own shortcut is taken as it is.
  host->click(item(ShortcutKind::SessionSettings));
  press("1", kCtrlShift);
  EXPECT_FALSE(recording_mode());
  EXPECT_FALSE(host->shows("Already in use"));
}

TEST_F(ShortcutsTab, KeysThatCannotBeShortcutsPassOnAndEscapeCancels) {
  const Shortcuts before = settings().shortcuts;
  host->click(item(ShortcutKind::AnchoredDictation));
  // A plain letter, Enter and a modifier alone record nothing.
  press("k");
  press("enter");
  modifiers(kCtrl);
  press("control", kCtrl);
  modifiers({});
  EXPECT_TRUE(recording_mode());
  // Tab passes on: it moves the focus inside the dialog as usual.
  const auto focused = host->window->focused();
  press("tab");
  EXPECT_NE(host->window->focused(), focused);
  EXPECT_TRUE(recording_mode());
  // A lone Fn is never taken (no desktop can grab it), even with Ctrl held.
  modifiers({.control = true, .function = true});
  modifiers({});
  EXPECT_TRUE(recording_mode());
  // Escape, with or without modifiers, ends recording; the dialog stays.
  press("escape", kAlt);
  EXPECT_FALSE(recording_mode());
  EXPECT_EQ(host->dismissed, 0);
  EXPECT_EQ(host->core->get_settings().shortcuts, before);
  host->click(item(ShortcutKind::AnchoredDictation));
  press("escape");
  EXPECT_FALSE(recording_mode());
  EXPECT_EQ(host->dismissed, 0);
  // Not recording, Escape closes the dialog as before.
  press("escape");
  EXPECT_EQ(host->dismissed, 1);
}

TEST_F(ShortcutsTab, AShortcutAnotherActionUsesIsRefusedForItsFullTimeEachTime) {
  host->click(item(ShortcutKind::Dictation));
  // alt+D belongs to the session.
  press("d", kAlt);
  EXPECT_EQ(caps(ShortcutKind::Dictation), std::vector<std::string>{"Already in use"});
  EXPECT_TRUE(recording_mode());
  advance(1000ms);
  EXPECT_TRUE(host->shows("Already in use"));
  // A second refusal before the first has gone: it too stays 1.4 s.
  press("p", kAlt);
  advance(1000ms);
  EXPECT_TRUE(host->shows("Already in use")) << "the first refusal's timer cleared the second notice";
  advance(399ms);
  EXPECT_TRUE(host->shows("Already in use"));
  advance(2ms);
  EXPECT_FALSE(host->shows("Already in use"));
  EXPECT_TRUE(host->find("listening-slot"));
  EXPECT_EQ(settings().shortcuts.dictation, HotkeyShortcut::create("ControlRight"));

  // Still recording: a free combination is taken at once.
  press("j", kCtrl);
  ASSERT_TRUE(
      applied([](const Shortcuts& s) { return s.dictation == HotkeyShortcut::create("KeyJ", {M::Ctrl}); }));
  EXPECT_FALSE(recording_mode());

  // A refusal on one item whose timer runs out after the recording moved on
  // leaves the new item's notice alone.
  host->click(item(ShortcutKind::CopyLatestTranscription));
  press("p", kAlt);
  host->click(item(ShortcutKind::SessionSettings));
  advance(1000ms);
  press("d", kAlt);
  advance(1000ms);
  EXPECT_EQ(caps(ShortcutKind::SessionSettings), std::vector<std::string>{"Already in use"});
}

TEST_F(ShortcutsTab, AFailedSaveIsLoggedAndEndsRecordingWithTheOldShortcut) {
  host->click(item(ShortcutKind::CopyLatestTranscription));
  {
    FailingWrites failing(home);
    Capture capture;
    press("c", kCtrl);
    const auto records = capture.records_for("tavrin::features::settings::shortcuts");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message.rfind("could not save the shortcut: ", 0), 0u) << records[0].message;
  }
  EXPECT_FALSE(recording_mode());
  EXPECT_EQ(host->core->get_settings().shortcuts.copyLatestTranscription,
            HotkeyShortcut::create("KeyC", {M::Alt}));
  EXPECT_EQ(caps(ShortcutKind::CopyLatestTranscription), (std::vector<std::string>{"Alt", "C"}));
}

TEST_F(ShortcutsTab, ResetToDefaultsStopsRecordingFirstAndRestoresAllSeven) {
  host->click(item(ShortcutKind::SessionPause));
  press("9", kCtrl);
  host->click(item(ShortcutKind::DictationSession));
  press("s", {.control = true, .alt = true});
  ASSERT_TRUE(applied([](const Shortcuts& s) { return s.dictationSession.key == "KeyS"; }));

  host->click(item(ShortcutKind::AnchoredDictation));
  ASSERT_EQ(consumed(), 0u);
  {
    FailingWrites failing(home);
    Capture capture;
    host->click("reset-shortcuts");
    EXPECT_EQ(capture.records_for("tavrin::features::settings::shortcuts").size(), 1u);
    EXPECT_TRUE(capture.contains(
        spdlog::level::err, "tavrin::features::settings::shortcuts",
        "could not reset the shortcuts: " + host->core->reset_shortcuts_to_defaults().error().message()));
  }
  EXPECT_EQ(settings().shortcuts.sessionPause.key, "Digit9");

  host->click(item(ShortcutKind::AnchoredDictation));
  const std::size_t handed_over = home.desktop().consumed_shortcuts().size();
  host->click("reset-shortcuts");
  ASSERT_TRUE(applied([](const Shortcuts& s) { return s == Shortcuts::defaults(); }));
  EXPECT_FALSE(recording_mode());
  // Out of recording mode first (all seven consumed again), then the reset
  // hands the defaults over: no question asked in between.
  const auto lists = home.desktop().consumed_shortcuts();
  ASSERT_EQ(lists.size(), handed_over + 2);
  EXPECT_EQ(lists[handed_over].size(), 7u);
  EXPECT_EQ(lists[handed_over].at(4), HotkeyShortcut::create("Digit9", {M::Ctrl}));
  EXPECT_EQ(lists[handed_over + 1].at(4), HotkeyShortcut::create("KeyP", {M::Alt}));
  EXPECT_EQ(caps(ShortcutKind::SessionPause), (std::vector<std::string>{"Alt", "P"}));
  EXPECT_EQ(caps(ShortcutKind::DictationSession), (std::vector<std::string>{"Alt", "D"}));
}

TEST_F(ShortcutsTab, LeavingTheTabOrClosingTheDialogWhileRecordingEndsRecordingMode) {
  host->click(item(ShortcutKind::ResumeLastSession));
  ASSERT_TRUE(recording_mode());
  host->select_tab(SettingsTab::App);
  EXPECT_FALSE(recording_mode());
  EXPECT_EQ(consumed(), 7u);
  // No interceptor stays behind: a key now goes to the App page as usual.
  press("d", kAlt);
  EXPECT_EQ(settings().shortcuts, Shortcuts::defaults());

  host->select_tab(SettingsTab::Shortcuts);
  host->click(item(ShortcutKind::ResumeLastSession));
  ASSERT_TRUE(recording_mode());
  host->dialog = {};
  host->frame();
  EXPECT_FALSE(recording_mode());
  EXPECT_EQ(consumed(), 7u);
}

TEST(ShortcutsListeningSlot, PulsesOverOnePointSixSeconds) {
  EXPECT_FLOAT_EQ(ListeningSlot::opacity(0), 1);
  EXPECT_NEAR(ListeningSlot::opacity(0.8), 0.35, 1e-5);
  EXPECT_NEAR(ListeningSlot::opacity(0.4), 1 - 0.65 * 0.5, 1e-5);
  EXPECT_NEAR(ListeningSlot::opacity(1.2), ListeningSlot::opacity(0.4), 1e-5);
  EXPECT_NEAR(ListeningSlot::opacity(1.6 + 0.3), ListeningSlot::opacity(0.3), 1e-5);
}

TEST(ShortcutsGallery, AtRestRecordingAndRefusingLightAndDark) {
  tavrin_testing::CoreHome home;
  SettingsHost host(home, {1100, 820});
  const fs::path dir = fs::path(kBuildDir) / "gallery";
  fs::create_directories(dir);
  for (bool dark : {false, true})
    for (int scale : {1, 2}) {
      host.app().set_global(theme::Theme::for_appearance(dark));
      host.window->resize({1100, 820}, static_cast<float>(scale));
      host.select_tab(SettingsTab::Shortcuts);
      auto save = [&](const std::string& name) {
        host.window->refresh();
        host.frame();
        const auto file = dir / fmt::format("shortcuts-{}-{}@{}x.png", name, dark ? "dark" : "light", scale);
        EXPECT_TRUE(host.h.image(*host.window).save(QString::fromStdString(file.string()), "PNG")) << file;
      };
      host.settle();
      save("rest");
      host.click(item(ShortcutKind::AnchoredDictation));
      host.window->dispatch_modifiers({.control = true, .alt = true});
      host.settle();
      save("recording-tile");
      host.window->dispatch_modifiers({});
      host.click(item(ShortcutKind::SessionPause));
      host.window->dispatch_modifiers({.control = true});
      host.settle();
      save("recording-row");
      fw::Keystroke k;
      k.key = "d";
      k.modifiers.alt = true;
      host.window->dispatch_modifiers({});
      host.window->dispatch_key_down({k, false});
      host.frame();
      save("refused");
      host.click(item(ShortcutKind::SessionPause));
    }
}

}  // namespace
}  // namespace tavrin::testing
