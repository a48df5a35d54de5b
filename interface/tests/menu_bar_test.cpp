// The application menu's actions through the real key dispatch, and the
// update alerts against the loopback update feed of a real core.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/runtime/runtime.h"
#include "interface/features/main_window/main_content.h"
#include "interface/features/menu_bar/alert.h"
#include "interface/features/menu_bar/app_menu.h"
#include "interface/features/menu_bar/update.h"
#include "interface/tests/menu_bar_fixture.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using features::menu_bar::alert::MenuBarAlert;
using menu_bar_testing::Shell;
using menu_bar_testing::ShellOptions;
using tavrin_core::state::AppStateSnapshot;
using tavrin_core::state::UpdateState;
using tavrin_core::updates::UpdateCheck;
namespace update = features::menu_bar::update;

// Needs no Shell, since update_check and prompt are checked as plain mappings from a result to
// texts. The error case passes its text through as the message, while the three kinds put the
// version into a fixed sentence.
TEST(MenuBarAlert, EveryCheckResultHasItsTexts) {
  struct Case {
    std::expected<UpdateCheck, std::string> result;
    std::string title, message;
  };
  const std::vector<Case> cases = {
      {std::unexpected(std::string("The update feed answered 500.")), "Update Error!",
       "The update feed answered 500."},
      {UpdateCheck{UpdateCheck::Kind::UpToDate, "1.0.70"}, "You\u2019re up to date!",
       "Tavrin 1.0.70 is currently the newest version available."},
      {UpdateCheck{UpdateCheck::Kind::Ready, "1.0.71"}, "A new version of Tavrin is ready to install!",
       "Tavrin 1.0.71 has been downloaded. Choose Restart to Update to install it."},
      {UpdateCheck{UpdateCheck::Kind::Available, "1.0.71"}, "A new version of Tavrin is available!",
       "This copy of Tavrin cannot update itself. Download Tavrin 1.0.71 from https://tavrin.app."},
  };
  for (const auto& c : cases) {
    const auto alert = MenuBarAlert::update_check(c.result);
    EXPECT_EQ(alert.title, c.title);
    EXPECT_EQ(alert.message, c.message);
    // The title becomes the prompt's message and the alert's message becomes its detail, so the
    // two fields called "message" hold different texts.
    const auto prompt = alert.prompt();
    EXPECT_EQ(prompt.level, framework::PromptLevel::Info);
    EXPECT_EQ(prompt.message, c.title);
    EXPECT_EQ(prompt.detail, c.message);
    ASSERT_EQ(prompt.buttons.size(), 1u);
    EXPECT_EQ(prompt.buttons[0].label, "OK");
  }
}

TEST(AppMenu, TheActionsAreRegisteredAndThreeKeysBoundWithoutContext) {
  Shell shell;
  const auto names = shell.app().actions().names();
  for (const char* name :
       {"app_menu::OpenSettings", "app_menu::CloseWindow", "app_menu::InstallUpdate",
        "app_menu::CheckForUpdates", "app_menu::About", "app_menu::Hide", "app_menu::HideOthers",
        "app_menu::ShowAll", "app_menu::Minimize", "app_menu::Zoom"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    // Being listed is not enough: the registry must also build the action from its name, and the
    // built action must report that same name.
    auto built = shell.app().actions().build(name);
    ASSERT_TRUE(built) << name;
    EXPECT_EQ(built->name(), name);
  }
  struct Binding {
    const char* action;
    const char* keys;
  };
  for (const auto& b : std::vector<Binding>{{"app_menu::OpenSettings", "ctrl-,"},
                                            {"app_menu::CloseWindow", "ctrl-w"},
                                            {"app_menu::InstallUpdate", "ctrl-r"}}) {
    const auto bindings = shell.app().keymap().bindings_for_action(b.action);
    // Exactly one binding each, asserted before the list is indexed; a second key for the same
    // action would fail here.
    ASSERT_EQ(bindings.size(), 1u) << b.action;
    ASSERT_EQ(bindings[0]->keystrokes.size(), 1u);
    EXPECT_EQ(bindings[0]->keystrokes[0].to_string(), b.keys);
    EXPECT_FALSE(bindings[0]->context) << "applies in every window";
  }
  EXPECT_TRUE(shell.app().keymap().bindings_for_action("app_menu::About").empty());
}

// A window that is not the main one, as a panel is.
framework::Window& open_panel(Shell& shell) {
  // The panel is not stored in shell.main, which the main_window hook hands to the menus, so for
  // them it is not the main window.
  return shell.harness.open({400, 127}, [](framework::Window&, framework::App&) -> framework::AnyElement {
    return framework::div().id("panel").size_full();
  });
}

TEST(AppMenu, CtrlCommaFromAnyWindowShowsTheMainWindowWithTheSettings) {
  Shell shell;
  auto& panel = open_panel(shell);
  ASSERT_FALSE(shell.main);
  EXPECT_TRUE(shell.press(panel, "ctrl-,"));
  // The outcome is checked only after the interface queue has run dry, because the key press may
  // leave work queued there.
  shell.app().run_until_idle();
  ASSERT_TRUE(shell.main) << "the main window opens";
  EXPECT_TRUE(shell.s().settings_open);

  // Closed again and the dialog gone: the keys bring both back.
  shell.app().close_window(*shell.main);
  // Resets the flag by hand, so that a true value later can only come from the second key press.
  shell.state.update(
      shell.app(), [](state::AppState& s, framework::Context<state::AppState>&) { s.settings_open = false; });
  shell.app().run_until_idle();
  ASSERT_FALSE(shell.main);
  int notified = 0;
  // Observes only after the queue has emptied, so notifications from the reset above are not
  // counted.
  auto observing = shell.app().observe(shell.state, [&](framework::App&) { ++notified; });
  EXPECT_TRUE(shell.press(panel, "ctrl-,"));
  shell.app().run_until_idle();
  EXPECT_TRUE(shell.main);
  EXPECT_TRUE(shell.s().settings_open);
  EXPECT_GE(notified, 1) << "observers hear of the settings request";
  // The show_main_window hook ran once for each of the two key presses.
  EXPECT_EQ(shell.shows, 2);
}

TEST(AppMenu, CtrlWClosesTheActiveMainWindowAndNeverAPanel) {
  Shell shell;
  auto& main = shell.open_main();
  auto& panel = open_panel(shell);

  // With no active window nothing happens.
  EXPECT_TRUE(shell.press(main, "ctrl-w"));
  shell.app().run_until_idle();
  EXPECT_EQ(shell.app().windows().size(), 2u);

  // A panel that is active stays: panels close through the core.
  panel.set_active(true);
  EXPECT_TRUE(shell.press(panel, "ctrl-w"));
  shell.app().run_until_idle();
  EXPECT_EQ(shell.app().windows().size(), 2u);
  EXPECT_TRUE(shell.main);

  // The active main window closes, whichever window the keys came to.
  panel.set_active(false);
  main.set_active(true);
  EXPECT_TRUE(shell.press(panel, "ctrl-w"));
  shell.app().run_until_idle();
  // The on_closed subscription made in open_main sets shell.main to null, so this also shows that
  // the close was reported.
  EXPECT_FALSE(shell.main);
  ASSERT_EQ(shell.app().windows().size(), 1u);
  EXPECT_EQ(shell.app().windows().front(), &panel);
}

// Waits for a check of the core to end (the quiet one at start-up, say).
void check_directly(Shell& shell) {
  // The outer result tells whether the wait succeeded, the inner one whether the check did.
  // Nothing here runs the interface queue, so a caller has to pump before it reads AppState;
  // set_snapshot does so.
  auto result = shell.core->runtime().block_on(shell.core->check_for_updates());
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << (*result).error().message();
}

TEST(AppMenu, CtrlRInstallsWhateverTheStateWhileTheUpdateRowChecksAfterAFailure) {
  Shell shell;
  auto& main = shell.open_main();
  // Failed: "ctrl-r" asks the core to install, which has nothing to install.
  ASSERT_TRUE(shell.set_snapshot([](AppStateSnapshot& s) { s.update = UpdateState::failed("disk full"); }));
  EXPECT_TRUE(shell.press(main, "ctrl-r"));
  // The condition is never true, so the queue runs for the whole 200 ms and a wrongly shown prompt
  // gets time to appear. The false return is expected and ignored.
  shell.pump([] { return false; }, 200ms);
  EXPECT_FALSE(main.has_prompt());
  EXPECT_EQ(shell.s().snapshot.update, UpdateState::failed("disk full"));
  // The update row checks again instead, and says what it found.
  update::install_prepared(shell.state, shell.app());
  // The feed still offers the current version from Shell's constructor, so the repeated check ends
  // with the up-to-date alert.
  ASSERT_TRUE(shell.pump([&] { return main.has_prompt(); }));
  EXPECT_TRUE(shell.main_shows("You\u2019re up to date!"));
  shell.click_ok();

  // Ready but blocked by a running dictation: the core says why in a toast.
  shell.feed.offer("1.0.71");
  // Makes the update ready before the recording phase is set, so the running dictation is all that
  // holds the install back.
  check_directly(shell);
  ASSERT_TRUE(shell.set_snapshot(
      [](AppStateSnapshot& s) { s.recording_phase = tavrin_core::state::RecordingPhase::Recording; }));
  EXPECT_TRUE(shell.press(main, "ctrl-r"));
  EXPECT_TRUE(shell.pump([&] { return shell.requests_of<state::window_request::Toast>() == 1; }));
  // The refused install leaves the update ready, which the last step relies on: it installs
  // without another check.
  EXPECT_EQ(shell.s().snapshot.update, UpdateState::ready("1.0.71"));

  // Ready: installed, and the core asks for the restart.
  ASSERT_TRUE(shell.set_snapshot([](AppStateSnapshot& s) { s.recording_phase = {}; }));
  EXPECT_TRUE(shell.press(main, "ctrl-r"));
  EXPECT_TRUE(shell.pump([&] { return !shell.exits.empty(); }, 15s));
  // The EXPECT above does not stop the test, so this guards front() against an empty list.
  ASSERT_FALSE(shell.exits.empty());
  EXPECT_EQ(shell.exits.front(), shell.appimage);
}

TEST(AppMenu, TheSidebarsFailedUpdateRowChecksAgainAndSaysWhatItFound) {
  Shell shell;
  framework::Entity<features::main_window::MainContentView> content;
  auto& main =
      shell.harness.open({1000, 700}, [&](framework::Window& w, framework::App& a) -> framework::AnyElement {
        // The render function runs for every frame, but the view is created only on the first, so
        // later frames keep the same view.
        if (!content) content = features::main_window::MainContentView::create(shell.state, w, a);
        return framework::view(content);
      });
  // This window did not come from open_main, so it is registered by hand; the hooks, main_shows
  // and click_ok all go through shell.main.
  shell.main = &main;
  ASSERT_TRUE(shell.set_snapshot([](AppStateSnapshot& s) { s.update = UpdateState::failed("disk full"); }));
  // The row is looked up by its id and bounds, so a frame with the failed state has to be drawn
  // first.
  main.draw();
  auto row = main.global_id_for(framework::ElementId("update-title-line"));
  ASSERT_TRUE(row) << "no update row";
  const auto at = main.bounds_of(*row)->center();
  main.dispatch_mouse_move({at, std::nullopt, {}});
  main.dispatch_mouse_down({framework::MouseButton::Left, at, {}, 1});
  main.dispatch_mouse_up({framework::MouseButton::Left, at, {}, 1});
  ASSERT_TRUE(shell.pump([&] { return main.has_prompt(); })) << "the retry showed no result";
  EXPECT_TRUE(shell.main_shows("You\u2019re up to date!"));
  shell.click_ok();
  // No on_closed subscription clears the pointer for this window, so it is reset by hand. The
  // window is closed here because its render function refers to the local content, which is
  // destroyed before shell.
  shell.main = nullptr;
  shell.app().close_window(main);
}

TEST(UpdateAlerts, AFailedCheckShowsTheCoresMessageUnchanged) {
  Shell shell;
  shell.feed.fail(500);
  // Fetches the core's own error text to compare with, so the test does not depend on its wording.
  auto direct = shell.core->runtime().block_on(shell.core->check_for_updates());
  ASSERT_TRUE(direct);
  ASSERT_FALSE(*direct);
  const std::string message = direct->error().message();
  update::check(shell.state.read(shell.app()), shell.app());
  // No main window exists yet; the alert has to open one through the show_main_window hook.
  ASSERT_TRUE(shell.pump([&] { return shell.main && shell.main->has_prompt(); }));
  EXPECT_TRUE(shell.main_shows("Update Error!"));
  EXPECT_TRUE(shell.main_shows(message)) << message;
  shell.click_ok();
  EXPECT_FALSE(shell.main->has_prompt());
}

TEST(UpdateAlerts, ACopyThatCannotUpdateItselfNamesTheDownload) {
  ShellOptions options;
  // Leaves the updater without an installer, so a newer version is reported as available instead
  // of ready. Shell also skips its start-up check in this case.
  options.installer = false;
  Shell shell(options);
  shell.feed.offer("1.0.71");
  update::check(shell.state.read(shell.app()), shell.app());
  ASSERT_TRUE(shell.pump([&] { return shell.main && shell.main->has_prompt(); }));
  EXPECT_TRUE(shell.main_shows("A new version of Tavrin is available!"));
  EXPECT_TRUE(shell.main_shows(
      "This copy of Tavrin cannot update itself. Download Tavrin 1.0.71 from https://tavrin.app."));
}

TEST(UpdateAlerts, EveryCheckIsItsOwnAndAlertsWithoutAMainWindowAreDropped) {
  ShellOptions options;
  // The hook still counts each request in shows, but opens nothing.
  options.main_window_opens = false;
  Shell shell(options);
  int dismissed = 0;
  // The dismiss callback must run even if the alert never appears, otherwise a caller waiting for
  // it would never hear back.
  MenuBarAlert{"You\u2019re up to date!", "Tavrin 1.0.70 is currently the newest version available."}.show(
      shell.app(), [&] { ++dismissed; });
  shell.app().run_until_idle();
  EXPECT_EQ(dismissed, 1) << "dropped at once";
  EXPECT_EQ(shell.shows, 1);
  for (auto* w : shell.app().windows()) EXPECT_FALSE(w->has_prompt());

  // Two checks: two trips to the feed, each with its own alert attempt.
  update::check(shell.state.read(shell.app()), shell.app());
  update::check(shell.state.read(shell.app()), shell.app());
  // One request came from the alert above and one comes from each check, 1 + 2 = 3. If the checks
  // were merged, the count would stay at 2 and the pump would time out.
  EXPECT_TRUE(shell.pump([&] { return shell.shows == 3; }));
}

TEST(UpdateAlerts, Gallery) {
  for (bool dark : {false, true})
    for (float scale : {1.0f, 2.0f}) {
      Shell shell;
      // Replaces the light theme set by Shell's constructor before the alert opens the window.
      shell.app().set_global(theme::Theme::for_appearance(dark));
      MenuBarAlert::update_check(UpdateCheck{UpdateCheck::Kind::Ready, "1.0.71"}).show(shell.app());
      shell.app().run_until_idle();
      ASSERT_TRUE(shell.main);
      shell.main->resize({800, 600}, scale);
      // Moves the clock on by about 25 frames of 0.016 s, so the picture is not taken while the
      // alert is still fading in.
      shell.advance(0.4);
      auto image = shell.harness.image(*shell.main);
      // The card sits in the middle, over the dimmed window.
      const auto centre = image.pixelColor(image.width() / 2, image.height() / 2);
      const auto corner = image.pixelColor(4, 4);
      EXPECT_NE(centre, corner);
      const auto dir = std::filesystem::path(tavrin::testing::kBuildDir) / "gallery";
      std::filesystem::create_directories(dir);
      const auto file = dir / (std::string("menu-bar-update-alert-") + (dark ? "dark@" : "light@") +
                               std::to_string(static_cast<int>(scale)) + "x.png");
      EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
    }
}

}  // namespace
}  // namespace tavrin
