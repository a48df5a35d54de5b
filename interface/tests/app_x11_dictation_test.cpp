// Command-line dictation on a private X desktop: the application runs in
// this process with the real core (real desktop layer, pulseaudio speech,
// loopback speech services); the built `tavrin` program, launched again,
// starts the dictation with "dictation toggle" and ends it with "dictation
// stop", and the spoken text is pasted into the focused test window.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/support/process.h"
#include "interface/tests/app_harness.h"
#include "testing/realtime_service.h"
#include "testing/temp_dir.h"
#include "testing/x11_dictation.h"
#include "testing/x11_test_window.h"

namespace tavrin::app {
namespace {

using namespace std::chrono_literals;
using namespace tavrin::app::harness;
using Phase = tavrin_core::state::RecordingPhase;
using tavrin_testing::X11Dictation;

// Runs the application in the test's own thread while a second thread plays the user. The test
// claims the single-instance socket first and hands it to run_app, so the launches of the built
// program find a running instance and pass their command on to it. The driver thread waits for
// each stage before it starts the next, collects what it saw in one struct, and ends the run by
// posting the quit key press. The checks come after the join, when no other thread writes to that
// struct.
TEST(CommandLineDictationOnX11, ToggleStartsADictationInTheRunningInstanceAndStopEndsIt) {
  if (auto why = X11Dictation::unavailable()) GTEST_SKIP() << *why;
  const X11Dictation::Options options;
  auto made = X11Dictation::start(options);
  ASSERT_TRUE(made) << made.error();
  X11Dictation& stand = **made;

  // The launched programs inherit this runtime folder, so they look for the instance where it is
  // claimed here, and not in the user's session.
  tavrin_testing::TempDir runtime;
  tavrin_testing::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().c_str());
  auto instance = platform::instance::claim(std::vector<std::string>{"tavrin"});
  ASSERT_TRUE(instance && instance->listener);

  struct Seen {
    bool toggled = false, recording = false, committed = false, stopped = false;
    std::vector<std::optional<std::string>> pastes;
  } seen;
  std::thread driver;
  // Succeeds only if the program could be run and ended with a success status within five seconds.
  const auto later = [](const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto ran = tavrin_core::support::run_process(argv, {.env = {}, .timeout = 5s});
    return ran && ran->success();
  };
  const int status = run_app(
      [&] {
        return tavrin_core::app::Opened{stand.core().shared_from_this(), std::move(stand.events())};
      },
      [&](framework::App& app, const auto&) {
        // run_app blocks this thread, so the steps need their own. They start here because the
        // application exists only from this callback on.
        driver = std::thread([&, &app = app] {
          seen.toggled = later({"dictation", "toggle"});
          seen.recording = stand.wait_for_state(
              [](const auto& s) { return s.recording_phase.kind == Phase::Recording; }, 10s);
          // The commit is waited for only if recording began; otherwise its 30 seconds would pass
          // for nothing.
          seen.committed = seen.recording && stand.wait_for_commit(0, 30s);
          seen.stopped = later({"dictation", "stop"});
          seen.pastes = stand.window().wait_for_pastes(1, 30s);
          // Quitting waits until the clipboard restore that follows the paste is done.
          stand.wait_for_state([](const auto& s) { return s.pending_clipboard_restores == 0; }, 5s);
          // Key presses belong to the application's thread, so the driver posts this one instead
          // of sending it itself.
          app.post([&app] { press_ctrl_q(app); });
        });
      },
      std::nullopt, std::move(instance));
  // If the application never opened, the callback did not run and there is no thread to join.
  if (driver.joinable()) driver.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(seen.toggled);
  EXPECT_TRUE(seen.recording) << "the toggle never started a dictation";
  EXPECT_TRUE(seen.committed) << "the speech never reached the realtime service";
  EXPECT_TRUE(seen.stopped);
  EXPECT_EQ(seen.pastes, (std::vector<std::optional<std::string>>{"Processed: " + options.transcript}));
  EXPECT_EQ(stand.core().app_state().recording_phase.kind, Phase::Idle);
}

}  // namespace
}  // namespace tavrin::app
