// The built `tavrin` program on Xvfb with openbox and a session bus with a
// tray host, on a fresh home whose onboarding is done: time from the launch
// to the core open, to the end of start-up and to the main window's first
// frame; the idle cost with the Home page open; then, after the user closed
// the main window through the window manager, the idle cost with no window:
// resident memory and wake-ups per second of the interface (main) thread.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interface/benchmarks/program_stand.h"
#include "testing/dbus_session.h"
#include "testing/status_notifier.h"
#include "testing/temp_dir.h"
#include "testing/x11_display.h"

namespace {

using namespace tavrin::bench;

constexpr auto kIdleSpan = 10s;

void BM_StartHomeAndIdleWithoutAWindow(benchmark::State& bench) {
  auto desktop = start_desktop();
  if (!desktop) return bench.SkipWithError(desktop.error().c_str());
  auto& display = desktop->display;
  auto& bus = desktop->bus;
  auto& watcher = desktop->watcher;
  std::vector<double> core_open, started, first_frame, home_process_cpu, home_main_cpu, home_wakeups, rss,
      closed_main_cpu, closed_wakeups, tray_up;
  for (auto _ : bench) {
    tavrin_testing::TempDir dir;
    const fs::path log = dir / "stderr.txt";
    if (auto home = onboarded_home(dir.path()); !home) return bench.SkipWithError(home.error().c_str());
    const auto launched = Clock::now();
    auto child = launch(dir.path(), log, *display, bus->address());
    if (!child) return bench.SkipWithError(child.error().c_str());
    // The core open and the end of start-up are logged against the process
    // start; the first frame is seen here, when its line appears.
    std::optional<long> opened, ready;
    std::optional<Clock::time_point> drawn;
    const bool up = wait_until(
        [&] {
          const auto logged = read_text(log);
          if (!drawn && logged.find("first frame of \"Tavrin\"") != std::string::npos) drawn = Clock::now();
          opened = logged_ms(logged, "core open");
          ready = logged_ms(logged, "started");
          return (opened && ready && drawn) || !child->running();
        },
        30s);
    if (!up || !drawn)
      return bench.SkipWithError(("tavrin did not draw its main window: " + read_text(log)).c_str());
    bench.SetIterationTime(std::chrono::duration<double>(*drawn - launched).count());
    core_open.push_back(static_cast<double>(*opened));
    started.push_back(static_cast<double>(*ready));
    first_frame.push_back(std::chrono::duration<double, std::milli>(*drawn - launched).count());

    tray_up.push_back(watcher->wait_for_registrations(tray_up.size() + 1, 5s) ? 1 : 0);

    // The Home page in the active window, once the first loads settled.
    std::this_thread::sleep_for(2s);
    const auto home = Idle::measure(child->pid(), kIdleSpan);
    home_process_cpu.push_back(home.process_cpu_percent);
    home_main_cpu.push_back(home.main_cpu_percent);
    home_wakeups.push_back(home.main_wakeups_per_s);

    // The user closes the window: openbox turns alt-F4 into WM_DELETE_WINDOW.
    // On a busy machine the window manager may take the focus late, so the
    // key goes again.
    const auto windows = main_windows(*display, child->pid());
    if (windows.size() != 1) return bench.SkipWithError("the main window was not found");
    bool closed = false;
    for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
      (void)display->xdotool({"windowactivate", "--sync", windows.front()});
      (void)display->xdotool({"key", "--delay", "30", "alt+F4"});
      closed =
          wait_until([&] { return read_text(log).find("the main window closed") != std::string::npos; }, 2s);
    }
    if (!closed || !child->running()) return bench.SkipWithError("the main window did not close");

    std::this_thread::sleep_for(2s);
    const auto quiet = Idle::measure(child->pid(), kIdleSpan);
    closed_main_cpu.push_back(quiet.main_cpu_percent);
    closed_wakeups.push_back(quiet.main_wakeups_per_s);
    rss.push_back(resident_mib(child->pid()));
    child->stop();
  }
  auto mean = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  };
  bench.counters["tray_icon_registered"] = mean(tray_up);
  bench.counters["core_open_ms"] = mean(core_open);
  bench.counters["started_ms"] = mean(started);
  bench.counters["launch_to_first_frame_ms"] = mean(first_frame);
  bench.counters["home_process_cpu_pct"] = mean(home_process_cpu);
  bench.counters["home_main_thread_cpu_pct"] = mean(home_main_cpu);
  bench.counters["home_main_thread_wakeups_per_s"] = mean(home_wakeups);
  bench.counters["no_window_rss_MB"] = mean(rss);
  bench.counters["no_window_main_thread_cpu_pct"] = mean(closed_main_cpu);
  bench.counters["no_window_main_thread_wakeups_per_s"] = mean(closed_wakeups);
}
BENCHMARK(BM_StartHomeAndIdleWithoutAWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The time from a quit signal to the end of the process, with the Home page
// open and idle; beside it, in turns, the program TAVRIN_ANCHOR_PROGRAM names
// (another build) when it is set.
void BM_QuitFromHome(benchmark::State& bench) {
  auto desktop = start_desktop();
  if (!desktop) return bench.SkipWithError(desktop.error().c_str());
  std::vector<std::string> programs{kProgram};
  if (const char* anchor = std::getenv("TAVRIN_ANCHOR_PROGRAM"); anchor && *anchor)
    programs.emplace_back(anchor);
  std::vector<std::vector<double>> quit_ms(programs.size());
  for (auto _ : bench) {
    for (std::size_t p = 0; p < programs.size(); ++p) {
      tavrin_testing::TempDir dir;
      const fs::path log = dir / "stderr.txt";
      if (auto home = onboarded_home(dir.path()); !home) return bench.SkipWithError(home.error().c_str());
      auto child = launch(dir.path(), log, *desktop->display, desktop->bus->address(), programs[p]);
      if (!child) return bench.SkipWithError(child.error().c_str());
      const bool up = wait_until(
          [&] {
            const auto logged = read_text(log);
            return logged.find("first frame of \"Tavrin\"") != std::string::npos || !child->running();
          },
          30s);
      if (!up || !child->running())
        return bench.SkipWithError(("tavrin did not draw its main window: " + read_text(log)).c_str());
      // Past the first loads and the automatic reasoning choice's delay.
      std::this_thread::sleep_for(3s);
      const auto asked = Clock::now();
      ::kill(child->pid(), SIGTERM);
      if (!wait_until([&] { return !child->running(); }, 30s))
        return bench.SkipWithError("tavrin did not quit");
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
      quit_ms[p].push_back(ms);
      if (p == 0) bench.SetIterationTime(ms / 1000.0);
    }
  }
  auto mean = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  };
  bench.counters["quit_ms"] = mean(quit_ms[0]);
  if (programs.size() > 1) bench.counters["anchor_quit_ms"] = mean(quit_ms[1]);
}
BENCHMARK(BM_QuitFromHome)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
