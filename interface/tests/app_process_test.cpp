// The built `tavrin` program as a user starts it: on a private runtime
// folder and data home, without a display.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/support/process.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"

namespace tavrin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavrin_core::support::ChildProcess;
using tavrin_core::support::EnvOverrides;

// The path leads into the build tree, so the tests run the real executable and judge it from
// outside: by exit status, standard error and the files it leaves.
const std::string kProgram = std::string(TAVRIN_BINARY_DIR) + "/interface/tavrin";

// One private set of folders for a launch or a series of them. The paths are built from dir, so
// dir has to stay the first member. The data folder is named but not made, which lets a test put a
// plain file in its place.
struct Home {
  tavrin_testing::TempDir dir;
  fs::path runtime = dir / "runtime";
  fs::path data = dir / "data";
  fs::path log = dir / "stderr.txt";
  Home() {
    fs::create_directories(runtime);
    // The XDG base directory rules ask for a runtime folder that its owner alone can enter (mode
    // 0700).
    fs::permissions(runtime, fs::perms::owner_all);
  }
  // The end of the name is the USER value that env() sets; change the two together.
  fs::path socket() const { return runtime / "app.tavrin.Tavrin-tester.sock"; }
  // Empty display variables and a bus address that leads nowhere keep the child off the desktop
  // the tests run on. The log level is set here because the tests wait for log lines on standard
  // error.
  EnvOverrides env() const {
    return {{"XDG_RUNTIME_DIR", runtime.string()},
            {"XDG_DATA_HOME", data.string()},
            {"HOME", dir.path().string()},
            {"USER", "tester"},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
            {"SPDLOG_LEVEL", "info"}};
  }
  // Reads the file afresh on each call, so it can be polled while the child is still writing. A
  // file that does not exist yet gives an empty string.
  std::string stderr_text() const {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// Runs the program to its end, within 10 seconds. An empty result means that run_process gave
// none; a program that ran and failed still comes back, with its exit code.
std::optional<tavrin_core::support::ProcessResult> launch(const Home& home,
                                                          std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kProgram);
  auto ran = tavrin_core::support::run_process(arguments, {.env = home.env(), .timeout = 10s});
  if (!ran) return std::nullopt;
  return std::move(*ran);
}

TEST(TavrinProgram, AFirstLaunchThatStopsADictationStartsNothing) {
  Home home;
  const auto started = Clock::now();
  auto ran = launch(home, {"dictation", "stop"});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->exit_code, 0) << ran->err;
  EXPECT_LT(Clock::now() - started, 2s);
  // No listener, no core (its data folder), nothing said.
  EXPECT_TRUE(fs::is_empty(home.runtime));
  EXPECT_FALSE(fs::exists(home.data / "app.tavrin.Tavrin" / "Tavrin.sqlite"));
  EXPECT_EQ(ran->err, "");
}

TEST(TavrinProgram, RunsWithoutAWindowAndAsksForTheMainWindowOnEachPlainLaunch) {
  Home home;
  auto first =
      ChildProcess::start({kProgram}, {.env = home.env(), .stdout_file = {}, .stderr_file = home.log});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(tavrin_testing::eventually(
      [&] {
        // A child that dies during start-up ends the wait too, so the checks below fail at once
        // and not after 20 seconds.
        return home.stderr_text().find("tavrin::app] started after") != std::string::npos ||
               !first->running();
      },
      20s))
      << home.stderr_text();
  ASSERT_TRUE(fs::is_socket(home.socket())) << home.stderr_text();
  // The log line shows that start-up finished, not that the program stays; half a second later it
  // must still be there.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(first->running()) << home.stderr_text();

  // With the same Home, this launch gets the runtime folder in which the first one listens.
  auto second = launch(home, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code, 0);
  auto pause = launch(home, {"dictation", "pause"});
  ASSERT_TRUE(pause);
  EXPECT_EQ(pause->exit_code, 0);
  // Start-up opens the main window; each later plain launch brings it forward.
  auto count = [&](const std::string& line) {
    const std::string text = home.stderr_text();
    int n = 0;
    // After a hit the search goes on one character further: hits at 10 and 80 search again from 11
    // and 81 and give 2.
    for (std::size_t at = 0; (at = text.find(line, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(count("the main window is open"), 1) << home.stderr_text();
  // The first process writes this line, perhaps after the launching one has ended, so it is
  // polled.
  EXPECT_TRUE(tavrin_testing::eventually([&] { return count("the main window comes forward") == 2; }, 5s))
      << home.stderr_text();
  EXPECT_TRUE(first->running());
  first->stop();
}

TEST(TavrinProgram, QuitSignalsEndTheProgramAsQuitDoes) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    // A fresh home for each signal: the log and socket of the previous round cannot satisfy this
    // one's checks.
    Home home;
    auto running =
        ChildProcess::start({kProgram}, {.env = home.env(), .stdout_file = {}, .stderr_file = home.log});
    ASSERT_TRUE(running) << running.error();
    ASSERT_TRUE(tavrin_testing::eventually(
        [&] { return home.stderr_text().find("tavrin::app] started after") != std::string::npos; }, 20s))
        << home.stderr_text();
    // Without this the later check that the socket is gone would prove nothing.
    ASSERT_TRUE(fs::is_socket(home.socket()));
    ASSERT_EQ(::kill(running->pid(), signal), 0);
    EXPECT_TRUE(tavrin_testing::eventually([&] { return !running->running(); }, 10s)) << home.stderr_text();
    // Killed outright, it would leave its socket behind; quitting removes it.
    EXPECT_FALSE(fs::exists(home.socket())) << home.stderr_text();
    EXPECT_NE(home.stderr_text().find("quitting on signal " + std::to_string(signal)), std::string::npos)
        << home.stderr_text();
  }
}

TEST(TavrinProgram, ARestartedImageWaitsForTheInstanceItReplacesToEnd) {
  Home home;
  // An ordinary sleep plays the instance being replaced; what matters to the new program is its
  // process id.
  auto replaced = ChildProcess::start({"sleep", "1"}, {});
  ASSERT_TRUE(replaced) << replaced.error();
  const auto started = Clock::now();
  // Reaped as soon as it ends, as the desktop reaps an ended instance.
  std::thread reaper([&] {
    while (replaced->running()) std::this_thread::sleep_for(10ms);
  });
  auto env = home.env();
  env.emplace_back("TAVRIN_WAIT_FOR_PID", std::to_string(replaced->pid()));
  // Stopping a dictation on a first launch starts nothing, so nearly all the time measured is the
  // wait itself.
  auto ran = tavrin_core::support::run_process({kProgram, "dictation", "stop"}, {.env = env, .timeout = 15s});
  const auto took = Clock::now() - started;
  reaper.join();
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->exit_code, 0);
  // The clock starts after sleep does, so the measured wait can fall a little short of its full
  // second.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);
}

TEST(TavrinProgram, AnUnusableDataFolderIsNamedAndTheProgramEnds) {
  Home home;
  // The data home is a file: the data folder cannot be made.
  fs::create_directories(home.data.parent_path());
  std::ofstream(home.data) << "not a folder";
  const auto started = Clock::now();
  auto ran = launch(home, {});
  ASSERT_TRUE(ran);
  // The status stays 0 here, unlike the 1 for a missing display; the error line tells of the
  // failure.
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_LT(Clock::now() - started, 8s);
  EXPECT_NE(ran->err.find(" error tavrin::app] could not open Tavrin's data: "), std::string::npos)
      << ran->err;
}

// Without a display it can use the program says so and ends with status 1;
// Qt never gets to abort.
TEST(TavrinProgram, WithoutAReachableDisplayTheProgramSaysSoAndEnds) {
  // The display values are laid over those of Home::env(); reason is a part of the text expected
  // on standard error.
  struct Case {
    const char* name;
    EnvOverrides display;
    const char* reason;
  };
  // An empty QT_QPA_PLATFORM takes away the "offscreen" of Home::env(). The last reason begins
  // with "; ", so it matches only where the X11 cause follows another one.
  const std::vector<Case> cases = {
      {"none", {{"QT_QPA_PLATFORM", ""}}, "neither WAYLAND_DISPLAY nor DISPLAY is set"},
      {"no compositor",
       {{"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", "wayland-gone"}},
       "Wayland display \"wayland-gone\": "},
      {"explicit wayland",
       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-gone"}},
       "Wayland display \"wayland-gone\": "},
      {"no X server",
       {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":4321"}},
       "X11 display \":4321\": cannot be opened"},
      {"neither reachable",
       {{"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", "wayland-gone"}, {"DISPLAY", ":4321"}},
       "; X11 display \":4321\": cannot be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    auto env = home.env();
    // Values are replaced in place, so each name must be one that Home::env() sets. "no X server"
    // turns DISPLAY into ":4321" and leaves WAYLAND_DISPLAY empty.
    for (const auto& [name, value] : c.display)
      std::find_if(env.begin(), env.end(), [&](const auto& e) { return e.first == name; })->second = value;
    auto ran = tavrin_core::support::run_process({kProgram}, {.env = env, .timeout = 10s});
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_code, 1) << ran->err;
    EXPECT_NE(ran->err.find(" error tavrin::app] cannot connect to a display: "), std::string::npos)
        << ran->err;
    EXPECT_NE(ran->err.find(c.reason), std::string::npos) << ran->err;
    // The display is tried before the core opens, so no database has been made.
    EXPECT_FALSE(fs::exists(home.data / "app.tavrin.Tavrin" / "Tavrin.sqlite"));
  }
}

}  // namespace
}  // namespace tavrin::app
