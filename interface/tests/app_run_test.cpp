// Start-up, the run loop and shut-down in this process: the application
// runs on the offscreen platform with a real core on a temporary home, and
// quits through the Quit key binding or the core's Exit, putting back the
// sound server's volume and the paused players.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app/open.h"
#include "core/other_audio.h"
#include "core/runtime/runtime.h"
#include "core/support/log.h"
#include "core/support/process.h"
#include "core/updates/updater.h"
#include "interface/app/app.h"
#include "interface/app/windows.h"
#include "interface/framework/keymap.h"
#include "interface/tests/app_harness.h"
#include "interface/theme/theme.h"
#include "interface/ui/blurred_glyphs.h"
#include "testing/controller_stand_in.h"
#include "testing/core_home.h"
#include "testing/dbus_session.h"
#include "testing/mpris_player.h"
#include "testing/pulseaudio.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"

namespace tavrin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin_core::app::Opened;
using tavrin_core::settings::RecordingAudioBehavior;
using tavrin_core::support::log::Capture;
using tavrin_testing::ScopedEnv;
using namespace tavrin::app::harness;

tavrin_core::settings::Settings quieting(RecordingAudioBehavior behavior) {
  auto settings = tavrin_core::settings::Settings::defaults();
  settings.recordingAudioBehavior = behavior;
  return settings;
}

class RunningApp : public tavrin_testing::PulseAudioTest {
  // Set before a test opens its core: run_app's own setting then replaces
  // the value in place. Adding a variable moves the environment while the
  // core's other-audio worker copies it to start pactl.
  ScopedEnv offscreen_{"QT_QPA_PLATFORM", "offscreen"};
};

// The keymap's bindings as runs of one context (or, without one, of one
// action), in registration order.
std::vector<std::string> registration_groups(const framework::Keymap& keymap) {
  std::vector<std::string> groups;
  for (const auto& binding : keymap.bindings()) {
    std::string group = binding.context ? *binding.context : std::string(binding.action->name());
    if (groups.empty() || groups.back() != group) groups.push_back(std::move(group));
  }
  return groups;
}
const std::vector<std::string> kRegistrationOrder = {
    "TextInput", "MainContent", "TavrinModal", "TavrinMenu", "main_window_root::FocusNext",
    "main_window_root::FocusPrevious", "TavrinConfirmationDialog", "tavrin::Quit",
    // The application menu's, once it is installed.
    "app_menu::OpenSettings", "app_menu::CloseWindow", "app_menu::InstallUpdate"};

TEST_F(RunningApp, CtrlQQuitsWithStatusZeroAndPutsTheVolumeBack) {
  tavrin_testing::CoreHome home;
  ASSERT_TRUE(server_->set_channel_volumes("stereo_sink", {50000, 20000}));
  auto opened = home.open();
  ASSERT_TRUE(opened) << opened.error().message();
  auto core = opened->core;
  core->other_audio().quiet(quieting(RecordingAudioBehavior::lowerVolume));
  ASSERT_TRUE(tavrin_testing::eventually([&] { return server_->channel_volumes("stereo_sink")[0] < 50000; }));

  bool ran_without_window = false;
  const int status = run_app([&] { return std::move(opened); },
                             [&](framework::App& app, const auto&) {
                               // A plain first launch shows the main window.
                               EXPECT_TRUE(windows::main_window(app));
                               EXPECT_TRUE(app.has_global<theme::Theme>());
                               // Blurred glyphs have the platform's text system from the first frame.
                               const auto* text = app.try_global<ui::blurred_glyphs::PlatformText>();
                               EXPECT_TRUE(text && text->system == &app.text_system());
                               EXPECT_EQ(app.keymap().bindings_for_action("tavrin::Quit").size(), 1u);
                               EXPECT_EQ(registration_groups(app.keymap()), kRegistrationOrder);
                               // Closing it leaves the loop running with no window open.
                               after(app, 200ms, [&app] {
                                 if (auto main = windows::main_window(app); main && main->get())
                                   app.close_window(*main->get());
                               });
                               after(app, 500ms, [&app, &ran_without_window] {
                                 ran_without_window = app.windows().empty();
                                 press_ctrl_q(app);
                               });
                             });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(ran_without_window);
  EXPECT_EQ(server_->channel_volumes("stereo_sink"), (std::vector<uint32_t>{50000, 20000}));
  // The run closed the core: its runtime's workers have ended.
  EXPECT_TRUE(core->runtime().is_closed());
}

TEST_F(RunningApp, TheCoresExitQuitsAndResumesThePausedPlayersButAPathItDidNotInstallIsRefused) {
  tavrin_testing::CoreHome home;
  auto bus = tavrin_testing::DbusSession::start();
  ASSERT_TRUE(bus) << bus.error();
  tavrin_testing::FakeMprisPlayer music({"music"}, "Playing");
  auto opened = home.open();
  ASSERT_TRUE(opened) << opened.error().message();
  auto core = opened->core;
  core->other_audio().quiet(quieting(RecordingAudioBehavior::pauseMedia));
  ASSERT_TRUE(tavrin_testing::eventually([&] { return music.status() == "Paused"; }));

  Capture capture;
  bool still_running = false;
  const int status = run_app([&] { return std::move(opened); },
                             [&](framework::App& app, const auto&) {
                               core->emit(tavrin_core::events::Exit{fs::path("/tmp/not-an-update")});
                               after(app, 300ms, [&] {
                                 still_running = true;
                                 EXPECT_EQ(music.status(), "Paused");
                                 core->emit(tavrin_core::events::Exit{});
                               });
                             });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(still_running);
  EXPECT_TRUE(
      capture.contains(spdlog::level::err, "tavrin::app",
                       "will not restart from /tmp/not-an-update: it is not the update this copy installed"));
  EXPECT_EQ(music.status(), "Playing");
}

TEST(StartUp, ARestartStartsTheInstalledUpdateOnlyAfterTheLaunchSocketIsGone) {
  tavrin_testing::TempDir dir;
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", dir.path().c_str());
  ScopedEnv user("USER", "tester");
  // The "installed update": a program that reports what it finds.
  const fs::path image = dir / "Tavrin.AppImage", report = dir / "report.txt";
  const fs::path socket = dir / "app.tavrin.Tavrin-tester.sock";
  std::ofstream(image) << "#!/bin/sh\n"
                       << "{ echo \"$TAVRIN_WAIT_FOR_PID\"; [ -e '" << socket.string()
                       << "' ] && echo listening || echo gone; } > '" << report.string() << ".part'\n"
                       << "mv '" << report.string() << ".part' '" << report.string() << "'\n";
  fs::permissions(image, fs::perms::owner_all);

  tavrin_testing::CoreHome home;
  auto parts = home.parts();
  parts.updater = [image] {
    auto options = tavrin_core::updates::Updater::environment_options();
    options.feed_url = "https://127.0.0.1:9/releases/desktop/update.json";
    options.installer.emplace(image);
    return options;
  };
  auto instance = platform::instance::claim(std::vector<std::string>{"tavrin"});
  ASSERT_TRUE(instance && instance->listener);
  ASSERT_TRUE(fs::is_socket(socket));
  const int status = run_app([&] { return tavrin_core::app::Core::open(std::move(parts)); },
                             [&](framework::App& app, const framework::Entity<state::AppState>& state) {
                               state.read(app).core->emit(tavrin_core::events::Exit{image});
                             },
                             std::nullopt, std::move(instance));
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(tavrin_testing::eventually([&] { return fs::exists(report); }, 5s));
  std::ifstream in(report);
  std::string pid, listening;
  std::getline(in, pid);
  std::getline(in, listening);
  // The new image knows whom to wait for, and finds no listener.
  EXPECT_EQ(pid, std::to_string(::getpid()));
  EXPECT_EQ(listening, "gone");
}

TEST(StartUp, ACoreThatCannotOpenEndsTheRunWithTheCause) {
  Capture capture;
  const int status =
      run_app([] { return std::unexpected(tavrin_core::CommandError("Database error: disk I/O error")); },
              [](framework::App&, const auto&) { ADD_FAILURE() << "start-up went on"; });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(capture.contains(spdlog::level::err, "tavrin::app",
                               "could not open Tavrin's data: Database error: disk I/O error"));
}

TEST(StartUp, TheFirstLaunchsRequestGoesToTheCoreAndLaunchesQueuedMeanwhileAreServedInOrder) {
  tavrin_testing::TempDir runtime;
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().c_str());
  ScopedEnv user("USER", "tester");
  tavrin_testing::CoreHome home;
  tavrin_testing::ControllerStandIn controller;
  auto parts = home.parts();
  parts.controller = controller.factory();
  auto instance = platform::instance::claim(std::vector<std::string>{"tavrin", "dictation", "start"});
  ASSERT_TRUE(instance && instance->listener);

  Capture capture(spdlog::level::info);
  const auto second = [](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kProgram);
    auto ran = tavrin_core::support::run_process(arguments, {.env = {}, .timeout = 5s});
    EXPECT_TRUE(ran && ran->success());
  };
  std::vector<std::string> commands;
  bool main_window_open = false;
  const int status = run_app(
      [&] {
        // Later launches while the core is still opening.
        second({"dictation", "toggle"});
        second({});
        second({"dictation", "start"});
        return tavrin_core::app::Core::open(std::move(parts));
      },
      [&](framework::App& app, const auto&) {
        // A first launch with a dictation request opens no main window.
        EXPECT_FALSE(windows::main_window(app));
        after(app, 1s, [&] {
          commands = controller.commands(3, 2s);
          main_window_open = windows::main_window(app).has_value();
          press_ctrl_q(app);
        });
      },
      tavrin_core::shortcut::DictationRequest::Start, std::move(instance));
  EXPECT_EQ(status, 0);
  // The controller stand-in never records, so every request finds the core idle.
  EXPECT_EQ(commands, (std::vector<std::string>{"Start { is_anchored: false }", "Start { is_anchored: true }",
                                                "Start { is_anchored: false }"}));
  // The launch without arguments asked for the main window.
  EXPECT_TRUE(main_window_open);
}

}  // namespace
}  // namespace tavrin::app
